// The registrar decisions: responses, expiry, rows, first notifications,
// feature-event bodies, refresh, expiry and the register policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/state_changes.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/registrations.h"
#include "../config/config_fixture.h"
#include "core/time.h"
#include "csta_watcher.h"
#include "../common/web_client_watch.h"
#include "groups/agent_groups.h"
#include "link/register_commands.h"
#include "messaging/account_events.h"

namespace {

// Plain std::string form of a str, so that gtest can compare it with literals and print it when a
// check fails.
std::string s(const str& v) { return v.to_string(); }

std::vector<std::string> texts(const std::vector<str>& v) {
    std::vector<std::string> out;
    for (const str& x : v) out.push_back(x.to_string());
    return out;
}

// The register response queue comes first: the policy queue is read when srv_queue is empty, and
// the result is an empty string when both are. A test that wants to see a policy command must
// therefore have no register response queued, as after clear_requests.
std::string last_command() {
    // The lock is held until the text has been copied out; the string is returned by value, so the
    // caller needs no lock.
    mutex_holder h(srv_queue_mutex);
    // A register policy has a queue of its own.
    if (srv_queue.empty()) return srv_policy_queue.empty() ? std::string() : srv_policy_queue.back().to_string();
    return srv_queue.back().to_string();
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Empties both request lists and both command queues, so that the next check sees just what the
// next call produced. Registrations, settings and the events of a csta_watcher are left alone;
// those need their own clearing.
void clear_requests() {
    messaging_requests.clear();
    admin_requests.clear();
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
    srv_policy_queue.clear();
}

// Seconds from now to the row's expiry, from the hex date.
double seconds_left(int row) {
    // The date column holds the monotonic clock in nanoseconds as hex, so it has to be compared
    // with rtimestamp::now() and not with the wall clock. The result is negative once the row has
    // expired.
    rtimestamp expiry((int64_t)timestamp::from_hex(registrations.get(row, str("date"))).value);
    return double(expiry.value - rtimestamp::now().value) / 1e9;
}

// Writes the expiry in the same hex form that seconds_left reads. A negative offset makes a row
// that has already expired: -10 gives one that ran out ten seconds ago.
void set_date(int row, double seconds_from_now) {
    rtimestamp t(rtimestamp::now().value + (int64_t)(seconds_from_now * 1e9));
    registrations.set(row, str("date"), timestamp((uint64_t)t.value).to_hex(), false, false);
}

// Two domains and a handful of accounts, rebuilt for each test. The accounts 40, 41 and 7 can
// register devices, 50 is a hunt group that cannot, and the second domain has a 40 of its own. The
// helpers build a valid request which the tests then alter in one or two fields.
class registrations_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        // With this code, a To user of *857 stands for the code followed by account 7;
        // park_code_registration depends on it.
        domains.set(d, str("code_park"), str("*85"), false, false);
        d2 = add_domain("other.example");
        a40 = add_account(d, "40");
        a41 = add_account(d, "41");
        a7 = add_account(d, "7");
        hunt = add_account(d, "50", "hunts");
        b40 = add_account(d2, "40");
        // Has to come last in the setup, so that nothing queued while the rows were made is
        // counted by a test.
        clear_requests();
    }
    // The lists and queues are globals that outlive the fixture object; what is left in them would
    // show up in the next test.
    void TearDown() override { clear_requests(); }

    // A valid device registration. Each call takes a new Call-ID (call-1@phone, call-2@phone and
    // so on), but the contact depends on the From user alone. Two requests from 40 therefore meet
    // in the same row through their contact, and a test that wants a second row must change the
    // contact.
    register_request request(const char* from = "40", const char* to = "40", const char* expires = "3600") {
        register_request r;
        r.call_id = str::format("call-%d@phone", ++calls);
        r.cseq = 7;
        r.from = str::format("\"Forty\" <sip:%S@pbx.example>;tag=abc", from);
        r.to = str::format("<sip:%S@pbx.example>", to);
        r.transport = "udp:192.0.2.10:5060";
        // Above the default maximum of 360, so an unchanged request is granted 360 seconds.
        r.expires = expires;
        r.contact = str::format("<sip:%S@192.0.2.10:5060>", from);
        r.user_agent = "Phone/1.0";
        r.www = "";
        return r;
    }
    // A subscription to an event package instead of a device registration. The user agent matters:
    // the refusals test puts Phone/1.0 or Vak in its place and gets 489 for packages that are
    // accepted with this one. By default 40 subscribes to 41, so that mixing up the From and To
    // accounts shows.
    register_request vako(const char* event, const char* from = "40", const char* to = "41") {
        register_request r = request(from, to);
        r.event = event;
        r.user_agent = "vako-d100 2.1";
        return r;
    }
    std::string cell(int row, const char* column) { return s(registrations.get(row, str(column))); }

    int calls = 0;
    int d = 0, d2 = 0, a40 = 0, a41 = 0, a7 = 0, hunt = 0, b40 = 0;
};

