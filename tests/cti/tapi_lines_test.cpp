// Tests of the TAPI line messages: the call states sent to the x-tapi
// subscriptions of a bound leg's account, and the client's actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "calls/call_objects.h"
#include "config/table.h"
#include "csta_fixture.h"
#include "cti/leg_state_reports.h"
#include "cti/tapi_actions.h"

namespace {

std::string S(const str& s) { return s.to_string(); }

// Fixture for both directions of the TAPI messages: call states going out to subscriptions, and
// actions coming in from a client. The two meet in the leg's "tapi" field, which holds the account
// id and the line number separated by a blank. Tests build rows with the helpers, call the
// function under test, and read the result from the link's queue or the call tables.
class tapi_lines : public cti_test {
protected:
    void SetUp() override {
        cti_test::SetUp();
        // The queues outlive a single test, so they are emptied before and after each one;
        // otherwise notified() could return messages of an earlier test.
        link_test::clear_queues();
        registrations.set(0, str("x"), str(), false, false);
    }
    void TearDown() override {
        link_test::clear_queues();
        cti_test::TearDown();
    }
    // The callid names the dialog a NOTIFY goes to, and notified() recognises only the four names
    // it lists. Another event than x-tapi makes a row that must be passed over.
    int subscribe(int account, const char* callid, const char* event = "x-tapi") {
        int r = registrations.create_row(false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("fuser"), dec(account), false, false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        return r;
    }
    // A plain registration with a contact and no event, which gives the account a phone for the
    // call that makecall places.
    void add_phone(int account) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(account), false, false);
        registrations.set(r, str("contact"), str("sip:40@192.0.2.1"), false, false);
    }
    int add_bound_call(const char* id, int account, const std::string& binding) {
        int call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("state"), str("connected"), false, false);
        int l = leg_create(true, str(id), str(id) + str("@host"), str(), str(), call, false);
        legs.set(l, str("ext"), dec(account), false, false);
        legs.set(l, str("state"), str("connected"), false, false);
        legs.set(l, str("tapi"), str::from(binding), false, false);
        cobjs.set(call, str("leg"), dec(l), false, false);
        return l;
    }
    // The NOTIFY bodies queued for the link, each with the dialog it went to.
    std::vector<std::string> notified() {
        std::vector<std::string> out;
        // Taking the queue empties it, so each call returns only what was sent since the last one.
        for (const std::string& e : link_test::take_srv_queue())
            for (const char* dialog : {"sub-a", "sub-b", "sub-c", "sub-x"})
                if (e.find(std::string(">") + dialog + "<") != std::string::npos) {
                    // The body runs from "Message: " to the next "<", the start of the closing
                    // tag. An event without a message is still listed, with an empty body, so that
                    // it cannot go unnoticed.
                    size_t m = e.find("Message: ");
                    std::string body = m == std::string::npos ? "" : e.substr(m, e.find('<', m) - m);
                    out.push_back(std::string(dialog) + " " + body);
                }
        return out;
    }
};

