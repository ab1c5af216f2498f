// What leg_end tells the clients that follow the leg, through the call
// objects' listeners: the CSTA monitors, the web clients, TAPI and the
// account's watchers, unless the web console is disabled.
#include <gtest/gtest.h>

#include "../calls/hangup_fixture.h"
#include "../common/web_client_watch.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "csta_watcher.h"
#include "messaging/account_events.h"

using namespace hangup_fixture;

namespace {

class hangup_test : public hangup_test_base {};

TEST_F(hangup_test, leg_end_tells_csta_web_clients_and_tapi_unless_disabled) {
    legs.set(callee, str("tapi"), dec(a202) + str(" 7"), false, false);
    int tapi = registrations.create_row(false);
    registrations.set(tapi, str("event"), str("x-tapi"), false, false);
    registrations.set(tapi, str("fuser"), dec(a202), false, false);
    registrations.set(tapi, str("callid"), str("tapi-dialog"), false, false);
    sent();
    legs.set(callee, str("reason"), str("redirected"), false, false);
    legs.set(callee, str("redirect"), str("sip:77@example.org"), false, false);
    csta_watcher client(a202);
    web_client_watch web(d, {a202}), web_caller(d, {a201});
    leg_end(call, callee, str("bye"), str("report"));
    auto has = [](const std::vector<str>& v, const std::string& part) {
        for (const str& s : v)
            if (S(s).find(part) != std::string::npos) return true;
        return false;
    };
    std::vector<std::string> events = client.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<DivertedEvent "), std::string::npos);
    EXPECT_NE(events[0].find("<newDestination><deviceIdentifier>sip:77@example.org</deviceIdentifier>"),
              std::string::npos);
    EXPECT_NE(events[0].find("<cause>redirected</cause>"), std::string::npos);
    // TAPI hears of the leg after its row is gone: no state left to report.
    std::string notified;
    for (const std::string& e : sent())
        if (e.find("tapi-dialog") != std::string::npos) notified += e;
    EXPECT_NE(notified.find("LINECALLSTATE_DISCONNECTED"), std::string::npos) << notified;
    EXPECT_TRUE(web.woken() && web.changed());
    EXPECT_TRUE(has(messaging_requests, "notify_account_watchers " + std::to_string(a202)));

    web_caller.clear();
    set_setting(s_web_console_disabled, str("true"), false);
    csta_watcher caller(a201, 434343);
    leg_end(call, primary, str("bye"), str());
    EXPECT_FALSE(web_caller.woken() || web_caller.changed());
    EXPECT_EQ(caller.names(), std::vector<std::string>{"ConnectionClearedEvent"});
}

}  // namespace