TEST_F(registrations_test, new_device_registration) {
    csta_watcher client(a40);
    web_client_watch web(d, {a40});
    register_request r = request();
    r.instance = "<urn:uuid:1>";
    r.www = "http://192.0.2.10/";
    register_response resp = handle_register_request(r);
    EXPECT_EQ(resp.code, 200);
    EXPECT_EQ(s(resp.reason), "Ok");
    // 3600 seconds were asked for and the default maximum cuts that to 360.
    EXPECT_EQ(resp.expires, 360);
    EXPECT_EQ(s(resp.call_id), s(r.call_id));
    // Matched without the opening bracket, so that a namespace prefix on the element does not
    // matter.
    EXPECT_TRUE(has(last_command(), "RegisterResponse>"));
    // One unbroken string, so the order of the elements is checked together with their values.
    EXPECT_TRUE(has(last_command(), "<CallID>" + s(r.call_id) +
                                        "</CallID><CSeq>7</CSeq><Code>200</Code><Explanation>Ok</Explanation>"
                                        "<Expires>360</Expires>"));

    ASSERT_EQ(registrations.row_count(), 1);
    int row = registrations.first_row_id();
    // The expected columns of the new row. Both fuser and tuser hold account ids, not names, and
    // ad stays empty because saving of registrations is not switched on in this test.
    struct {
        const char* column;
        std::string value;
    } cells[] = {{"domain", std::to_string(d)}, {"from", s(r.from)},          {"to", s(r.to)},
                 {"fuser", std::to_string(a40)}, {"tuser", std::to_string(a40)}, {"event", ""},
                 {"callid", s(r.call_id)},      {"instance", "<urn:uuid:1>"}, {"contact", s(r.contact)},
                 {"www", "http://192.0.2.10/"}, {"user_agent", "Phone/1.0"},  {"adr", "udp:192.0.2.10:5060"},
                 {"ad", ""},                    {"buttons", ""}};
    for (const auto& c : cells) EXPECT_EQ(cell(row, c.column), c.value) << c.column;
    // 360 granted plus 15 seconds of grace, as hex of the monotonic clock.
    EXPECT_EQ(cell(row, "date").size(), 16u);
    // A second of tolerance covers the time between the request and this reading of the clock.
    EXPECT_NEAR(seconds_left(row), 375, 1);

    EXPECT_EQ(client.names(), std::vector<std::string>{"BackInServiceEvent"});
    // The web clients watching the account see it registered.
    EXPECT_TRUE(web.woken());
    EXPECT_EQ(web.extensions().rfind("<extension><account>40</account>", 0), 0u) << web.extensions();
    EXPECT_NE(web.extensions().find("<registered>true</registered>"), std::string::npos) << web.extensions();
    // An empty event selects the device registrations; subscriptions are fetched by the name of
    // their event.
    EXPECT_EQ(get_user_registrations(a40, str()), std::vector<int>{row});
}

TEST_F(registrations_test, expiry_granting) {
    // Limits, the value asked for and the value granted. The request is pulled into the range, so
    // -5 becomes 30 and does not count as a removal, and a number too large for an int still ends
    // at 360. Where the maximum lies below the minimum (30 and 10) or is no number, the minimum of
    // 30 is granted. Minimums of 0 and -3 let a request for 1 second through.
    struct {
        const char* min;
        const char* max;
        const char* asked;
        int granted;
    } cases[] = {
        {"30", "360", "3600", 360}, {"30", "360", "10", 30},  {"30", "360", "100", 100}, {"30", "360", "-5", 30},
        {"0", "360", "1", 1},       {"-3", "360", "1", 1},    {"30", "10", "3600", 30},  {"30", "x", "3600", 30},
        {"30", "360", "99999999999999", 360},
    };
    for (const auto& c : cases) {
        set_setting(s_min_expires, str(c.min), false);
        set_setting(s_max_expires, str(c.max), false);
        register_request r = request();
        r.expires = c.asked;
        register_response resp = handle_register_request(r);
        EXPECT_EQ(resp.code, 200) << c.asked;
        EXPECT_EQ(resp.expires, c.granted) << c.min << " " << c.max << " " << c.asked;
        // Found by Call-ID, since the row id changes from case to case.
        int row = registrations.find(str("callid"), r.call_id);
        // The row outlives the granted time by 15 seconds, which gives a phone that refreshes a
        // little late some room: a grant of 30 is stored as 45 from now.
        EXPECT_NEAR(seconds_left(row), c.granted + 15, 1) << c.asked;
        // The requests share one contact, so without this the next case would refresh the old row
        // instead of making a new one.
        registrations.clear();
    }
    // The kept limits are those of the last case in the table, 30 and 360; a case added at the end
    // with other limits changes what these two lines must expect.
    EXPECT_EQ(kept_min_expires(), 30);
    EXPECT_EQ(kept_max_expires(), 360);
}

