// Extension settings: the stored value and every side effect of a change.
#include <gtest/gtest.h>

#include "../common/web_client_watch.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "admin/state_changes.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "../config/config_fixture.h"
#include "core/time.h"
#include "csta_watcher.h"
#include "groups/agent_groups.h"
#include "link/register_commands.h"
#include "messaging/account_events.h"
#include "voice/scheduled_calls.h"
#include "config/phone_number.h"

namespace {

// Stores single columns with set_extension_setting and checks what else changes: the macs and
// cells tables, scheduled calls, the login journal, message requests, commands for the SIP server
// half, and events for watching clients. The function answers true only when a stored value
// changed, but some side effects also run on false, so answer and effects are checked separately.
// The request queues are global: they are emptied after the accounts are set up, again at the end,
// and between the steps of tests that compare them repeatedly.
std::string s(const str& v) { return v.to_string(); }

// Keeps the order of the queue, so a comparison with the result also checks the order in which
// requests were made.
std::vector<std::string> texts(const std::vector<str>& v) {
    std::vector<std::string> out;
    for (const str& x : v) out.push_back(x.to_string());
    return out;
}

// Only srv_queue is guarded by the mutex here. The lock is therefore taken last and held just for
// that one clear.
void clear_requests() {
    messaging_requests.clear();
    admin_requests.clear();
    scheduled_calls.clear();
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

// Both domains have an account 40, so an effect that matched on the account name alone would show
// up in the wrong domain.
class extension_settings_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d1 = add_domain("pbx.example", "49", "30");
        d2 = add_domain("other.example", "1", "212");
        a40 = add_account(d1, "40");
        a41 = add_account(d1, "41");
        b40 = add_account(d2, "40");
        // Has to come last, so that anything queued while domains and accounts were added is not
        // counted as an effect of the setting under test.
        clear_requests();
    }
    void TearDown() override { clear_requests(); }

    str ext(int account, const char* column) { return get_extension_setting(account, str(column)); }
    // Reads the macs table and not the mac column, so a test can tell the stored text from the
    // bindings made from it. The addresses come in the order select returns the rows.
    std::vector<std::string> macs_of(int account) {
        std::vector<std::string> out;
        for (int m : macs.select(str("user"), dec(account), 100, 0, false)) out.push_back(s(macs.get(m, str("adr"))));
        return out;
    }
    // Other accounts and calls with another purpose are not counted; each match adds 1 because the
    // comparison is used as a number.
    int wakeup_calls(int account) {
        int n = 0;
        for (auto& c : scheduled_calls) n += c.second.account == account && c.second.purpose == "wakeup";
        return n;
    }

    int d1 = 0, d2 = 0, a40 = 0, a41 = 0, b40 = 0;
};

