// Service flags: the schedule test, the state a flag answers, the
// quarter-minute job (clock edges, aged access-list rows) and the call that
// toggles a flag.
#include "voice/service_flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calls/incoming_fixture.h"
#include "calls/call_hold.h"
#include "calls/call_objects.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/time.h"
#include "messaging/account_events.h"
#include "config/time_zones.h"
#include "sipserver/access_list.h"
#include "voice/scheduled_jobs.h"
#include "voice/service_handlers.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using link_test::S;

// 2025-03-04 is a Tuesday: weekday word 3.
TEST(service_flag_schedule, ranges_against_local_times) {
    // In minutes of the day, 9:30-11:00 runs from 570 up to but not including 660, so 10:59:59
    // (minute 659) is in and 11:00:00 is out. A time is outside when no range holds it, and a
    // range that cannot be used does not stop the ones after it from counting.
    struct row {
        const char* ranges;
        // Year, month, day, time and weekday number. The weekday counts from 1 for Sunday to 7 for
        // Saturday, and the schedule takes its column from this number, not from the date.
        const char* local;
        bool outside;
    } rows[] = {
        {"9:30-11:00", "2025 03 04 09:29:00 3", true},   // before the start
        {"9:30-11:00", "2025 03 04 09:30:00 3", false},  // start is in
        {"9:30-11:00", "2025 03 04 09:30:59 3", false},  // minute resolution
        {"9:30-11:00", "2025 03 04 10:59:59 3", false},
        {"9:30-11:00", "2025 03 04 11:00:00 3", true},   // end is out
        {"8:00-12:00 13:00-17:30", "2025 03 04 12:59:00 3", true},
        {"8:00-12:00 13:00-17:30", "2025 03 04 17:29:00 3", false},
        {"8:00-12:00 13:00-17:30", "2025 03 04 07:59:00 3", true},
        {"8-17", "2025 03 04 08:00:00 3", false},         // missing minutes are 0
        {"8-17", "2025 03 04 16:59:00 3", false},
        {"8-5PM", "2025 03 04 16:59:00 3", false},        // PM adds 12
        {"8-5PM", "2025 03 04 17:00:00 3", true},
        {"8-5P", "2025 03 04 16:30:00 3", false},         // so does P
        {"12PM-1PM", "2025 03 04 12:00:00 3", false},     // 12 PM stays 12
        {"12PM-1PM", "2025 03 04 13:00:00 3", true},
        {"8AM-9AM", "2025 03 04 08:30:00 3", false},      // AM changes nothing
        {"12AM-1AM", "2025 03 04 00:30:00 3", true},      // 12:00 to 1:00 covers nothing
        {"12AM-1AM", "2025 03 04 12:30:00 3", true},
        {"22:00-6:00", "2025 03 04 23:00:00 3", true},    // across midnight: nothing
        {"22:00-6:00", "2025 03 04 03:00:00 3", true},
        {"-17:00 8:00-", "2025 03 04 10:00:00 3", true},  // without start or end: skipped
        {"25:99- 9-10", "2025 03 04 09:15:00 3", false},
        {"PM", "2025 03 04 12:00:00 3", true},
        {"", "2025 03 04 12:00:00 3", true},              // no ranges
        {"  9-10   11-12  ", "2025 03 04 11:30:00 3", false},
        {"x-y", "2025 03 04 00:00:00 3", true},           // both 0: covers nothing
        {"0-2147483647", "2025 03 04 10:00:00 3", false},  // huge hours do not overflow
        {"99999999999-1", "2025 03 04 00:30:00 3", true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(outside_time_ranges(str(r.local), str(r.ranges)), r.outside) << r.ranges << " at " << r.local;
        // The same through the whole schedule on the Tuesday column.
        EXPECT_EQ(outside_schedule(str(r.local), str(), str(), str(), str(r.ranges), str(), str(), str(), str()),
                  r.outside)
            << r.ranges << " at " << r.local;
    }
}

TEST(service_flag_schedule, weekdays_and_holidays) {
    const str work("8:00-17:00");
    // The time of day lies inside the working hours in every row, so a true can only come from the
    // holiday list or the weekday. Holidays are month/day without a year, separated by blanks, and
    // malformed or impossible entries such as "1/" or "13/45" match nothing.
    struct row {
        const char* local;
        const char* holidays;
        bool outside;
    } rows[] = {
        {"2025 03 04 10:00:00 3", "", false},
        {"2025 03 04 10:00:00 3", "12/25 3/4", true},     // a holiday beats the ranges
        {"2025 03 04 10:00:00 3", "03/04", true},         // compared as integers
        {"2025 12 25 10:00:00 5", "12/25", true},
        {"2025 03 04 10:00:00 3", "13/45 1/ /4 3", false},
        {"2025 03 04 10:00:00 1", "", true},              // Sunday: empty column
        {"2025 03 04 10:00:00 0", "", true},              // no such weekday
        {"2025 03 04 10:00:00 8", "", true},
    };
    for (const row& r : rows)
        EXPECT_EQ(outside_schedule(str(r.local), str(r.holidays), str(), work, work, work, work, work, work),
                  r.outside)
            << r.local << " / " << r.holidays;
    // Indexed by weekday number. The empty names at both ends are for 0 and 8, which have no
    // column.
    const char* names[] = {"", "sun", "mon", "tue", "wed", "thu", "fri", "sat", ""};
    for (int w = 0; w <= 8; w++) EXPECT_EQ(S(weekday_column(w)), names[w]) << w;
}

// The clock behind every timestamp in the flag tests. It stands still until a test moves it, which
// lets them land exactly on a range's edge.
uint64_t wall_ms = 0;
void read_wall(uint64_t& ms) { ms = wall_ms; }

// 2025-03-04 09:29:53 UTC, a Tuesday.
const uint64_t tuesday_092953 = 1741080593000ull;

// Sets up one flag account and two extensions at a fixed time. The rows of the access list and the
// list of blocked networks are two separate stores, so both are emptied.
struct flag_test : incoming_fixture::incoming_test_base {
    // The flag has two numbers that must not be mixed up: srvflag_state and the notifications take
    // the account in flag, while the columns of srvflags are read and written by the row in
    // record.
    int d = 0, flag = 0, record = 0, alice = 0, bob = 0;
    void SetUp() override {
        incoming_fixture::incoming_test_base::SetUp();
        wall_ms = tuesday_092953;
        timestamp::set_wall_clock(read_wall);
        d = add_domain("pbx.example");
        flag = add_account(d, "800", "srvflags");
        record = record_of(flag);
        alice = add_account(d, "41");
        bob = add_account(d, "52");
        messaging_requests.clear();
        accesslist.clear();
        clear_bw_lists();
    }
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        clear_bw_lists();
        incoming_fixture::incoming_test_base::TearDown();
    }
    // Writes the column directly and tells no watcher, so a test can change the state without
    // adding to the notification count.
    void set(const char* column, const char* value) { srvflags.set(record, str(column), str(value), false, false); }
    std::string get(const char* column) { return S(srvflags.get(record, str(column))); }
    // Counts the queued lines for exactly this account. The tests do not empty the queue between
    // steps, so the expected numbers are totals since SetUp.
    int notifications(int account) {
        int n = 0;
        for (const str& line : messaging_requests)
            if (line == str::format("notify_account_watchers %d 0", account)) n++;
        return n;
    }
};

