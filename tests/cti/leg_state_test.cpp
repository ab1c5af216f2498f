// The leg state and its publication to the account's watchers, CSTA, the
// web clients and TAPI through the call objects' listeners: order, the
// cases that publish nothing, and the terminated leg.
#include <gtest/gtest.h>

#include "../calls/calls_fixture.h"
#include "../common/web_client_watch.h"
#include "admin/state_changes.h"
#include "calls/call_objects.h"
#include "calls/leg_state.h"
#include "calls/leg_termination.h"
#include "config/table.h"
#include "csta_watcher.h"
#include "messaging/account_events.h"

using namespace calls_test;

namespace {

class LegState : public calls_fixture {
protected:
    void SetUp() override {
        calls_fixture::SetUp();
        messaging_requests.clear();
        admin_requests.clear();
        call = add_cobj(domain);
        leg = leg_create(true, str("9"), str("abc@h"), str("<sip:41@pbx.example>"), str("<sip:42@pbx.example>"),
                         call, false);
    }
    // The CO line `line` with its account of type "colines".
    int add_coline() {
        int account = add_account(domain, "co1", "colines");
        return record_of(account);
    }
    // The written-down publications, in the order they were made (the log
    // of the stand-ins holds all three lists in one sequence).
    static std::vector<std::string> published(const marked_log& log) {
        std::vector<std::string> out;
        for (const std::string& l : log.lines())
            if (l.rfind("CSTA: leg=", 0) == 0) out.push_back("csta_report_leg_state");
            else if (l.rfind("notify_account_watchers", 0) == 0 ||
                l.rfind("post_state_change", 0) == 0 || l.rfind("tapi_send_call_state", 0) == 0)
                out.push_back(l.substr(0, l.find(' ')));
        return out;
    }
    int call = 0, leg = 0;
};

}  // namespace

TEST_F(LegState, ChangePublishesInOrder) {
    legs.set(leg, str("ext"), dec(alice), false, false);
    legs.set(leg, str("tapi"), str("t-77"), false, false);
    int line = add_coline();
    colines.set(line, str("leg"), dec(leg), false, false);
    int line_account = users.find2(str("id"), dec(line), str("type"), str("colines"));
    ASSERT_GT(line_account, 0);

    csta_watcher client(alice);
    web_client_watch web(domain, {alice});
    marked_log log(true);
    leg_set_state(leg, str("connected"));
    EXPECT_EQ(S(legs.get(leg, str("state"))), "connected");
    EXPECT_EQ(published(log), (std::vector<std::string>{"notify_account_watchers", "csta_report_leg_state",
                                                        "post_state_change", "tapi_send_call_state",
                                                        "notify_account_watchers"}));
    std::string l = std::to_string(leg);
    EXPECT_EQ(lines(messaging_requests),
              (std::vector<std::string>{"notify_account_watchers " + std::to_string(alice) + " 0",
                                        "notify_account_watchers " + std::to_string(line_account) + " 0"}));
    EXPECT_EQ(client.names(), std::vector<std::string>{"EstablishedEvent"});
    EXPECT_EQ(log.count("tapi_send_call_state " + l + " t-77 connected"), 1);
    // The web clients watching alice get the call with the leg's id and state.
    EXPECT_TRUE(web.woken());
    std::string posted = web.calls();
    EXPECT_EQ(posted.rfind("<Call><id>" + S(legs.get(leg, str("id"))) + "</id>", 0), 0u) << posted;
    EXPECT_NE(posted.find("<state>connected</state>"), std::string::npos) << posted;
}

// With the log off, the call state is still built for a web client that
// watches the account, and only for one.
TEST_F(LegState, WebClientsGetTheCallWithTheLogOff) {
    legs.set(leg, str("ext"), dec(alice), false, false);
    web_client_watch web(domain, {alice}), elsewhere(domain + 1, {alice});
    leg_set_state(leg, str("connected"));
    EXPECT_TRUE(web.woken());
    EXPECT_NE(web.calls().find("<state>connected</state>"), std::string::npos) << web.calls();
    EXPECT_FALSE(elsewhere.woken() || elsewhere.changed());
    web.clear();
    leg_end(call, leg, str(), str());
    EXPECT_TRUE(web.woken());
    EXPECT_NE(web.calls().find("<Call>"), std::string::npos) << web.calls();
}