// With saving on, the row also gets its expiry by the wall clock in ad, as decimal text in
// milliseconds, because the monotonic value in date means nothing after a restart.
TEST_F(registrations_test, wall_clock_expiry_when_saving_registrations) {
    set_setting(s_save_registration, str("true"), false);
    register_request r = request();
    r.expires = "100";
    // Taken before the request, so that it is a lower bound for the clock reading used inside it.
    timestamp before = timestamp::now();
    handle_register_request(r);
    int row = registrations.first_row_id();
    uint64_t ad = timestamp::from_text(registrations.get(row, str("ad"))).value;
    // 100 seconds granted and 15 of grace make 115000 milliseconds. The window reaches from one
    // second below to two above, for rounding and a slow run.
    EXPECT_GE(ad, before.value + 115000 - 1000);
    EXPECT_LE(ad, before.value + 115000 + 2000);
}

TEST_F(registrations_test, refusals) {
    csta_watcher client(a40);
    // The pattern covers 42 to 49, so 40 may not watch the dialogs of 41 until the list is widened
    // further down.
    users.set(a41, str("dialog_subscribe"), str("4[2-9]"), false, false);
    // The cases also pin down which check answers first. From 40 to the hunt group 50 gives 403
    // because the accounts differ, while 50 to 50 passes that check and is then refused with 404
    // for its account type. The user agent Vak shows that a part of the expected name is not
    // enough.
    struct {
        register_request r;
        int code;
        const char* reason;
    } cases[] = {
        {vako("conference"), 489, "Bad Event"},
        {[&] { auto r = vako("dialog"); r.user_agent = "Phone/1.0"; return r; }(), 489, "Bad Event"},
        {[&] { auto r = vako("as-feature-event"); r.user_agent = "Vak"; return r; }(), 489, "Bad Event"},
        {request("99", "40"), 404, "Not Found"},
        {request("40", "99"), 404, "Not Found"},
        {[&] { auto r = request(); r.to = "<sip:40@other.example>"; return r; }(), 403, "Forbidden"},
        {request("50", "50"), 404, "Registration Not Possible"},
        {vako("dialog"), 403, "Forbidden"},
        // A device registration only for the account whose credentials
        // were checked.
        {request("40", "41"), 403, "Forbidden"},
        {request("40", "50"), 403, "Forbidden"},
    };
    for (auto& c : cases) {
        register_response resp = handle_register_request(c.r);
        EXPECT_EQ(resp.code, c.code) << s(c.r.from) << " " << s(c.r.to) << " " << s(c.r.event);
        EXPECT_EQ(s(resp.reason), c.reason) << s(c.r.from) << " " << s(c.r.to) << " " << s(c.r.event);
        EXPECT_EQ(resp.expires, 0);
        // A refusal is not just returned to the caller; it is queued as a response command too.
        EXPECT_NE(last_command().find("<Code>" + std::to_string(c.code) + "</Code>"), std::string::npos);
    }
    // No refused request may leave a row behind or report the account as back in service.
    EXPECT_EQ(registrations.row_count(), 0);
    EXPECT_TRUE(client.events().empty());

    // Subscriptions to another account and dialog watching that the list
    // permits are fine.
    EXPECT_EQ(handle_register_request(vako("dialog", "7", "7")).code, 200);
    // The wider range takes in 40, and the same dialog subscription that got 403 above is now
    // accepted.
    users.set(a41, str("dialog_subscribe"), str("4[0-9]"), false, false);
    EXPECT_EQ(handle_register_request(vako("dialog")).code, 200);
    EXPECT_EQ(handle_register_request(vako("message-summary")).code, 200);
    // Neither the upper case nor the parameter after the semicolon keeps the event package from
    // being recognised.
    EXPECT_EQ(handle_register_request(vako("Presence.Winfo;x=1")).code, 200);
    EXPECT_EQ(handle_register_request(request("41", "41")).code, 200);
}

// The hint makes sense just where a single domain exists, so the same failing request is sent with
// two domains and again with one.
TEST_F(registrations_test, only_one_domain_hint) {
    captured_log log(LOG_REGISTER);
    // The domain appears in lower case here although the request spells it Unknown.Example.
    std::string hint = "You have only one domain and the domain unknown.example cannot be found, consider using "
                       "\"localhost\" as the domain name";
    register_request r = request();
    r.from = "<sip:40@Unknown.Example>";
    EXPECT_EQ(handle_register_request(r).code, 404);
    EXPECT_EQ(log.count(hint), 0);   // two domains
    domains.delete_row(d2);
    EXPECT_EQ(handle_register_request(r).code, 404);
    EXPECT_EQ(log.count(hint), 1);
}

// A registration from 40 to another account is normally refused with 403. A To user made of the
// park code and an account is the exception: *857 is split into *85 and 7, and the row gets 7 as
// tuser while 40 remains the fuser.
TEST_F(registrations_test, park_code_registration) {
    register_response resp = handle_register_request(request("40", "*857"));
    EXPECT_EQ(resp.code, 200);
    int row = registrations.first_row_id();
    EXPECT_EQ(cell(row, "tuser"), std::to_string(a7));
    EXPECT_EQ(cell(row, "fuser"), std::to_string(a40));
    // An unknown account after the code, nothing after the code, and no code set in the domain
    // each end in 404. In the last case *857 is looked up as an ordinary name.
    EXPECT_EQ(handle_register_request(request("40", "*8599")).code, 404);
    EXPECT_EQ(handle_register_request(request("40", "*85")).code, 404);
    domains.set(d, str("code_park"), str(), false, false);
    EXPECT_EQ(handle_register_request(request("40", "*857")).code, 404);
}