TEST_F(flag_test, state_of_manual_and_clock_flags) {
    set("state", "true");
    EXPECT_EQ(S(srvflag_state(flag)), "true");
    set("state", "");
    // A manual flag answers its stored text as it is, the empty one included.
    EXPECT_EQ(S(srvflag_state(flag)), "");
    // Clock mode ignores the stored state: 09:29 is before the range.
    set("mode", "clock");
    set("tue", "9:30-11:00");
    set("state", "false");
    // A clock flag is "true" outside its hours and "false" inside them. The stored state is set to
    // the opposite before each of these two checks, so the right answer cannot come from it.
    EXPECT_EQ(S(srvflag_state(flag)), "true");
    // Seven seconds after 09:29:53 is exactly the start of the range, which already counts as
    // inside.
    wall_ms += 7000;  // 09:30:00
    set("state", "true");
    EXPECT_EQ(S(srvflag_state(flag)), "false");
    // In the domain's zone: at UTC+1 it is 10:30, still in.
    define_time_zone(str("Test+1"), 3600);
    domains.set(d, str("tz"), str("Test+1"), false, false);
    EXPECT_EQ(S(srvflag_state(flag)), "false");
    // At 10:30 UTC the range would still hold, but in the domain's zone it is 11:30. This step is
    // the one that tells the two zones apart.
    wall_ms += 3600 * 1000;  // 11:30 local
    EXPECT_EQ(S(srvflag_state(flag)), "true");
    // Not a flag: logged, "false".
    facility_log log(LOG_APP, 3);
    EXPECT_EQ(S(srvflag_state(alice)), "false");
    EXPECT_EQ(log.count("Account 41@pbx.example is not a service flag"), 1);
}