TEST_F(LegState, SameStateAndTerminatedPublishNothing) {
    legs.set(leg, str("ext"), dec(alice), false, false);
    csta_watcher client(alice);
    web_client_watch web(domain, {alice});
    leg_set_state(leg, str("connected"));
    EXPECT_EQ(client.names(), std::vector<std::string>{"EstablishedEvent"});
    messaging_requests.clear();
    web.clear();
    leg_set_state(leg, str("connected"));
    EXPECT_TRUE(messaging_requests.empty());
    EXPECT_TRUE(client.events().empty());
    EXPECT_FALSE(web.woken() || web.changed());

    leg_set_state(leg, str("terminated"));
    EXPECT_EQ(S(legs.get(leg, str("state"))), "terminated");
    EXPECT_EQ(client.names(), std::vector<std::string>{"ConnectionClearedEvent"});
    messaging_requests.clear();
    web.clear();
    for (const char* s : {"connected", "", "onhold", "ringback"}) {
        leg_set_state(leg, str(s));
        EXPECT_EQ(S(legs.get(leg, str("state"))), "terminated") << s;
    }
    EXPECT_TRUE(messaging_requests.empty());
    EXPECT_TRUE(client.events().empty());
    EXPECT_FALSE(web.woken() || web.changed());
}

TEST_F(LegState, LegWithoutFollowersChangesSilently) {
    csta_watcher client(alice);
    web_client_watch web(domain, {alice, 0});
    // No ext (or one that is no account number), no tapi, on no CO line.
    for (const char* ext : {"", "0", "x12"}) {
        SCOPED_TRACE(ext);
        legs.set(leg, str("ext"), str(ext), false, false);
        legs.set(leg, str("state"), str(), false, false);
        leg_set_state(leg, str("alerting"));
        EXPECT_EQ(S(legs.get(leg, str("state"))), "alerting");
    }
    EXPECT_TRUE(messaging_requests.empty());
    EXPECT_TRUE(client.events().empty());
    EXPECT_FALSE(web.woken() || web.changed());
}

TEST_F(LegState, WebConsoleDisabledSkipsOnlyTheWebPost) {
    legs.set(leg, str("ext"), dec(alice), false, false);
    set_setting(s_web_console_disabled, str("true"), false);
    csta_watcher client(alice);
    web_client_watch web(domain, {alice});
    leg_set_state(leg, str("alerting"));
    EXPECT_EQ(messaging_requests.size(), 1u);
    EXPECT_EQ(client.names(), std::vector<std::string>{"DeliveredEvent"});
    EXPECT_FALSE(web.woken() || web.changed());
    set_setting(s_web_console_disabled, str("false"), false);
    leg_set_state(leg, str("connected"));
    EXPECT_TRUE(web.woken());
    EXPECT_NE(web.calls().find("<state>connected</state>"), std::string::npos) << web.calls();
}

TEST_F(LegState, TapiAndCoLineWithoutAnAccount) {
    // A leg placed by a TAPI client on a CO line, no extension: TAPI and
    // the line lamps only.
    legs.set(leg, str("tapi"), str("ref<1>"), false, false);
    int line = add_coline();
    colines.set(line, str("leg"), dec(leg), false, false);
    web_client_watch web(domain, {alice, 0});
    marked_log log(true);
    leg_set_state(leg, str("alerting"));
    EXPECT_EQ(log.count("tapi_send_call_state " + std::to_string(leg) + " ref<1> alerting"), 1);
    EXPECT_EQ(messaging_requests.size(), 1u);
    EXPECT_FALSE(web.woken() || web.changed());
}

TEST_F(LegState, MissingRowsAreIgnored) {
    int rows = legs.row_count();
    leg_set_state(0, str("connected"));
    leg_set_state(leg + 100, str("connected"));
    legs.delete_row(leg);
    csta_watcher client(alice);
    leg_set_state(leg, str("connected"));
    EXPECT_EQ(legs.row_count(), rows - 1);
    EXPECT_TRUE(messaging_requests.empty());
    EXPECT_TRUE(client.events().empty());
}