TEST_F(registrations_test, the_row_is_found_by_instance_call_id_then_contact) {
    csta_watcher client(a40);
    register_request first = request();
    first.instance = "<urn:uuid:A>";
    handle_register_request(first);
    int row = registrations.first_row_id();

    // Only the instance ties this request to the first one; the row takes over the new Call-ID and
    // contact.
    register_request by_instance = request();   // new Call-ID, other contact
    by_instance.instance = first.instance;
    by_instance.contact = "<sip:40@192.0.2.99>";
    handle_register_request(by_instance);
    EXPECT_EQ(registrations.row_count(), 1);
    EXPECT_EQ(cell(row, "callid"), s(by_instance.call_id));
    EXPECT_EQ(cell(row, "contact"), "<sip:40@192.0.2.99>");

    // This one carries no instance and is found by its Call-ID.
    register_request by_call_id = request();
    by_call_id.call_id = by_instance.call_id;
    by_call_id.contact = "<sip:40@192.0.2.98>";
    handle_register_request(by_call_id);
    EXPECT_EQ(registrations.row_count(), 1);
    EXPECT_EQ(cell(row, "contact"), "<sip:40@192.0.2.98>");
    // A refresh overwrites the stored instance even with an empty one, so the next request has to
    // be matched some other way.
    EXPECT_EQ(cell(row, "instance"), "");

    // A fresh Call-ID and no instance leave the contact as the last means to find the row.
    register_request by_contact = request();
    by_contact.contact = "<sip:40@192.0.2.98>";
    handle_register_request(by_contact);
    EXPECT_EQ(registrations.row_count(), 1);
    EXPECT_EQ(cell(row, "callid"), s(by_contact.call_id));

    // Refreshes send no new-registration notices.
    EXPECT_EQ(client.names(), std::vector<std::string>{"BackInServiceEvent"});

    // Another account naming this row's Call-ID or instance gets a row of
    // its own; this row stays as it was.
    register_request intruder = request("41", "41");
    // Call-IDs are chosen by the client, so a match must also belong to the same account. Without
    // that condition 41 could take over the row of 40.
    intruder.call_id = by_contact.call_id;
    intruder.instance = "<urn:uuid:A>";
    handle_register_request(intruder);
    EXPECT_EQ(registrations.row_count(), 2);
    EXPECT_EQ(cell(row, "tuser"), std::to_string(a40));
    EXPECT_EQ(cell(row, "contact"), "<sip:40@192.0.2.98>");
}

TEST_F(registrations_test, removal_and_bad_expires) {
    csta_watcher client(a40);
    web_client_watch web(d, {a40});
    captured_log log(LOG_REGISTER);
    register_request r = request();
    handle_register_request(r);
    ASSERT_EQ(registrations.row_count(), 1);
    clear_requests();
    // Reading the events also removes them from the watcher, so this call drops the
    // BackInServiceEvent of the first registration.
    client.events();
    web.clear();

    // An expiry that is no number is logged and then handled as 0, which removes the row. The
    // answer is still 200, as for an ordinary removal.
    r.expires = "abc";
    register_response resp = handle_register_request(r);
    EXPECT_EQ(log.count("Registration: Cannot handle expiration abc"), 1);
    EXPECT_EQ(resp.code, 200);
    EXPECT_EQ(resp.expires, 0);
    EXPECT_EQ(registrations.row_count(), 0);
    EXPECT_EQ(client.names(), std::vector<std::string>{"OutOfServiceEvent"});
    EXPECT_NE(web.extensions().find("<registered>false</registered>"), std::string::npos) << web.extensions();

    // Nothing to remove: still 200 with expires 0.
    r.expires = "0";
    resp = handle_register_request(r);
    EXPECT_EQ(resp.code, 200);
    EXPECT_EQ(resp.expires, 0);
    // An empty expiry makes no row either.
    r.expires = "";
    EXPECT_EQ(handle_register_request(r).code, 200);
    EXPECT_EQ(registrations.row_count(), 0);
}