// "avail" and "active_calls" change with every call and no call survives a
// restart: they stay in memory, while every other column reaches the row
// file.
TEST_F(extension_settings_test, call_state_columns_stay_in_memory_and_other_columns_reach_the_row_file) {
    // The table is a global that outlives the test, hence the matching call with an empty name at
    // the end.
    reserve_table_files(extensions, str("extensions"));
    // The file is named after the account's row in extensions, not after the account id. It is
    // read afresh on each call, and a file that cannot be opened gives an empty text.
    auto file = [&] {
        std::ifstream f("extensions/" + std::to_string(record_of(a40)) + ".xml", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_TRUE(set_extension_setting(a40, str("first_name"), str("Ann")));
    std::string written = file();
    // Also proves that the file exists. Otherwise the later comparisons could pass by comparing
    // one empty text with another.
    EXPECT_NE(written.find("<first_name>Ann</first_name>"), std::string::npos);
    EXPECT_TRUE(set_extension_setting(a40, str("avail"), str("00000000075bcd15")));
    EXPECT_TRUE(set_extension_setting(a40, str("active_calls"), str("1")));
    EXPECT_EQ(s(ext(a40, "avail")), "00000000075bcd15");
    EXPECT_EQ(s(ext(a40, "active_calls")), "1");
    // The new values can be read back above, yet the file is the same to the byte, so neither
    // column caused a write.
    EXPECT_EQ(file(), written);
    // A form saved unchanged saves the row: the call state alone does not
    // make it differ from its file (the file stays as it was).
    extensions.save_row(record_of(a40), true);
    EXPECT_EQ(file(), written);
    // The next durable change carries the whole row, whatever it holds.
    EXPECT_TRUE(set_extension_setting(a40, str("first_name"), str("Bo")));
    EXPECT_NE(file().find("<first_name>Bo</first_name>"), std::string::npos);
    reserve_table_files(extensions, str());
}

TEST_F(extension_settings_test, mac_is_cleaned_and_bound_in_macs) {
    captured_log log;
    EXPECT_TRUE(set_extension_setting(a40, str("mac"), str("aa:bb:cc:dd:ee:ff")));
    EXPECT_EQ(s(ext(a40, "mac")), "AABBCCDDEEFF");
    EXPECT_EQ(macs_of(a40), std::vector<std::string>{"AABBCCDDEEFF"});

    // Bound in another domain: refused, nothing changes on either side.
    EXPECT_TRUE(set_extension_setting(b40, str("mac"), str("001122334455")));
    // The list is refused as a whole. Its second address is free, but is not bound either, because
    // the first one belongs to an account in another domain.
    EXPECT_FALSE(set_extension_setting(b40, str("mac"), str("AA-BB-CC-DD-EE-FF 66:77:88:99:aa:bb")));
    EXPECT_EQ(log.count("MAC AABBCCDDEEFF already used in different domain"), 1);
    EXPECT_EQ(s(ext(b40, "mac")), "001122334455");
    EXPECT_EQ(macs_of(b40), std::vector<std::string>{"001122334455"});
    EXPECT_EQ(macs_of(a40), std::vector<std::string>{"AABBCCDDEEFF"});

    // The same domain may share an address: two macs rows then.
    EXPECT_TRUE(set_extension_setting(a41, str("mac"), str("aabbccddeeff  0a0b0c0d0e0f")));
    EXPECT_EQ(s(ext(a41, "mac")), "AABBCCDDEEFF 0A0B0C0D0E0F");
    // One row belongs to a40 and one to a41; sharing within the domain adds a binding and does not
    // move the old one.
    EXPECT_EQ(macs.count(str("adr"), str("AABBCCDDEEFF")), 2);
    EXPECT_EQ(macs_of(a41), (std::vector<std::string>{"AABBCCDDEEFF", "0A0B0C0D0E0F"}));
}

TEST_F(extension_settings_test, mac_star_question_mark_and_empty_unbind) {
    // The three values are stored as given but bind no address. Each round binds one first,
    // because the round before has removed it.
    for (const char* value : {"*", "?", ""}) {
        set_extension_setting(a40, str("mac"), str("aa:bb:cc:dd:ee:ff"));
        // Without this check the test would also pass if nothing had been bound in the first
        // place.
        ASSERT_EQ(macs_of(a40).size(), 1u);
        set_extension_setting(a40, str("mac"), str(value));
        EXPECT_EQ(s(ext(a40, "mac")), value);
        EXPECT_TRUE(macs_of(a40).empty()) << value;
    }
    // An item without any hex digit binds no empty address.
    EXPECT_TRUE(set_extension_setting(a40, str("mac"), str("zz:zz aabbccddeeff")));
    EXPECT_EQ(s(ext(a40, "mac")), "AABBCCDDEEFF");
    EXPECT_EQ(macs.count(str("adr"), str()), 0);
}

TEST_F(extension_settings_test, unchanged_value_still_rebuilds_macs_and_cells) {
    set_extension_setting(a40, str("mac"), str("AABBCCDDEEFF"));
    // Emptied behind the setter's back. The next value cleans to the text already stored, so the
    // answer is false, but the binding must be there again.
    macs.clear();
    EXPECT_FALSE(set_extension_setting(a40, str("mac"), str("aa:bb:cc:dd:ee:ff")));
    EXPECT_EQ(macs_of(a40), std::vector<std::string>{"AABBCCDDEEFF"});

    // The column keeps the text as typed, while cells gets one normalized number per item. Spaces
    // separate items, so this value is three numbers and not one.
    EXPECT_TRUE(set_extension_setting(a40, str("cell_dis"), str("0171 1234567 555")));
    EXPECT_EQ(s(ext(a40, "cell_dis")), "0171 1234567 555");
    cells.clear();
    EXPECT_FALSE(set_extension_setting(a40, str("cell_dis"), str("0171 1234567 555")));
    std::vector<std::string> numbers;
    for (int c : cells.select(str("user"), dec(a40), 100, 0, false)) numbers.push_back(s(cells.get(c, str("number"))));
    // The expected numbers are computed with the domain's own rules, so the test holds whatever
    // normalization does to them. The order must follow the text.
    EXPECT_EQ(numbers, (std::vector<std::string>{s(normalize_phone_number(d1, str("0171"))),
                                                 s(normalize_phone_number(d1, str("1234567"))),
                                                 s(normalize_phone_number(d1, str("555")))}));
}

TEST_F(extension_settings_test, wakeup_is_normalised_and_rescheduled) {
    // Without a colon the last two digits are the minutes: "730" is 7:30 and "1205" is 12:05. The
    // hour loses a leading zero and the minutes are padded to two digits, so "7:5" becomes 7:05.
    struct {
        const char* given;
        const char* stored;
    } cases[] = {{"730", "7:30"}, {"0730", "7:30"}, {"7:30", "7:30"}, {"07:30", "7:30"},
                 {"1205", "12:05"}, {"7:5", "7:05"}, {"23:59", "23:59"}};
    // The first four spellings give the same stored time, so the later ones are unchanged values.
    // The count must stay at 1 throughout: a new call replaces the pending one and is not added to
    // it.
    for (const auto& c : cases) {
        set_extension_setting(a40, str("wakeup"), str(c.given));
        EXPECT_EQ(s(ext(a40, "wakeup")), c.stored) << c.given;
        EXPECT_EQ(wakeup_calls(a40), 1) << c.given;
    }
    // An unchanged value answers false but still replaces the pending call.
    scheduled_calls.clear();
    set_extension_setting(a40, str("wakeup"), str("8:15"));
    timestamp before = timestamp::now();
    EXPECT_FALSE(set_extension_setting(a40, str("wakeup"), str("815")));
    ASSERT_EQ(wakeup_calls(a40), 1);
    // The map was emptied above and holds the one new call, so its first key is the time that call
    // is due.
    timestamp due = scheduled_calls.begin()->first;
    // The call has to be due within the next 24 hours, with one second of tolerance on both sides.
    // The second is added on the left, which avoids an unsigned subtraction.
    EXPECT_GE(due.value + 1000, before.value);
    EXPECT_LE(due.value, before.value + 86400ull * 1000 + 1000);

    // An empty value removes the pending call as well as the stored time.
    EXPECT_TRUE(set_extension_setting(a40, str("wakeup"), str()));
    EXPECT_EQ(s(ext(a40, "wakeup")), "");
    EXPECT_EQ(wakeup_calls(a40), 0);
}

TEST_F(extension_settings_test, agent_login_logs_in_or_out_and_stores_nothing) {
    int queue = add_account(d1, "q1", "acds");
    int other = add_account(d2, "q2", "acds");
    // Both queues get the same pattern "4*", which fits account 40. Only the domain can then keep
    // the queue in d2 from taking the agent.
    acds.set(record_of(queue), str("jump"), str("4*"), false, false);
    acds.set(record_of(other), str("jump"), str("4*"), false, false);
    // The answer is false although the login happened, because no column is stored. "TRUE" in
    // capitals logs in, and "no" below logs out.
    EXPECT_FALSE(set_extension_setting(a40, str("agent_login"), str("TRUE")));
    EXPECT_EQ(s(acds.get(record_of(queue), str("agents"))), "40");
    EXPECT_EQ(s(acds.get(record_of(other), str("agents"))), "");
    EXPECT_EQ(login.count2(str("e"), dec(a40), str("g"), dec(queue)), 1);
    EXPECT_FALSE(set_extension_setting(a40, str("agent_login"), str("no")));
    EXPECT_EQ(s(acds.get(record_of(queue), str("agents"))), "");
    int period = login.find2(str("e"), dec(a40), str("g"), dec(queue));
    EXPECT_EQ(s(login.get(period, str("r"))), "logout");
    // An index of -1 means that the table has no such column, so nothing could have been stored
    // under the name.
    EXPECT_EQ(extensions.column_index(str("agent_login")), -1);
}

TEST_F(extension_settings_test, dnd_announces_to_every_watcher) {
    std::string a = std::to_string(a40);
    int queue = add_account(d1, "q1", "acds");
    // Each row becomes a short text. The first two columns only show whether they are filled, so
    // the expected text does not depend on the values in them.
    auto journal = [&] {
        std::vector<std::string> out;
        for (int r : login.select2(str("e"), dec(a40), str("g"), dec(queue), 100, 0, false))
            out.push_back(std::string(login.get(r, str("s")).empty() ? "" : "S") + "|" +
                          (login.get(r, str("n")).empty() ? "" : "N") + "|" + s(login.get(r, str("r"))));
        return out;
    };
    // The watchers must exist before the change, since they are checked for what it sends them.
    csta_watcher client(a40);
    // Each of the last two differs from the first in one point only: one watches the same account
    // under another domain, the other a different account in the same domain.
    web_client_watch web(d1, {a40}), elsewhere(d1 + 1000, {a40}), other(d1, {a41});
    EXPECT_TRUE(set_extension_setting(a40, str("dnd"), str("true")));
    // The four digits stand for dnd, cfa, cfb and cfn in this order, so 1000 reports a change of
    // dnd alone.
    EXPECT_EQ(texts(messaging_requests),
              (std::vector<std::string>{"refresh_button_states " + a + " 0", "send_feature_event_notify " + a + " 1000 0"}));
    // Journalled in every queue of the domain, agent or not.
    EXPECT_EQ(journal(), std::vector<std::string>{"|N|dnd"});
    // Reading the events also takes them away, so the later check for an empty list covers only
    // what came after this.
    std::vector<std::string> events = client.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("<DoNotDisturbEvent "), std::string::npos);
    EXPECT_NE(events[0].find("<doNotDisturbOn>true</doNotDisturbOn>"), std::string::npos);
    // The web clients watching the account in its domain get the
    // extension's state; others are neither filled nor woken.
    EXPECT_TRUE(web.woken());
    EXPECT_EQ(web.extensions().rfind("<extension><account>40</account>", 0), 0u) << web.extensions();
    EXPECT_NE(web.extensions().find("<doNotDisturb>true</doNotDisturb>"), std::string::npos) << web.extensions();
    EXPECT_FALSE(elsewhere.woken() || elsewhere.changed() || other.woken() || other.changed());

    // The same value again: nothing at all.
    clear_requests();
    // Must be cleared first, or the wake-up from the first change would look like an effect of the
    // repeated value.
    web.clear();
    EXPECT_FALSE(set_extension_setting(a40, str("dnd"), str("true")));
    EXPECT_TRUE(messaging_requests.empty() && client.events().empty());
    EXPECT_FALSE(web.woken() || web.changed());
    EXPECT_EQ(journal().size(), 1u);

    // Off again records a login; no web post while the console is disabled.
    set_setting(s_web_console_disabled, str("true"), false);
    EXPECT_TRUE(set_extension_setting(a40, str("dnd"), str("false")));
    EXPECT_EQ(journal(), (std::vector<std::string>{"|N|dnd", "S||"}));
    EXPECT_FALSE(web.woken() || web.changed());
}

TEST_F(extension_settings_test, forwarding_flags_in_order_dnd_cfa_cfb_cfn) {
    struct {
        const char* column;
        const char* flags;
        const char* event;
    } cases[] = {{"cfa", "0100", "<forwardingType>forwardImmediate</forwardingType><forwardStatus>true"},
                 {"cfb", "0010", "<forwardingType>forwardBusy</forwardingType><forwardStatus>true"},
                 {"cfn", "0001", "<forwardingType>forwardNoAns</forwardingType><forwardStatus>true"},
                 {"cfn_timeout", "0001", "<forwardTo>123</forwardTo><ringCount>21</ringCount>"}};
    // The cases run on the same account without a reset. A flag marks what has just changed, not
    // what is active: cfb gives 0010 although cfa is still set from the case before.
    std::string a = std::to_string(a40);
    csta_watcher client(a40);
    web_client_watch web(d1, {a40});
    for (const auto& c : cases) {
        clear_requests();
        web.clear();
        // All columns get the same value. In the last case the forwarding target 123 in the event
        // is the one cfn received before, so cfn_timeout has to come after cfn.
        EXPECT_TRUE(set_extension_setting(a40, str(c.column), str("123")));
        EXPECT_EQ(texts(messaging_requests),
                  (std::vector<std::string>{"refresh_button_states " + a + " 0",
                                            "send_feature_event_notify " + a + " " + c.flags + " 0"}))
            << c.column;
        std::vector<std::string> events = client.events();
        ASSERT_EQ(events.size(), 1u) << c.column;
        EXPECT_NE(events[0].find(c.event), std::string::npos) << c.column << ": " << events[0];
        // The web clients get the extension with its forwarding.
        EXPECT_TRUE(web.woken()) << c.column;
        EXPECT_NE(web.extensions().find("<forward>"), std::string::npos) << c.column << ": " << web.extensions();
    }
}

TEST_F(extension_settings_test, password_mwi_and_status_mail) {
    std::string a = std::to_string(a40);
    // Registers a40 with an expiry relative to now; a negative number of seconds gives a row that
    // has already expired.
    auto add_registration = [&](const char* callid, const char* event, int64_t seconds_left) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(a40), false, false);
        registrations.set(r, str("event"), str(event), false, false);
        registrations.set(r, str("callid"), str(callid), false, false);
        // The time value counts nanoseconds, so 100 seconds are added as 100000000000. The 64-bit
        // parameter keeps the product from overflowing.
        rtimestamp expiry(rtimestamp::now().value + seconds_left * 1000000000);
        registrations.set(r, str("date"), timestamp((uint64_t)expiry.value).to_hex(), false, false);
        return r;
    };
    add_registration("device-1", "", 100);
    add_registration("mwi-1", "message-summary", 100);
    int dead = add_registration("old-1", "", -100);

    EXPECT_TRUE(set_extension_setting(a40, str("password"), str("s3cret")));
    {
        // The inner block releases the lock before the test goes on to further settings.
        mutex_holder h(srv_queue_mutex);
        // Two commands for three registrations: the expired one gets none. The test must stop here
        // if the count is wrong, because the next lines index the queue.
        ASSERT_EQ(srv_queue.size(), 2u);
        EXPECT_NE(s(srv_queue[0]).find("SetPassword><ID>device-1</ID><Password>s3cret</Password></"), std::string::npos);
        EXPECT_NE(s(srv_queue[1]).find("SetPassword><ID>mwi-1</ID><Password>s3cret</Password></"), std::string::npos);
    }
    // The password change also removes the expired row instead of only passing over it.
    EXPECT_FALSE(registrations.has_row(dead));

    EXPECT_TRUE(set_extension_setting(a40, str("vm_indicator"), str("1/2")));
    EXPECT_TRUE(set_extension_setting(a40, str("cfr"), str("41")));
    // The list is complete, so the password change before it has made no message request. Each of
    // the two columns causes exactly one.
    EXPECT_EQ(texts(messaging_requests),
              (std::vector<std::string>{"update_mwi " + a + " 0", "send_extension_status_email " + a + " 0"}));
}

TEST_F(extension_settings_test, other_columns_are_stored_quietly) {
    csta_watcher client(a40), other(a41, 434343);
    EXPECT_TRUE(set_extension_setting(a40, str("first_name"), str("Ada")));
    EXPECT_EQ(s(ext(a40, "first_name")), "Ada");
    EXPECT_TRUE(messaging_requests.empty() && client.events().empty());
    // Nothing to store: no column, no record, no account.
    EXPECT_FALSE(set_extension_setting(a40, str("no_such_column"), str("x")));
    // Without a record id the account has no extensions row to write to, so even a known column is
    // refused and its watcher hears nothing.
    users.set(a41, str("id"), str(), false, false);
    EXPECT_FALSE(set_extension_setting(a41, str("dnd"), str("true")));
    EXPECT_FALSE(set_extension_setting(0, str("dnd"), str("true")));
    EXPECT_TRUE(client.events().empty());
    EXPECT_TRUE(other.events().empty());
}

}  // namespace
