// Tests of MonitorStart and MonitorStop and of the events that reach the
// monitoring client: leg states, device changes, exact texts.
#include "cti/csta_monitors.h"

#include <gtest/gtest.h>

#include "csta_fixture.h"
#include "config/extension_settings.h"
#include "core/xml.h"
#include "cti/csta_events.h"
#include "cti/device_events.h"
#include "cti/leg_state_reports.h"
#include "web/web_server_state.h"

namespace {

// Logs one client in before each test and offers helpers to read back its events and to build call
// legs. The tests start monitors on this connection, cause a change through a leg report or a
// device notification, and then look at what was posted to it.
class csta_monitors : public cti_test {
protected:
    void SetUp() override {
        cti_test::SetUp();
        session = log_in(client);
        // A refused login gives an empty string here. The fatal check then keeps the test body
        // from running without a session.
        ASSERT_EQ(session.size(), 20u);
    }
    // The root element names of the events that reached the client.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const std::string& e : events(client)) {
            // The search starts at the end of the XML declaration, so its own "<" is skipped. In
            // "?><HeldEvent xmlns=" the name runs from after "<" to the space, 9 characters.
            size_t lt = e.find('<', e.find("?>"));
            out.push_back(e.substr(lt + 1, e.find_first_of(" >", lt) - lt - 1));
        }
        return out;
    }
    // Writes the leg straight into the table. "ext" holds the account's row id in decimal, not its
    // extension number, and it decides whose monitor hears of the leg.
    int add_leg(int account, const char* from, const char* to) {
        int leg = legs.create_row(false);
        legs.set(leg, str("ext"), dec(account), false, false);
        legs.set(leg, str("from"), str(from), false, false);
        legs.set(leg, str("to"), str(to), false, false);
        legs.set(leg, str("id"), str("call-1@pbx"), false, false);
        return leg;
    }
    http_request client{0, false};
    std::string session;
};