TEST_F(flag_test, periodic_check_follows_edges_once) {
    set("mode", "clock");
    set("tue", "9:30-11:00");
    // A second flag without clock mode. Its state differs from what the schedule would answer
    // inside the hours, so a job that touched it would be noticed.
    int manual = add_account(d, "801", "srvflags");
    srvflags.set(record_of(manual), str("state"), str("true"), false, false);
    // 09:29:53: the next quarter is 7 s away; the first run sees "true".
    EXPECT_EQ(srvflag_periodic_check(), 7);
    // The column last keeps the schedule's answer from the previous check, and an edge is a
    // difference between the two. It starts out empty, so the first run is an edge as well.
    EXPECT_EQ(get("last"), "true");
    EXPECT_EQ(get("state"), "true");
    EXPECT_EQ(notifications(flag), 1);
    // A second run in the same state writes and tells nothing.
    EXPECT_EQ(srvflag_periodic_check(), 7);
    EXPECT_EQ(notifications(flag), 1);
    // 09:30:07 is inside: the edge writes last and state, answers 8.
    wall_ms = tuesday_092953 + 14000;
    // The job answers the seconds left until the next quarter of a minute: 7 at second 53 and 8 at
    // second 7.
    EXPECT_EQ(srvflag_periodic_check(), 8);
    EXPECT_EQ(get("last"), "false");
    EXPECT_EQ(get("state"), "false");
    EXPECT_EQ(notifications(flag), 2);
    EXPECT_EQ(srvflag_periodic_check(), 8);
    EXPECT_EQ(notifications(flag), 2);
    // A state set by other means stays until the next edge; an edge that
    // finds the state already right writes last only and tells nobody.
    set("state", "true");
    // The schedule still says "false", as last does, so there is no edge and the state set by hand
    // is left alone.
    EXPECT_EQ(srvflag_periodic_check(), 8);
    EXPECT_EQ(get("state"), "true");
    // 11:00:00 is second 39600 of the day and the starting time is second 34193, so the clock goes
    // 5407 seconds past the start.
    wall_ms = tuesday_092953 + (11 * 3600 - (9 * 3600 + 29 * 60 + 53)) * 1000ull;  // 11:00:00
    // Exactly on a quarter the answer is the full 15 seconds, not 0, so the job is not due again
    // at once.
    EXPECT_EQ(srvflag_periodic_check(), 15);
    EXPECT_EQ(get("last"), "true");
    EXPECT_EQ(notifications(flag), 2);
    // The clock stepping back over the edge is an edge like any other.
    wall_ms = tuesday_092953 + 14000;
    // Back at 09:30:07 the schedule says "false" while last and state are "true". Both are
    // rewritten, and the real change of state brings the third notification.
    srvflag_periodic_check();
    EXPECT_EQ(get("last"), "false");
    EXPECT_EQ(get("state"), "false");
    EXPECT_EQ(notifications(flag), 3);
    // The manual flag is never touched.
    EXPECT_EQ(S(srvflags.get(record_of(manual), str("last"))), "");
    EXPECT_EQ(S(srvflags.get(record_of(manual), str("state"))), "true");
    EXPECT_EQ(notifications(manual), 0);
    // A clock row without its account is skipped.
    int orphan = srvflags.create_row(false);
    srvflags.set(orphan, str("mode"), str("clock"), false, false);
    srvflag_periodic_check();
    EXPECT_EQ(S(srvflags.get(orphan, str("last"))), "");
}