// Five rows are made: three devices of 40, one subscription of 40 and one device of 41. A star as
// contact with expiry 0 removes the three devices and nothing else.
TEST_F(registrations_test, contact_star_clears_the_device_rows) {
    captured_log log(LOG_REGISTER);
    for (int i = 0; i < 3; i++) {
        register_request r = request();
        // Different addresses, because equal contacts would end up in one row.
        r.contact = str::format("<sip:40@192.0.2.%d>", i);
        handle_register_request(r);
    }
    handle_register_request(vako("message-summary", "40", "40"));
    handle_register_request(request("41", "41"));
    ASSERT_EQ(registrations.row_count(), 5);

    // A star asks for removal and so goes together with an expiry of 0. With 60 the request is
    // logged and answered with 200, but no row is touched.
    register_request clear = request();
    clear.contact = "*";
    clear.expires = "60";
    register_response resp = handle_register_request(clear);
    EXPECT_EQ(resp.code, 200);
    EXPECT_EQ(resp.expires, 0);
    EXPECT_EQ(log.count("Registration: Cannot remove all registrations after a duration"), 1);
    EXPECT_EQ(registrations.row_count(), 5);

    set_extension(a40, "log_register", "4");
    clear.expires = "0";
    EXPECT_EQ(handle_register_request(clear).code, 200);
    EXPECT_EQ(log.count("Account " + s(get_user_name_addr(a40, str())) +
                        " requested clearing of registration database"),
              1);
    EXPECT_EQ(registrations.row_count(), 2);   // the subscription and the other account
    EXPECT_TRUE(get_user_registrations(a40, str()).empty());
    EXPECT_EQ(get_user_registrations(a40, str("message-summary")).size(), 1u);
}

TEST_F(registrations_test, registration_limit) {
    // Registers n devices of account 40 at different addresses and returns how many were accepted.
    // A repeated contact would be a refresh and take no new place.
    auto register_contacts = [&](int n) {
        int accepted = 0;
        for (int i = 0; i < n; i++) {
            register_request r = request();
            r.contact = str::format("<sip:40@192.0.2.%d>", 100 + i);
            register_response resp = handle_register_request(r);
            if (resp.code == 200) {
                accepted++;
            } else {
                EXPECT_EQ(resp.code, 403);
                EXPECT_EQ(s(resp.reason), "Too Many Registrations");
                EXPECT_EQ(resp.expires, 3600);   // as asked, not limited
            }
        }
        return accepted;
    };
    // Limits of the domain and of the extension, and how many of seven attempts pass. The
    // extension wins over the domain (2 and 4 give 4), and its 0 refuses every device. Without a
    // usable number the limit is 5; spaces around a number are ignored.
    struct {
        const char* domain;
        const char* extension;
        int accepted;
    } cases[] = {{"", "", 5}, {"2", "", 2}, {"abc", "", 5}, {" 3 ", "", 3}, {"2", "4", 4}, {"2", "0", 0},
                 {"", "x", 5}};
    for (const auto& c : cases) {
        // The rows of the previous case would otherwise use up places in this one.
        registrations.clear();
        domains.set(d, str("max_regs"), str(c.domain), false, false);
        set_extension(a40, "max_regs", c.extension);
        EXPECT_EQ(register_contacts(7), c.accepted) << c.domain << "/" << c.extension;
    }

    // Subscriptions are never counted or refused.
    for (int i = 0; i < 3; i++) {
        register_request r = vako("message-summary", "40", "40");
        EXPECT_EQ(handle_register_request(r).code, 200);
    }

    // Expired rows (and rows left from before a restart of the monotonic
    // clock) do not hold places.
    registrations.clear();
    domains.set(d, str("max_regs"), str("2"), false, false);
    set_extension(a40, "max_regs", "");
    EXPECT_EQ(register_contacts(2), 2);
    // One row is ten seconds past its expiry.
    set_date(registrations.first_row_id(), -10);
    // The other lies 100000 seconds ahead. With a maximum grant of 360 and 15 of grace no current
    // row can reach that, so such a date has to come from an earlier run of the clock.
    set_date(registrations.last_row_id(), 100000);
    EXPECT_EQ(register_contacts(1), 1);
}

TEST_F(registrations_test, first_notifications) {
    csta_watcher client(a40);
    std::string f = std::to_string(a40), t = std::to_string(a41);
    // Gives each case a contact of its own and thereby a new row; first notifications are sent for
    // new rows, not for refreshes.
    int contact = 0;
    // With eventlist in Supported, dialog and presence are answered with a list for the
    // subscriber, the From account. Without it the notification concerns the watched To account,
    // as do message-summary and as-feature-event. An empty expectation means that no request at
    // all may be queued.
    struct {
        const char* event;
        const char* supported;
        std::string expected;   // row id appended
    } cases[] = {
        {"message-summary", "", "update_mwi " + t + " "},
        {"dialog", "eventlist", "answer_dialog_list_subscribe " + f + " "},
        {"dialog", "", "notify_account_watchers " + t + " "},
        {"Presence", "timer, EventList;x", "answer_presence_list_subscribe " + f + " "},
        {"presence", "", "notify_account_watchers " + t + " "},
        {"as-feature-event", "", "send_feature_event_notify " + t + " 1111 "},
        {"presence.winfo", "", ""},
        {"x-tapi", "", ""},
        {"Dialog;sla", "eventlist", ""},   // the key is "dialog;sla"
    };
    for (const auto& c : cases) {
        clear_requests();
        register_request r = vako(c.event);
        r.supported = c.supported;
        r.contact = str::format("<sip:40@192.0.2.%d>", ++contact);
        ASSERT_EQ(handle_register_request(r).code, 200) << c.event;
        int row = registrations.find(str("callid"), r.call_id);
        EXPECT_EQ(cell(row, "event"), s(str(c.event).to_lower()));
        std::vector<std::string> expected;
        // The row id is known only after the request, so it is joined to the expected text here.
        if (!c.expected.empty()) expected.push_back(c.expected + std::to_string(row));
        EXPECT_EQ(texts(messaging_requests), expected) << c.event;
        // A refresh sends nothing new.
        clear_requests();
        client.events();
        // The same request again, with the same Call-ID, finds its row and counts as a refresh.
        handle_register_request(r);
        EXPECT_TRUE(messaging_requests.empty()) << c.event;
        EXPECT_TRUE(client.events().empty()) << c.event;
    }
}