TEST_F(csta_monitors, start_and_stop) {
    captured_log log(LOG_APP);
    // In order: no domain, an unknown domain, an unknown extension, an empty device, and an
    // extension that exists but belongs to a domain other than the session's.
    for (const char* bad : {"40", "40@nowhere.org", "99@example.org", "", "40@other.org"}) {
        std::string a = ask1(client, std::string("<MonitorStart><monitorObject><deviceObject>") + bad +
                                         "</deviceObject></monitorObject></MonitorStart>");
        EXPECT_NE(a.find("<operation>invalidMonitorObject</operation>"), std::string::npos) << bad;
    }
    EXPECT_EQ(log.count("CSTA: Monitor Start Request failed for device obj=40, need user@domain"), 1);
    // A refused start must leave no entry behind, or later lookups could find a monitor whose
    // client never got its id.
    EXPECT_TRUE(csta_monitor_devices.empty());

    // Mixes prefixed and plain element names and another case of the domain, all of which must be
    // accepted. It asks for voice alone, yet the expected answer reports both voice and im.
    std::string a = ask1(client, "<csta:MonitorStart><csta:monitorObject><csta:deviceObject>40@Example.ORG"
                                 "</csta:deviceObject></csta:monitorObject><requestedMonitorMediaClass><voice/>"
                                 "</requestedMonitorMediaClass></csta:MonitorStart>");
    std::string id = between(a, "<monitorCrossRefID>", "</monitorCrossRefID>");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(a, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MonitorStartResponse "
                 "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                 "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><monitorCrossRefID>" +
                     id +
                     "</monitorCrossRefID><actualMonitorMediaClass><voice>true</voice><im>true</im>"
                     "</actualMonitorMediaClass></MonitorStartResponse>");
    // Stored as received, found ignoring case.
    EXPECT_EQ(csta_monitor_devices.at(std::stoi(id)).to_string(), "40@Example.ORG");
    EXPECT_EQ(csta_monitor_session(std::stoi(id)).to_string(), session);
    EXPECT_EQ(csta_find_monitor(str("40@example.org")), std::stoi(id));

    // The same text is sent twice: the first stop removes the monitor, so the second names an id
    // that is gone and is refused. An id that is not a number gets the same refusal.
    std::string stop = "<MonitorStop><monitorCrossRefID>" + id + "</monitorCrossRefID></MonitorStop>";
    EXPECT_EQ(ask1(client, stop), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><MonitorStopResponse "
                                  "xmlns=\"http://www.ecma-international.org/standards/ecma-354/appl_session\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" />");
    EXPECT_NE(ask1(client, stop).find("<operation>invalidMonitorCrossRefID</operation>"), std::string::npos);
    EXPECT_NE(ask1(client, "<MonitorStop><monitorCrossRefID>abc</monitorCrossRefID></MonitorStop>")
                  .find("invalidMonitorCrossRefID"),
              std::string::npos);
    // 0 is the lookup's "no monitor" result, so real ids must differ from it.
    EXPECT_EQ(csta_find_monitor(str("40@example.org")), 0);
}

TEST_F(csta_monitors, a_session_holds_a_bounded_number_and_the_smallest_id_wins) {
    // One session may monitor the same device repeatedly, each time under a new id. The loop fills
    // the session exactly to its limit, so the next request is the first one refused.
    for (int i = 0; i < csta_max_monitors_per_session; i++) ASSERT_FALSE(monitor(client, "41@example.org").empty());
    std::string a = ask1(client, "<MonitorStart><monitorObject><deviceObject>41@example.org</deviceObject>"
                                 "</monitorObject></MonitorStart>");
    EXPECT_NE(a.find("<operation>serverResourcesBusy</operation>"), std::string::npos);
    EXPECT_EQ(csta_monitor_devices.size(), (size_t)csta_max_monitors_per_session);
    // The monitors all name the same device, so the lookup has to choose one; the table's first
    // entry is expected. The upper-case domain must not matter.
    EXPECT_EQ(csta_find_monitor(str("41@EXAMPLE.org")), csta_monitor_devices.begin()->first);
    // An expired session's monitors are dropped on the way to an event.
    remove_http_session(str::from(session));
    EXPECT_EQ(csta_find_monitor(str("41@example.org")), 0);
    EXPECT_TRUE(csta_monitor_devices.empty());
}

TEST_F(csta_monitors, leg_states_become_call_events) {
    captured_log log(LOG_APP);
    monitor(client, "40@example.org");
    int leg = add_leg(a40, "\"Bob\" <sip:41@example.org>;tag=1", "<sip:40@example.org>");
    struct {
        const char* state;
        const char* reason;
        std::vector<std::string> events;
    } cases[] = {
        {"alerting", "normal", {"DeliveredEvent"}},
        {"ringback", "normal", {"ServiceInitiatedEvent", "OriginatedEvent", "DeliveredEvent"}},
        {"connected", "normal", {"EstablishedEvent"}},
        {"terminated", "redirected", {"DivertedEvent"}},
        {"idle", "redirected", {"DivertedEvent"}},
        {"terminated", "normal", {"ConnectionClearedEvent"}},
        {"idle", "normal", {"ConnectionClearedEvent"}},
        {"onhold", "normal", {"HeldEvent"}},
        {"holding", "normal", {"HeldEvent"}},
        {"trying", "normal", {}},
    };
    for (const auto& c : cases) {
        // The state is passed in and the leg's own column stays unset during the loop, so one leg
        // can serve for the whole table.
        csta_report_leg_state(leg, str(), str(c.state), str(c.reason));
        // names() also empties the queue, so each row is compared with its own events. Order
        // counts: ringback must give ServiceInitiated, Originated and Delivered in that sequence.
        EXPECT_EQ(names(), c.events) << c.state << " " << c.reason;
    }
    // "trying" sends the client no event but is still logged, once, with both parties in display
    // form.
    EXPECT_EQ(log.count("CSTA: leg=" + std::to_string(leg) +
                        ", device=40@example.org, inbound=false, Calling=41@example.org, Called=40@example.org, "
                        "State=trying, call id = call-1@pbx"),
              1);
    // An empty state stands for the leg's own column.
    legs.set(leg, str("state"), str("connected"), false, false);
    csta_report_leg_state(leg, str(), str(), str("normal"));
    EXPECT_EQ(names(), std::vector<std::string>{"EstablishedEvent"});
    // Legs of other or no accounts tell this client nothing.
    int other = add_leg(a41, "sip:1@x", "sip:2@x");
    csta_report_leg_state(other, str(), str("connected"), str("normal"));
    // The leg that produced an event a moment ago now belongs to no account. With the rest of its
    // row unchanged, silence can be put down to "ext".
    legs.set(leg, str("ext"), str("0"), false, false);
    csta_report_leg_state(leg, str(), str("connected"), str("normal"));
    // One check covers both reports, since neither may have queued anything.
    EXPECT_TRUE(names().empty());
}

TEST_F(csta_monitors, event_texts_byte_for_byte_with_parties_escaped) {
    monitor(client, "40@example.org");
    int id = csta_find_monitor(str("40@example.org"));
    std::string x = std::to_string(id);
    // Events have a space before "?>", while the answers to MonitorStart and MonitorStop have
    // none. The texts are compared byte for byte, so the two forms cannot be swapped.
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
    const std::string ns = " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed4\"";
    // A party that names no domain shows its number alone.
    int leg = add_leg(a40, "<sip:4%3Cb%3E1@elsewhere.net>", "sip:40@example.org");
    // The ampersand has to arrive as "c&amp;1" in callID.
    legs.set(leg, str("id"), str("c&1"), false, false);
    csta_report_leg_state(leg, str(), str("alerting"), str("normal"));
    std::vector<std::string> e = events(client);
    ASSERT_EQ(e.size(), 1u);
    // The calling device is computed with the same display and escape functions, so this
    // comparison proves where the text goes and not how it is decoded. The called party's domain
    // is known, so it keeps its full address.
    EXPECT_EQ(e[0], decl + "<DeliveredEvent" + ns + "><monitorCrossRefID>" + x +
                        "</monitorCrossRefID><connection><callID>c&amp;1</callID><deviceID>40@example.org</deviceID>"
                        "</connection><alertingDevice><deviceIdentifier>40@example.org</deviceIdentifier>"
                        "</alertingDevice><callingDevice><deviceIdentifier>" +
                        xml_escape(csta_party_display(str("<sip:4%3Cb%3E1@elsewhere.net>"))).to_string() +
                        "</deviceIdentifier></callingDevice><calledDevice><deviceIdentifier>40@example.org"
                        "</deviceIdentifier></calledDevice><lastRedirectionDevice><notKnown /></lastRedirectionDevice>"
                        "<localConnectionInfo>alerting</localConnectionInfo><cause>normal</cause></DeliveredEvent>");
    // "%3Cb%3E" is the URL-encoded form of "<b>". A party that was decoded but not escaped would
    // show up here as a real tag.
    EXPECT_EQ(e[0].find("<b>"), std::string::npos);

    // These senders take the monitor id directly, with no leg involved. The queue is read once
    // after the three calls, so the indexes below also check that events arrive in the order sent.
    csta_send_do_not_disturb(id, str("40@example.org"), str("true"));
    csta_send_back_in_service(id, str("40@example.org"));
    csta_send_held(id, str("40@example.org"), str("c1"));
    e = events(client);
    ASSERT_EQ(e.size(), 3u);
    // The device stands here as plain text, whereas BackInServiceEvent wraps it in
    // deviceIdentifier.
    EXPECT_EQ(e[0], decl + "<DoNotDisturbEvent" + ns + "><monitorCrossRefID>" + x +
                        "</monitorCrossRefID><device>40@example.org</device><doNotDisturbOn>true</doNotDisturbOn>"
                        "</DoNotDisturbEvent>");
    EXPECT_EQ(e[1], decl + "<BackInServiceEvent" + ns + "><monitorCrossRefID>" + x +
                        "</monitorCrossRefID><device><deviceIdentifier>40@example.org</deviceIdentifier></device>"
                        "</BackInServiceEvent>");
    EXPECT_EQ(e[2], decl + "<HeldEvent" + ns + "><monitorCrossRefID>" + x +
                        "</monitorCrossRefID><heldConnection><callID>c1</callID><deviceID>40@example.org</deviceID>"
                        "</heldConnection><holdingDevice><deviceIdentifier>40@example.org</deviceIdentifier>"
                        "</holdingDevice><cause>consultation</cause></HeldEvent>");
    // Id 0 sends nothing.
    csta_send_back_in_service(0, str("40@example.org"));
    // csta_find_monitor returns 0 when nothing matches, so a sender handed that result has to stay
    // silent.
    EXPECT_TRUE(events(client).empty());
}

TEST_F(csta_monitors, display_forms) {
    // The alias makes pbx.example.org a known domain, so that party keeps its domain, shown as
    // written and not replaced by example.org. With unknown.net the number alone remains.
    add_domain_alias(d, "pbx.example.org");
    struct {
        const char* header;
        const char* shown;
    } cases[] = {{"<sip:41@example.org>", "41@example.org"},
                 {"\"A\" <sip:41@pbx.example.org;transport=tcp>;tag=x", "41@pbx.example.org"},
                 {"sip:41@unknown.net", "41"},
                 {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(csta_party_display(str(c.header)).to_string(), c.shown) << c.header;
}

TEST_F(csta_monitors, device_changes) {
    captured_log log(LOG_APP);
    monitor(client, "40@example.org");
    struct {
        const char* cfn;  // the account's "cfn" before the change
        const char* item;
        const char* value;
        const char* event;  // a part of the one event expected; empty: none
    } cases[] = {
        {"", "dnd", "true", "<doNotDisturbOn>true</doNotDisturbOn>"},
        {"", "dnd", "", "<doNotDisturbOn></doNotDisturbOn>"},
        {"", "cfa", "77", "<forwardingType>forwardImmediate</forwardingType><forwardStatus>true</forwardStatus>"
                          "<forwardTo>77</forwardTo></ForwardingEvent>"},
        {"", "cfa", "", "<forwardStatus>false</forwardStatus><forwardTo></forwardTo></ForwardingEvent>"},
        {"", "cfb", "", "<forwardingType>forwardBusy</forwardingType><forwardStatus>false</forwardStatus>"},
        {"", "cfn", "78", "<forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
                          "<forwardTo>78</forwardTo><ringCount>3</ringCount>"},
        {"79", "cfn_timeout", "20", "<forwardStatus>true</forwardStatus><forwardTo>79</forwardTo>"
                                    "<ringCount>4</ringCount>"},
        {"", "cfn_timeout", "20", ""},
        {"", "REGISTER", "true", "<BackInServiceEvent"},
        {"", "REGISTER", "false", "<OutOfServiceEvent"},
        {"", "cfr", "1", ""},
    };
    for (const auto& c : cases) {
        // Both settings are written anew on each pass, so no row inherits from the one before.
        // This write must not report an event itself, or the count of one below would fail.
        set_extension(a40, "cfn", c.cfn);
        // The stored 12 shows as ringCount 3 in the "cfn" row. The "cfn_timeout" row passes 20 and
        // expects 4, so the value handed over must win over the stored one.
        set_extension(a40, "cfn_timeout", "12");
        csta_notify_device_change(a40, str(c.item), str(c.value));
        std::vector<std::string> e = events(client);
        // These rows must stay silent: a new timeout while "cfn" is empty has no forwarding to
        // describe, and "cfr" has no event.
        if (std::string(c.event).empty()) {
            EXPECT_TRUE(e.empty()) << c.item;
            continue;
        }
        ASSERT_EQ(e.size(), 1u) << c.item << " " << c.value;
        EXPECT_NE(e[0].find(c.event), std::string::npos) << e[0];
    }
    // An empty value is logged as the word "empty".
    EXPECT_EQ(log.count("CSTA: notifying the cfa=empty for 40@example.org"), 1);
    // Unmonitored accounts tell nobody, and set_extension_setting reports
    // through the same path.
    csta_notify_device_change(a41, str("dnd"), str("true"));
    EXPECT_TRUE(events(client).empty());
    set_extension_setting(a40, str("dnd"), str("true"));
    EXPECT_EQ(names(), std::vector<std::string>{"DoNotDisturbEvent"});
}

// A client that reconnects: the monitor of its new connection gets the
// device's events at once, though the old session's monitor had the
// smaller id and its session had not expired.
TEST_F(csta_monitors, a_reconnected_client_gets_the_events_at_once) {
    captured_log log(LOG_WEB);
    // Declared outside the block because the connection is destroyed at its end, while the key is
    // still needed for the log check.
    uint64_t old_key;
    {
        http_request gone(0, false);
        std::string old_session = log_in(gone);
        ASSERT_EQ(old_session.size(), 20u);
        // The smallest id there can be.
        ASSERT_TRUE(csta_add_monitor(1, str("41@example.org"), str::from(old_session)));
        old_key = gone.key();
        // Closing must end the session at once and not leave it to expire; the next line checks
        // that it can no longer be found.
        gone.connection_closed();
        EXPECT_EQ(find_http_session(str::from(old_session)), nullptr);
    }
    http_request next(0, false);
    ASSERT_EQ(log_in(next).size(), 20u);
    ASSERT_FALSE(monitor(next, "41@example.org").empty());
    // The lookup prefers the smallest id, so a surviving monitor 1 would draw this event to the
    // closed connection and the new client would get nothing.
    csta_notify_device_change(a41, str("dnd"), str("true"));
    std::vector<std::string> e = events(next);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("<DoNotDisturbEvent "), std::string::npos);
    // This text would be logged if the event had still been posted to the old connection's key.
    EXPECT_EQ(log.count(str::format("Connection %s has closed, message dropped", str::from(std::to_string(old_key)))
                            .to_string()),
              0);
    EXPECT_EQ(csta_monitor_devices.count(1), 0u);
}

// A client that opens and closes a thousand connections, each with its
// session and a monitor, leaves nothing behind.
TEST_F(csta_monitors, a_thousand_closed_connections_leave_no_session_or_monitor) {
    // Counts are compared with these starting values and not with zero, because the fixture's
    // client already holds a session.
    size_t monitors = csta_monitor_devices.size();
    int sessions = http_session_count();
    for (int i = 0; i < 1000; i++) {
        http_request r(0, false);
        ASSERT_EQ(log_in(r).size(), 20u);
        ASSERT_FALSE(monitor(r, "41@example.org").empty());
        // A second monitor in the same session shows that closing drops more than the first one
        // found. With no clean-up the loop would leave 1000 sessions and 2000 monitors.
        ASSERT_FALSE(monitor(r, "40@example.org").empty());
        r.connection_closed();
    }
    EXPECT_EQ(csta_monitor_devices.size(), monitors);
    // Devices and sessions are kept in two tables under the same ids, so both have to shrink
    // together.
    EXPECT_EQ(csta_monitor_sessions.size(), monitors);
    EXPECT_EQ(http_session_count(), sessions);
    EXPECT_EQ(csta_find_monitor(str("41@example.org")), 0);
    // The fixture's own connection and session are untouched.
    EXPECT_FALSE(monitor(client, "41@example.org").empty());
}

TEST_F(csta_monitors, events_for_a_closed_connection_are_dropped) {
    captured_log log(LOG_WEB);
    std::string other;
    {
        // This connection is destroyed at the end of the block without a call to
        // connection_closed(), unlike in the two tests above.
        http_request gone(0, false);
        other = log_in(gone);
        monitor(gone, "41@example.org");
    }
    csta_notify_device_change(a41, str("dnd"), str("true"));
    // The fixture's client is logged in to the same domain but monitors nothing, so the event must
    // not be handed to it instead.
    EXPECT_TRUE(events(client).empty());
}

}  // namespace