TEST_F(flag_test, aged_access_list_rows) {
    // Makes a blocked address the way the program holds one: a table row and an entry in the list
    // that is_address_allowed consults. The expiry lies age_s seconds in the past, and a negative
    // age leaves it unset.
    auto row_made = [&](const char* adr, int age_s) {
        int r = accesslist.create_row(false);
        accesslist.set(r, str("adr"), str(adr), false, false);
        accesslist.set(r, str("mask"), str("32"), false, false);
        if (age_s >= 0) accesslist.set(r, str("expires"), timestamp(wall_ms - age_s * 1000ull).to_text(), false, false);
        add_to_bw_list(parse_ip_address(str(adr)), 32, bw_black);
        return r;
    };
    int old = row_made("192.0.2.1", 100);
    int keep = row_made("192.0.2.2", -1);  // no expiry
    // The text is no address, yet the row must age out like the others: at 500 seconds it is over
    // the limit of 100 in the first step.
    int junk = row_made("not an address", 500);
    // The old row's expiry is 100 seconds ago. A limit of 100 keeps it and 99 removes it, so a row
    // must be older than the limit. A limit that is empty or no number removes nothing. The
    // deleting step has to come last, because the row does not return.
    struct step {
        const char* setting;
        bool old_there;
    } steps[] = {{"100", true}, {"abc", true}, {"", true}, {"99", false}};
    for (const step& s : steps) {
        set_setting(s_blacklist_expires, str(s.setting), false);
        srvflag_periodic_check();
        EXPECT_EQ(accesslist.has_row(old), s.old_there) << s.setting;
        // Deleting the row must also lift the block: the address is refused for as long as its row
        // exists and allowed as soon as it is gone.
        EXPECT_EQ(is_address_allowed(parse_ip_address(str("192.0.2.1"))), !s.old_there) << s.setting;
    }
    EXPECT_TRUE(accesslist.has_row(keep));
    // A row without an expiry never ages, so its address remains blocked.
    EXPECT_FALSE(is_address_allowed(parse_ip_address(str("192.0.2.2"))));
    EXPECT_FALSE(accesslist.has_row(junk));
}

// If deleting moved the walk on by one row too many, the second of two neighbouring aged rows
// would survive.
TEST_F(flag_test, deletions_during_the_walk_skip_no_row) {
    set_setting(s_blacklist_expires, str("10"), false);
    std::vector<int> rows;
    for (int i = 0; i < 40; i++) {
        int r = accesslist.create_row(false);
        accesslist.set(r, str("adr"), str::format("198.51.100.%d", i), false, false);
        accesslist.set(r, str("mask"), str("32"), false, false);
        // Aged rows next to each other and alone, fresh rows between them.
        bool aged = i % 3 != 1;
        // Against the limit of 10 seconds, 60 is aged and 1 is fresh. Rows 1, 4, 7 and so on are
        // fresh, which leaves row 0 aged on its own and then pairs such as 2 and 3.
        accesslist.set(r, str("expires"), timestamp(wall_ms - (aged ? 60000 : 1000)).to_text(), false, false);
        rows.push_back(r);
    }
    // One run has to remove all 27 aged rows and leave the 13 fresh ones.
    srvflag_periodic_check();
    for (int i = 0; i < 40; i++) EXPECT_EQ(accesslist.has_row(rows[i]), i % 3 == 1) << i;
}

// A call to the flag from the leg of an extension.
struct flag_call_test : flag_test {
    int call = 0, leg = 0;
    // Builds a new call and its leg by hand, each pointing at the other, and starts the flag's
    // handler on it. The old rows are cleared first. Account 0 leaves the leg without an
    // extension, as for a caller the PBX does not know.
    void call_from(int account) {
        legs.clear();
        cobjs.clear();
        call = cobjs.create_row(false);
        cobjs.set(call, str("domain"), dec(d), false, false);
        cobjs.set(call, str("type"), str("srvflag"), false, false);
        cobjs.set(call, str("iu"), dec(flag), false, false);
        leg = leg_create(true, str("5"), str("a@host"), str(), str(), call, false);
        cobjs.set(call, str("leg"), dec(leg), false, false);
        if (account) legs.set(leg, str("ext"), dec(account), false, false);
        // Removes what creating the leg may have queued, so that played() sees only what start()
        // sends.
        sent();
        srvflag(call, 0).start();
    }
    // Gives the sound in the first state command and checks that the call was answered with 200.
    // Reading takes the commands out of the queue, so it can be asked only once per call.
    std::string played() {
        auto states = commands(sent(), "SetDialogState");
        if (states.empty()) return "(none)";
        EXPECT_EQ(states[0]["StateCode"], "200");
        // The link names the call's language and the music directory.
        std::string f = states[0]["PlayFile"];
        // Turns the folder back into the short form the tables use: "audio_en/bi_night_on.wav"
        // becomes "$a/bi_night_on.wav".
        for (auto [from, to] : {std::pair{"audio_en/", "$a/"}, std::pair{"audio_moh/", "$m/"}})
            if (f.rfind(from, 0) == 0) f = to + f.substr(std::string(from).size());
        return f;
    }
    std::string ivr() { return S(cobjs.get(call, str("is"))); }
};