TEST_F(registrations_test, buttons_option_tag) {
    register_request r = request();
    // The tag is found as a whole item of the list and in any case of letters.
    r.supported = "path, Buttons";
    handle_register_request(r);
    int row = registrations.first_row_id();
    EXPECT_EQ(cell(row, "buttons"), "true");
    EXPECT_EQ(texts(messaging_requests), std::vector<std::string>{"push_button_config " + std::to_string(row) + " 0"});

    clear_requests();
    register_request plain = request();
    // Another contact, so that this is a new row and not a refresh of the one with buttons.
    plain.contact = "<sip:40@192.0.2.77>";
    // A longer word that merely begins with the tag does not count.
    plain.proxy_require = "buttons-x";
    handle_register_request(plain);
    EXPECT_EQ(cell(registrations.last_row_id(), "buttons"), "");
    EXPECT_TRUE(messaging_requests.empty());
}

TEST_F(registrations_test, feature_event_bodies) {
    // Bodies, and the setting each must leave. Element names match with or without a namespace
    // prefix, type and boolean values in any case of letters, and entities are decoded, so
    // 66&amp;7 is stored as 66&7. The third body holds two requests, of which just the forwarding
    // is applied. The last switches forwarding off and clears the target although it names 55.
    struct {
        const char* body;
        const char* column;
        const char* value;
    } cases[] = {
        {"<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>", "dnd", "true"},
        {"<?xml version=\"1.0\"?><csta:SetDoNotDisturb xmlns:csta=\"x\"><csta:doNotDisturbOn>false"
         "</csta:doNotDisturbOn></csta:SetDoNotDisturb>",
         "dnd", "false"},
        {"<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"
         "<SetForwarding><forwardingType>forwardImmediate</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>55</forwardDN></SetForwarding>",
         "cfa", "55"},
        {"<SetForwarding><forwardingType>FORWARDBUSY</forwardingType><activateForward>true</activateForward>"
         "<forwardDN>66&amp;7</forwardDN></SetForwarding>",
         "cfb", "66&7"},
        {"<SetForwarding><forwardingType>forwardNoAns</forwardingType><activateForward>TRUE</activateForward>"
         "<forwardDN>123</forwardDN><ringCount>4</ringCount></SetForwarding>",
         "cfn", "123"},
        {"<SetForwarding><forwardingType>forwardImmediate</forwardingType><activateForward>false</activateForward>"
         "<forwardDN>55</forwardDN></SetForwarding>",
         "cfa", ""},
    };
    for (const auto& c : cases) {
        // A known value before each body, so that an empty cfa in the last case comes from the
        // body and not from an unset setting.
        set_extension(a40, "cfa", "old");
        apply_feature_event_body(a40, str(c.body));
        EXPECT_EQ(s(get_extension_setting(a40, str(c.column))), c.value) << c.body;
    }
    // Derived from the ringCount of 4 in the forwardNoAns body: 4 rings at 5 each make 20.
    EXPECT_EQ(s(get_extension_setting(a40, str("cfn_timeout"))), "20");
    EXPECT_EQ(s(get_extension_setting(a40, str("dnd"))), "false");   // never set by the forwarding body

    int queue = add_account(d, "60", "acds");
    // The pattern matches 40 and makes this queue one that the account may enter by its agent
    // state.
    acds.set(record_of(queue), str("jump"), str("4?"), false, false);
    apply_feature_event_body(a40, str("<SetAgentState><requestedAgentState>loggedOn</requestedAgentState>"
                                      "</SetAgentState>"));
    EXPECT_EQ(s(acds.get(record_of(queue), str("agents"))), "40");
    // Two states in one body: with ready after loggedOff the agent stays in the queue. The next
    // body has loggedOff alone and takes the agent out.
    apply_feature_event_body(a40, str("<SetAgentState><requestedAgentState>loggedOff</requestedAgentState>"
                                      "</SetAgentState><SetAgentState><requestedAgentState>ready"
                                      "</requestedAgentState></SetAgentState>"));
    EXPECT_EQ(s(acds.get(record_of(queue), str("agents"))), "40");
    apply_feature_event_body(a40, str("<SetAgentState><requestedAgentState>loggedOff</requestedAgentState>"
                                      "</SetAgentState>"));
    EXPECT_EQ(s(acds.get(record_of(queue), str("agents"))), "");
    // Broken input is read without harm.
    for (const char* junk : {"", "<", "<SetForwarding>", "<<<>>>", "<SetDoNotDisturb><doNotDisturbOn>",
                             "text only", "<a><b><c></a>"})
        apply_feature_event_body(a40, str(junk));

    // Through a REGISTER the body applies to the From account, also on removal.
    register_request r = vako("as-feature-event", "40", "40");
    r.body = "<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>";
    // There is no row to remove, yet the body still has to take effect.
    r.expires = "0";
    EXPECT_EQ(handle_register_request(r).code, 200);
    EXPECT_EQ(s(get_extension_setting(a40, str("dnd"))), "true");
}