// The names do not map one to one: the leg state "ringback" becomes OFFERING, while "alerting"
// becomes RINGBACK. Matching is exact in case, so "Alerting" falls to DISCONNECTED just as an
// empty state does. Only onhold and seized have no Param2.
TEST_F(tapi_lines, state_table) {
    const struct {
        const char* state;
        const char* text;
    } cases[] = {
        {"ringback", "Param1: LINECALLSTATE_OFFERING\r\nParam2: LINECALLORIGIN_OUTBOUND\r\n"},
        {"alerting", "Param1: LINECALLSTATE_RINGBACK\r\nParam2: LINECALLORIGIN_OUTBOUND\r\n"},
        {"connected", "Param1: LINECALLSTATE_CONNECTED\r\nParam2: LINECALLORIGIN_OUTBOUND\r\n"},
        {"holding", "Param1: LINECALLSTATE_CONNECTED\r\nParam2: LINECALLORIGIN_OUTBOUND\r\n"},
        {"onhold", "Param1: LINECALLSTATE_ONHOLD\r\n"},
        {"seized", "Param1: LINECALLSTATE_DIALTONE\r\n"},
        {"", "Param1: LINECALLSTATE_DISCONNECTED\r\nParam2: LINEDISCONNECTMODE_NORMAL\r\n"},
        {"Alerting", "Param1: LINECALLSTATE_DISCONNECTED\r\nParam2: LINEDISCONNECTMODE_NORMAL\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(S(tapi_call_state_message(str(c.state), 3)),
                  std::string("Message: LINE_CALLSTATE\r\nLine: 3\r\n") + c.text)
            << c.state;
}

// Keeps digits and a plus only in front of them: "0049+30" loses its plus, and "++4" keeps one. An
// address without digits gives an empty number.
TEST_F(tapi_lines, dial_digits) {
    const struct {
        const char* address;
        const char* number;
    } cases[] = {{"tel:+1 (2) 3", "+123"}, {"0049+30", "004930"}, {"abc", ""}, {"++4", "+4"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(S(tapi_dial_digits(str(c.address))), c.number) << c.address;
}

TEST_F(tapi_lines, call_state_goes_to_the_accounts_subscriptions_in_order) {
    subscribe(a40, "sub-a");
    subscribe(a41, "sub-x");
    subscribe(a40, "sub-b");
    subscribe(a40, "sub-c", "presence");
    int leg = add_bound_call("c1", a40, std::to_string(a40) + " 3");
    legs.set(leg, str("state"), str("alerting"), false, false);
    tapi_send_call_state(leg, legs.get(leg, str("tapi")));
    std::string ringback = "Message: LINE_CALLSTATE\r\nLine: 3\r\nParam1: LINECALLSTATE_RINGBACK\r\n"
                           "Param2: LINECALLORIGIN_OUTBOUND\r\n";
    EXPECT_EQ(notified(), (std::vector<std::string>{"sub-a " + ringback, "sub-b " + ringback}));
    // Gone: disconnected; a line without digits is 0.
    tapi_send_call_state(999999, str::from(std::to_string(a40) + " x"));
    std::vector<std::string> gone = notified();
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone[0], "sub-a Message: LINE_CALLSTATE\r\nLine: 0\r\nParam1: LINECALLSTATE_DISCONNECTED\r\n"
                       "Param2: LINEDISCONNECTMODE_NORMAL\r\n");
}

TEST_F(tapi_lines, actions) {
    int a = subscribe(a40, "sub-a");
    subscribe(b40, "sub-x");
    add_phone(a40);
    // makecall in any case places a c2d2 call bound to the line.
    int before = cobjs.last_row_id();
    tapi_handle_action(a, str("Action: makecall\r\nLine: 4\r\nAddress: tel:+1 (2) 3\r\n"));
    ASSERT_GT(cobjs.last_row_id(), before);
    EXPECT_EQ(S(cobjs.get(cobjs.last_row_id(), str("is"))), "c2d2");
    EXPECT_GT(legs.find(str("tapi"), dec(a40) + str(" 4")), 0);
    before = cobjs.last_row_id();
    // An unknown action, a missing action, and a lone Line with neither action nor line ending:
    // none may create a call row.
    for (const char* nothing : {"Action: Dial\r\nLine: 4\r\nAddress: 5\r\n", "Line: 4\r\nAddress: 5\r\n", "Line: 2 3"})
        tapi_handle_action(a, str(nothing));
    EXPECT_EQ(cobjs.last_row_id(), before);
    // A 64 KB body is only read.
    tapi_handle_action(a, str::from("Action: MakeCall\r\nAddress: " + std::string(65536, '9')));

    // Drop ends the bound leg's call; an unbound line nothing.
    int kept = add_bound_call("k1", a40, std::to_string(a40) + " 8");
    int bound = add_bound_call("d1", a40, std::to_string(a40) + " 7");
    tapi_handle_action(a, str("Action: Drop\r\nLine: 9\r\n"));
    EXPECT_EQ(S(legs.get(bound, str("state"))), "connected");
    // The header name and action are accepted in other case and with stray blanks around them.
    tapi_handle_action(a, str("ACTION : drop \r\nLine: 7\r\n"));
    // Ending the call may delete the leg row or leave it as "terminated"; both count as dropped.
    EXPECT_TRUE(!legs.has_row(bound) || S(legs.get(bound, str("state"))) == "terminated");
    EXPECT_EQ(S(legs.get(kept, str("state"))), "connected");

    // CloseCall reaches the requesting account's clients only.
    link_test::clear_queues();
    tapi_handle_action(a, str("Action: CloseCall\r\nLine: 2\r\n"));
    EXPECT_EQ(notified(), (std::vector<std::string>{"sub-a Message: LINE_CLOSE\r\nLine: 2\r\n"}));
}

}  // namespace