TEST_F(flag_call_test, allowed_callers_toggle_others_hear_why_not) {
    set("allow_ext", "3$ 4$");
    set("sound", "night");
    // The rows build on one flag: an empty state counts as off, so the first call switches it on,
    // and each further allowed call turns it over. With the list above, 41 is let in through "4$",
    // while 52 and a caller without an extension are refused and leave the state alone.
    struct row {
        const char* who;
        const char* state_before;
        const char* state_after;
        const char* ivr;
        const char* prompt;
    } rows[] = {
        {"alice", "", "true", "on", "$a/bi_night_on.wav"},
        {"alice", "true", "false", "off", "$a/bi_night_off.wav"},
        {"alice", "false", "true", "on", "$a/bi_night_on.wav"},
        {"bob", "true", "true", "invalid", "$a/ex_permission.wav"},
        {"none", "true", "true", "invalid", "$a/ex_permission.wav"},
    };
    for (const row& r : rows) {
        set("state", r.state_before);
        int who = std::string(r.who) == "alice" ? alice : std::string(r.who) == "bob" ? bob : 0;
        call_from(who);
        EXPECT_EQ(get("state"), r.state_after) << r.who << " " << r.state_before;
        EXPECT_EQ(ivr(), r.ivr) << r.who;
        EXPECT_EQ(played(), r.prompt) << r.who;
        // A refused call is connected too, since the caller has to hear the prompt that says why.
        EXPECT_EQ(S(cobjs.get(call, str("state"))), "connected");
        EXPECT_EQ(S(cobjs.get(call, str("if"))), "");
    }
    // Nobody may toggle a flag whose list is empty.
    set("allow_ext", "");
    set("state", "true");
    call_from(alice);
    EXPECT_EQ(ivr(), "invalid");
    EXPECT_EQ(get("state"), "true");
}

TEST_F(flag_call_test, clock_flags_change_for_nobody_and_prompts_by_sound) {
    set("allow_ext", "*");
    set("mode", "clock");
    set("state", "false");
    // The clock mode is looked at before the permission: even the caller without an extension
    // hears the clock flag's message and not "ex_permission".
    for (int who : {alice, bob, 0}) {
        cobjs.clear();
        call_from(who);
        EXPECT_EQ(played(), "$a/code_unavailable.wav");
        EXPECT_EQ(get("state"), "false");
        EXPECT_EQ(ivr(), who ? "" : "invalid");
    }
    set("mode", "");
    // The prompt tells the new state, so "false" before the call leads to the "on" prompt. "night"
    // and "service" have prompts of their own; with an empty or other sound a gong is played,
    // bi_gong1 for on and bi_gong2 for off.
    struct row {
        const char* sound;
        const char* state_before;
        const char* prompt;
    } rows[] = {
        {"night", "false", "$a/bi_night_on.wav"},  {"night", "true", "$a/bi_night_off.wav"},
        {"service", "false", "$a/bi_active.wav"},  {"service", "true", "$a/bi_inactive.wav"},
        {"", "false", "$m/bi_gong1.wav"},          {"other", "true", "$m/bi_gong2.wav"},
    };
    for (const row& r : rows) {
        set("sound", r.sound);
        set("state", r.state_before);
        call_from(alice);
        EXPECT_EQ(played(), r.prompt) << r.sound << " " << r.state_before;
    }
}

TEST_F(flag_call_test, keys_are_ignored_and_the_end_of_the_prompt_ends_the_call_busy) {
    set("allow_ext", "41");
    call_from(alice);
    // Takes away the answer and its prompt, so the next check sees only what the key press causes.
    sent();
    srvflag(call, 0).on_dtmf(str("5"));
    EXPECT_TRUE(sent().empty());
    // Called directly here in place of waiting for the prompt to finish. It must send exactly one
    // state command, the 486 that ends the call.
    srvflag(call, 0).hangup_busy();
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["StateCode"], "486");
    EXPECT_EQ(states[0]["StateReason"], "Busy Here");
}

}  // namespace