TEST_F(registrations_test, list_has_token) {
    // Items are separated by commas, trimmed, cut at a semicolon and compared whole, so eventlists
    // and x;eventlist do not match. An empty item ends the search: timer,,eventlist is not found,
    // while the trailing comma in the last case comes after the match.
    struct {
        const char* header;
        bool found;
    } cases[] = {{"eventlist", true},      {"timer, EventList", true}, {" eventlist ;q=1", true},
                 {"\teventlist\r\n", true}, {"eventlists", false},     {"timer,,eventlist", false},
                 {"", false},              {"x;eventlist", false},     {"timer, eventlist,", true}};
    for (const auto& c : cases) EXPECT_EQ(list_has_token(str(c.header), str("eventlist")), c.found) << c.header;
}

TEST_F(registrations_test, may_watch_dialog) {
    // The first argument is the watched account and the second the watcher. With no list set,
    // anyone may watch.
    EXPECT_TRUE(may_watch_dialog(a41, a40));
    users.set(a41, str("dialog_subscribe"), str("1* 4[5-9]"), false, false);
    EXPECT_FALSE(may_watch_dialog(a41, a40));
    // An account may watch itself even when its own list leaves it out.
    EXPECT_TRUE(may_watch_dialog(a41, a41));
    // Two spaces between the patterns must not produce an empty pattern or end the list early.
    users.set(a41, str("dialog_subscribe"), str("1*  4?"), false, false);
    EXPECT_TRUE(may_watch_dialog(a41, a40));
}

TEST_F(registrations_test, reports_follow_log_register) {
    captured_log log(LOG_REGISTER);
    std::string name_addr = s(get_user_name_addr(a40, str()));
    std::string text = "Account " + name_addr + " is registering a new contact (<sip:40@192.0.2.10:5060>)";

    set_extension(a40, "log_register", "3");
    register_request r = request();
    handle_register_request(r);
    EXPECT_EQ(log.count(text), 1);

    set_extension(a40, "log_register", "");
    register_request r2 = request();
    // A new contact, so that this is again a new registration that could be reported, now with
    // reporting off.
    r2.contact = "<sip:40@192.0.2.11>";
    handle_register_request(r2);
    EXPECT_TRUE(messaging_requests.empty());

    // Three reports, but two requests to mail the user: email_both and email_user queue one each,
    // email_admin none of this kind.
    set_extension(a40, "log_register", "email_both");
    report_registration_status(a40, str("x"));
    set_extension(a40, "log_register", "email_admin");
    report_registration_status(a40, str("x"));
    set_extension(a40, "log_register", "email_user");
    report_registration_status(a40, str("x"));
    EXPECT_EQ(texts(messaging_requests), (std::vector<std::string>{"send_extension_status_email " + std::to_string(a40) + " 0",
                                                                   "send_extension_status_email " + std::to_string(a40) + " 0"}));
}

TEST_F(registrations_test, refresh_and_expire) {
    captured_log log(LOG_REGISTER);
    register_request r = request();
    r.expires = "60";
    handle_register_request(r);
    int row = registrations.first_row_id();
    EXPECT_NEAR(seconds_left(row), 75, 1);

    // A refresh goes through the same limits as a registration and adds the same grace: 3600
    // becomes 360 and is stored as 375, and 5 below becomes 30 and is stored as 45.
    refresh_registration(r.call_id, 8, str("3600"), str());   // kept limits 30..360
    EXPECT_NEAR(seconds_left(row), 375, 1);
    refresh_registration(r.call_id, 9, str("5"), str());
    EXPECT_NEAR(seconds_left(row), 45, 1);
    // An unknown or empty Call-ID must neither make a row nor change one.
    refresh_registration(str("unknown"), 9, str("100"), str());
    refresh_registration(str(), 9, str("100"), str());
    EXPECT_EQ(registrations.row_count(), 1);

    register_request fe = vako("as-feature-event", "40", "40");
    handle_register_request(fe);
    // The body of a refresh is applied as well, not just that of the first subscription.
    refresh_registration(fe.call_id, 2, str("100"),
                         str("<SetDoNotDisturb><doNotDisturbOn>true</doNotDisturbOn></SetDoNotDisturb>"));
    EXPECT_EQ(s(get_extension_setting(a40, str("dnd"))), "true");

    set_extension(a40, "log_register", "5");
    // An index row that points at the registration. It has to go together with it, or it would
    // name a row that no longer exists.
    int x = regidx.create_row(false);
    regidx.set(x, str("reg"), dec(row), false, false);
    expire_registration(r.call_id);
    EXPECT_FALSE(registrations.has_row(row));
    EXPECT_FALSE(regidx.has_row(x));
    EXPECT_EQ(log.count("Registration for account " + s(get_user_name_addr(a40, str())) +
                        " expired, removing contact " + s(r.contact)),
              1);
    expire_registration(str("unknown"));
    expire_registration(fe.call_id);   // subscriptions go quietly
    EXPECT_EQ(registrations.row_count(), 0);
}

TEST_F(registrations_test, register_policy) {
    // Characters with a meaning in XML: the returned policy must hold them as they are, the queued
    // command must have them escaped.
    set_extension(a40, "password", "pw<&>");
    set_extension(a40, "auth_adr", "192.0.2.0/24");
    // The From domain is written in upper case here; the realm comes back in lower case all the
    // same.
    register_policy p = answer_register_policy(str("c1"), str("udp"), str("<sip:40@PBX.example>"),
                                               str("<sip:40@pbx.example>"));
    EXPECT_TRUE(p.found);
    EXPECT_EQ(s(p.trusted), "192.0.2.0/24");
    EXPECT_EQ(s(p.realm), "pbx.example");
    EXPECT_EQ(s(p.username), "40");
    EXPECT_EQ(s(p.password), "pw<&>");
    // Nothing was put in the response queue since the setup, so last_command falls through to the
    // policy queue.
    EXPECT_TRUE(has(last_command(), "SetRegisterPolicy>"));
    EXPECT_TRUE(has(last_command(), "<CallID>c1</CallID><Found>true</Found><Trusted>192.0.2.0/24</Trusted>"
                                    "<Realm>pbx.example</Realm><Username>40</Username>"
                                    "<Password>pw&lt;&amp;&gt;</Password>"));

    // The To account exists, the rest fails: found with empty credentials.
    p = answer_register_policy(str("c2"), str("udp"), str("<sip:40@other.example>"), str("<sip:40@pbx.example>"));
    EXPECT_TRUE(p.found);
    EXPECT_TRUE(p.password.empty() && p.username.empty() && p.realm.empty() && p.trusted.empty());
    // A hunt group is a known account that cannot register, so it is found but gets no
    // credentials.
    p = answer_register_policy(str("c3"), str("udp"), str("<sip:50@pbx.example>"), str("<sip:50@pbx.example>"));
    EXPECT_TRUE(p.found);
    EXPECT_TRUE(p.password.empty());

    p = answer_register_policy(str("c4"), str("udp"), str("<sip:40@pbx.example>"), str("<sip:99@pbx.example>"));
    EXPECT_FALSE(p.found);
    EXPECT_TRUE(has(last_command(), "<CallID>c4</CallID><Found>false</Found>"));
    // Without a To account the credential elements are left out, not sent empty.
    EXPECT_FALSE(has(last_command(), "<Password>"));
}

TEST_F(registrations_test, bad_input_never_crashes_or_touches_other_rows) {
    handle_register_request(request("41", "41"));
    int other = registrations.first_row_id();
    std::map<str, str> before;
    // A full copy of the row of 41, compared at the end to show that none of the requests below
    // changed a column of it.
    registrations.get_row(other, before);

    std::string huge(100000, '4');
    std::vector<register_request> bad;
    // Takes a valid request, lets the caller spoil it and stores the result, so that each case
    // differs from a good request just where it says so.
    auto add = [&](auto change) {
        register_request r = request();
        change(r);
        bad.push_back(r);
    };
    add([&](register_request& r) { r.from = str::format("<sip:%s@pbx.example>", str::from(huge)); });
    add([&](register_request& r) { r.to = str::format("<sip:%s@pbx.example>", str::from(huge)); });
    add([&](register_request& r) { r.from = "<sip:@pbx.example>"; });
    add([&](register_request& r) { r.from = ""; r.to = ""; });
    add([&](register_request& r) { r.from = "<<<"; });
    add([&](register_request& r) { r.contact = "not a uri"; });
    add([&](register_request& r) { r.event = str::from(huge); });
    add([&](register_request& r) { r.event = ";;;"; });
    add([&](register_request& r) { r.expires = "12abc"; });
    add([&](register_request& r) { r.user_agent = "V"; r.event = "dialog"; });
    add([&](register_request& r) { r.call_id = ""; });
    for (register_request& r : bad) {
        register_response resp = handle_register_request(r);
        // Which of the four codes comes back is left open here; the point is that a regular answer
        // is given and the call returns.
        EXPECT_TRUE(resp.code == 200 || resp.code == 404 || resp.code == 403 || resp.code == 489) << resp.code;
    }
    // An alias whose account or domain row is missing.
    users.delete_row(a41);
    EXPECT_EQ(handle_register_request(request("41", "41")).code, 404);
    domains.delete_row(d);
    // The answer is not checked; the call just has to return although the domain row is missing.
    handle_register_request(request());

    std::map<str, str> after;
    registrations.get_row(other, after);
    // Holds even though the account and the domain of the row have been deleted in the meantime.
    EXPECT_EQ(before, after);
}

}  // namespace
