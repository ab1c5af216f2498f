// Hunt groups: what the caller gets when the call arrives (black list,
// night service, first stage), the members' answers, failures, hold and
// hang-up, and the stage machine over the member legs and link commands.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "groups/group_handlers.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Fixture for the hunt group handler. SetUp builds group 600 with members 10, 11 and 12, each with
// one registered phone, and turns the base fixture's call into a hunt call on that group. A test
// fills the stage columns, drives the handler through event(), and then checks the messages from
// sent(), the columns of the call object and the rows of the leg table.
class hunt_test : public routing_fixture::routing_test_base {
protected:
    // The base SetUp has to run first, because the domain d and the call used here come from it.
    // The closing sent() throws away whatever the setup itself queued, so a test's first sent()
    // holds just its own messages.
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        group = add_account(d, "600", "hunts");
        hunts.set(record_of(group), str("display"), str("Sales"), false, false);
        for (const char* m : {"10", "11", "12"}) {
            int a = add_account(d, m);
            members[m] = a;
            add_registration(a, ("sip:" + std::string(m) + "@192.0.2.1").c_str(), (std::string("reg-") + m).c_str());
        }
        cobjs.set(call, str("type"), str("hunt"), false, false);
        cobjs.set(call, str("iu"), dec(group), false, false);
        sent();
    }
    void set(const char* column, const char* value) { hunts.set(record_of(group), str(column), str(value), false, false); }
    void stages(const char* st1, const char* st2, const char* st3, const char* st4 = "") {
        set("st1_ext", st1), set("st2_ext", st2), set("st3_ext", st3), set("st4_ext", st4);
    }
    // The member texts of the call's legs that are not ended.
    std::set<std::string> ringing() {
        // Being a set, the result tells which members ring but not how many legs each one has. The
        // caller's own leg is left out because it hangs on the same call reference.
        std::set<std::string> out;
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (l != primary && S(legs.get(l, str("state"))) != "terminated") out.insert(S(legs.get(l, str("party"))));
        return out;
    }
    std::set<std::string> ended() {
        // Unlike ringing(), this does not leave out the caller's leg, so a terminated primary
        // would show up here with its party and fail an exact comparison.
        std::set<std::string> out;
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (S(legs.get(l, str("state"))) == "terminated") out.insert(S(legs.get(l, str("party"))));
        return out;
    }
    // The users of the StartDialog requests.
    static std::set<std::string> started(const std::vector<std::string>& out) {
        std::set<std::string> users;
        // Cuts the user out of the URI by skipping the four characters of "sip:" and stopping at
        // the at sign. For user 10 the sign is at index 6, so 6 - 4 = 2 characters are taken.
        for (auto& s : commands(out, "StartDialog")) users.insert(s["URI"].substr(4, s["URI"].find('@') - 4));
        return users;
    }
    // Expires of the stage timers armed on the caller's leg ("-": none).
    static std::vector<std::string> stage_timers(const std::vector<std::string>& out) {
        // Each entry is the Call-ID, a space and the Expires value in milliseconds, so "5 15000"
        // is a 15 second timer on the caller's leg, whose Call-ID is 5. Timers with another Arg1
        // are skipped.
        std::vector<std::string> t;
        for (auto& s : commands(out, "SetDialogTimeout"))
            if (s["Arg1"] == "next_hunt") t.push_back(s["CallID"] + " " + s["Expires"]);
        return t;
    }
    // Gives the last code of 300 or above sent to the caller, with its reason, or an empty string
    // if the caller was not refused. The test for an empty StateCode must come before std::stoi,
    // which throws on empty text.
    static std::string caller_end(const std::vector<std::string>& out) {
        std::string last;
        for (auto& s : commands(out, "SetDialogState"))
            if (s["CallID"] == "5" && !s["StateCode"].empty() && std::stoi(s["StateCode"]) >= 300)
                last = s["StateCode"] + " " + s["StateReason"];
        return last;
    }
    // Each step gets a hunt object of its own, which is destroyed before event() returns. State
    // therefore passes from one step to the next through the tables alone, and a column check
    // after event() sees what the destructor wrote back.
    void event(const std::function<void(hunt&)>& step) {
        hunt h(call, 0);
        step(h);
    }
    // Returns the first leg with this party whatever its state, or 0 if there is none. Tests use
    // it to give a leg the Call-ID by which the handler will later look it up.
    int member_leg(const char* party) {
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (S(legs.get(l, str("party"))) == party) return l;
        return 0;
    }
    int group = 0;
    std::map<std::string, int> members;
};

TEST_F(hunt_test, noise_then_first_stage_rings_its_members) {
    stages("10 11", "", "");
    set("st1_dur", "15");
    event([](hunt& h) { h.on_new_call(); });
    std::vector<std::string> out = sent();
    auto states = commands(out, "SetDialogState");
    // An assertion rather than an expectation, since states[0] below would be read from an empty
    // vector if nothing had been sent.
    ASSERT_FALSE(states.empty());
    EXPECT_NE(states[0]["PlayFile"].find("noise.wav"), std::string::npos) << states[0]["PlayFile"];
    EXPECT_EQ(started(out), (std::set<std::string>{"10", "11"}));
    EXPECT_EQ(ringing(), (std::set<std::string>{"10", "11"}));
    EXPECT_EQ(stage_timers(out), std::vector<std::string>{"5 15000"});
    EXPECT_EQ(col(call, "is"), "stage1");
    EXPECT_EQ(col(call, "state"), "idle");
}

// Each row starts stage 1 and then fires one stage timer. In "overlap" the change from 10 11 to 11
// 12 ends 10, invites 12 and leaves 11 ringing without a second invitation. In "empty second
// stage" a single timeout passes through stage 2 and lands in stage 3.
TEST_F(hunt_test, stage_changes_over_the_member_legs) {
    struct row {
        const char* name;
        const char* st1;
        const char* st2;
        const char* st3;
        std::set<std::string> ended_after, ringing_after, new_invites;
        const char* state_after;
    } rows[] = {
        {"overlap", "10 11", "11 12", "", {"10"}, {"11", "12"}, {"12"}, "stage2"},
        {"equal", "10 11", "11 10", "", {}, {"10", "11"}, {}, "stage2"},
        {"duplicate member", "10 10", "10", "", {}, {"10"}, {}, "stage2"},
        {"empty second stage", "10", "", "12", {"10"}, {"12"}, {"12"}, "stage3"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one call, so the legs, the stage and the loop counter of the previous row
        // have to go. A terminated leg left behind would be reported by ended() for the next row.
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (l != primary) legs.delete_row(l);
        cobjs.set(call, str("is"), str(), false, false);
        cobjs.set(call, str("loop"), str(), false, false);
        stages(r.st1, r.st2, r.st3);
        set("st2_dur", "20");
        event([](hunt& h) { h.on_new_call(); });
        // Drops the stage 1 invitations, so that new_invites is compared with those of the stage
        // change alone.
        sent();
        event([](hunt& h) { h.on_timeout(str("next_hunt")); });
        std::vector<std::string> out = sent();
        EXPECT_EQ(ended(), r.ended_after);
        EXPECT_EQ(ringing(), r.ringing_after);
        EXPECT_EQ(started(out), r.new_invites);
        EXPECT_EQ(col(call, "is"), r.state_after);
        // The stage that rings arms its own timer.
        EXPECT_FALSE(stage_timers(out).empty());
    }
}

// The text is first normalised and then turned into a timer. Text that is not a plain number, such
// as "abc" or "1e3", becomes 10 seconds. Numbers keep their text but the timer is held between 1
// second and 604800 seconds, which is 7 days, so "-5" and "0" both give 1000. Empty text means no
// timer, and the stage then does not end by itself.
TEST_F(hunt_test, stage_durations) {
    struct row {
        const char* text;
        const char* normalised;
        const char* expires;   // nullptr: no timer
    } rows[] = {{"", "", nullptr},           {"abc", "10", "10000"},      {" 12 ", " 12 ", "12000"},
                {"-5", "-5", "1000"},        {"1e3", "10", "10000"},      {"0", "0", "1000"},
                {"99999999999999999999", "99999999999999999999", "604800000"}};
    stages("10", "", "");
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(S(hunt_stage_duration(str(r.text))), r.normalised);
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (l != primary) legs.delete_row(l);
        // With the stage cleared, on_new_call() begins again at stage 1 and reads the new st1_dur.
        cobjs.set(call, str("is"), str(), false, false);
        set("st1_dur", r.text);
        event([](hunt& h) { h.on_new_call(); });
        std::vector<std::string> t = stage_timers(sent());
        if (r.expires) EXPECT_EQ(t, std::vector<std::string>{std::string("5 ") + r.expires});
        else EXPECT_TRUE(t.empty());
    }
}

TEST_F(hunt_test, final_destination_and_giving_up) {
    // Only the first word of st4_ext counts.
    stages("10", "", "", "203 202");
    // 203 needs a registered phone here, as the check below looks for an invitation sent to it.
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    event([](hunt& h) { h.on_new_call(); });
    sent();
    // Stages 2 and 3 are empty, so this one timeout runs on from stage 1 to the final destination.
    // The hunt then gives the call away: its type changes and iu no longer names the group.
    event([](hunt& h) { h.on_timeout(str("next_hunt")); });
    std::vector<std::string> out = sent();
    EXPECT_EQ(col(call, "type"), "attendant");
    EXPECT_EQ(col(call, "iu"), "");
    EXPECT_EQ(started(out), std::set<std::string>{"203"});

    // No final destination: refused.
    cobjs.set(call, str("type"), str("hunt"), false, false);
    cobjs.set(call, str("iu"), dec(group), false, false);
    // The first half handed the call over, so type and iu are restored, and the stage is set by
    // hand to stage3. The next step from there is the final destination, which is now empty.
    cobjs.set(call, str("is"), str("stage3"), false, false);
    stages("", "", "", "");
    facility_log log(LOG_APP, 6);
    event([](hunt& h) { h.next_stage(); });
    EXPECT_EQ(log.count("Hunt: Last stage, no destination"), 1);
    EXPECT_EQ(caller_end(sent()), "486 Busy Here");
}

TEST_F(hunt_test, every_stage_empty_ends_busy_at_once) {
    stages("", "", "");
    // No timer has to fire: the call runs through all the empty stages within on_new_call() and is
    // refused there.
    event([](hunt& h) { h.on_new_call(); });
    EXPECT_EQ(caller_end(sent()), "486 Busy Here");
}

TEST_F(hunt_test, loop_limit_and_unknown_state) {
    stages("10", "", "");
    set_setting(s_max_loop, str("2"), false);
    // The counter is already 5 with a limit of 2, so next_stage() must refuse the call before it
    // invites member 10.
    cobjs.set(call, str("loop"), str("5"), false, false);
    cobjs.set(call, str("is"), str("stage0"), false, false);
    event([](hunt& h) { h.next_stage(); });
    std::vector<std::string> out = sent();
    EXPECT_EQ(caller_end(out), "482 Loop Detected");
    EXPECT_TRUE(started(out).empty());

    // The limit is raised and the counter cleared so that the loop check cannot hide the check of
    // the stage name. An unknown stage is logged and left as it is.
    set_setting(s_max_loop, str("10"), false);
    cobjs.set(call, str("loop"), str(), false, false);
    cobjs.set(call, str("is"), str("stage9"), false, false);
    facility_log log(LOG_APP, 6);
    event([](hunt& h) { h.next_stage(); });
    EXPECT_EQ(log.count("Hunt: Unknown state stage9"), 1);
    EXPECT_EQ(col(call, "is"), "stage9");
}

// Four members are wanted and one is started: 10 has do not disturb set, 11 forwards its calls,
// and 600 is a hunt group itself, which cannot be a member. The "wants to add" log line counts the
// members before these are dropped, the "started" line after.
TEST_F(hunt_test, members_skipped_when_not_ready) {
    stages("10 11 12 600", "", "");
    set_ext(members["10"], "dnd", "true");
    set_ext(members["11"], "cfa", "203");
    facility_log log(LOG_APP, 7);
    event([](hunt& h) { h.on_new_call(); });
    EXPECT_EQ(started(sent()), std::set<std::string>{"12"});
    EXPECT_EQ(log.count("Hunt Group: Account 600 cannot be included in hunt group in domain pbx.example"), 1);
    EXPECT_EQ(log.count("Hunt group 600 wants to add 4 members"), 1);
    EXPECT_EQ(log.count("Hunt group 600 started 1 calls"), 1);
    // member_ready() takes the account number, not the member text, hence the lookups in members.
    event([&](hunt& h) {
        EXPECT_FALSE(h.member_ready(members["10"]));
        EXPECT_FALSE(h.member_ready(members["11"]));
        EXPECT_TRUE(h.member_ready(members["12"]));
    });
}

TEST_F(hunt_test, black_list_comes_before_night_service) {
    // The caller's number arrives without the country code while the address book entry has +1 in
    // front. The match depends on the handler bringing the caller's number to the +1 form first.
    cobjs.set(call, str("from"), str("<sip:9785550100@pbx.example>;tag=x"), false, false);
    int row = adrbook.create_row(false);
    adrbook.set(row, str("number"), str("+19785550100"), false, false);
    adrbook.set(row, str("domain"), dec(d), false, false);
    adrbook.set(row, str("type"), str("black"), false, false);
    set("flag", "#t");
    set("night", "203");
    stages("10", "", "");
    facility_log log(LOG_APP, 5);
    event([](hunt& h) { h.on_new_call(); });
    std::vector<std::string> out = sent();
    EXPECT_EQ(log.count("Hunt: Caller +19785550100 is on black list, dropping the call"), 1);
    EXPECT_EQ(caller_end(out), "486 Black listed Number");
    EXPECT_TRUE(started(out).empty());
    // The flag "#t" with night destination 203 would have taken this call. An unchanged type shows
    // that the black list was consulted first and ended the matter.
    EXPECT_EQ(col(call, "type"), "hunt");
}

// Flags and night destinations are paired by position. With sf off, "sf #t" and "203" take
// nothing, because the flag that is on stands second and there is no second destination, while
// "203 202" supplies one. An account that is not a service flag, like 10, is logged and counts as
// off, but keeps its position.
TEST_F(hunt_test, night_service_pairs) {
    int flag = add_account(d, "sf", "srvflags");
    srvflags.set(record_of(flag), str("state"), str("false"), false, false);
    struct row {
        const char* flag;
        const char* night;
        bool night_taken;
    } rows[] = {
        {"#t", "203", true},          {"#T", "203", true},           {"sf #t", "203", false},
        {"sf #t", "203 202", true},   {"10 #t", "203 202", true},    {"", "203", false},
        {"#t", "", false},
    };
    stages("10", "", "");
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.flag) + " / " + r.night);
        // A row in which night service took the call has changed its type and iu, so the whole
        // hunt state is rebuilt before each row.
        for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
            if (l != primary) legs.delete_row(l);
        cobjs.set(call, str("type"), str("hunt"), false, false);
        cobjs.set(call, str("iu"), dec(group), false, false);
        cobjs.set(call, str("is"), str(), false, false);
        cobjs.set(call, str("loop"), str(), false, false);
        set("flag", r.flag);
        set("night", r.night);
        // Created inside the loop so that the counts start from zero for each row.
        facility_log log(LOG_APP, 8);
        event([](hunt& h) { h.on_new_call(); });
        sent();
        EXPECT_EQ(log.count("Hunt group: Night service"), r.night_taken ? 1 : 0);
        // The night destination 203 has no phone: its mailbox takes the call.
        EXPECT_EQ(col(call, "type") != "hunt", r.night_taken);
        if (std::string(r.flag) == "10 #t") EXPECT_EQ(log.count("Account 10 is not a Service Flag"), 1);
    }
    // The flag set: its night destination is taken.
    srvflags.set(record_of(flag), str("state"), str("true"), false, false);
    cobjs.set(call, str("type"), str("hunt"), false, false);
    cobjs.set(call, str("iu"), dec(group), false, false);
    set("flag", "sf #t");
    set("night", "203");
    event([](hunt& h) { h.on_new_call(); });
    EXPECT_NE(col(call, "type"), "hunt");
}

TEST_F(hunt_test, answers_ringing_hold_and_hangup) {
    stages("10 11", "", "");
    event([](hunt& h) { h.on_new_call(); });
    int l10 = member_leg("10"), l11 = member_leg("11");
    // The legs get known Call-IDs by hand, since on_connected() is told by Call-ID which leg
    // answered.
    legs.set(l10, str("id"), str("70"), false, false);
    legs.set(l11, str("id"), str("71"), false, false);
    sent();
    bool held = true;
    // Hold is refused as long as no member has answered. The same call returns true further down,
    // once the stage is "connected".
    event([&](hunt& h) { held = h.on_hold(); });
    EXPECT_FALSE(held);
    event([](hunt& h) { h.on_ringing(); });
    EXPECT_EQ(col(call, "state"), "alerting");
    bool first = false, second = true;
    // The first answer wins: 71 is the leg of member 11, so ia becomes the account of 11. The
    // later answer of 70 returns false and must not replace it.
    event([&](hunt& h) { first = h.on_connected(str("71")); });
    facility_log log(LOG_APP, 3);
    event([&](hunt& h) { second = h.on_connected(str("70")); });
    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_EQ(log.count("Hunt: Call 70 already connected"), 1);
    EXPECT_EQ(col(call, "is"), "connected");
    EXPECT_EQ(col(call, "ia"), S(dec(members["11"])));
    event([&](hunt& h) { held = h.on_hold(); });
    EXPECT_TRUE(held);
    // A stage timer after the answer is ignored.
    sent();
    event([](hunt& h) { h.on_timeout(str("next_hunt")); });
    EXPECT_TRUE(started(sent()).empty());
    // A member hanging up while connected ends it all.
    event([](hunt& h) { h.on_hangup(false); });
    EXPECT_EQ(caller_end(sent()), "486 Busy Here");
}

TEST_F(hunt_test, hangup_while_hunting) {
    stages("10 11", "", "");
    event([](hunt& h) { h.on_new_call(); });
    sent();
    // A member's hang-up during hunting leaves the other legs and the caller alone, whereas after
    // an answer the same argument ends the call. With true, the hang-up ends the hunt and all
    // ringing members at once.
    event([](hunt& h) { h.on_hangup(false); });
    EXPECT_EQ(caller_end(sent()), "");
    EXPECT_EQ(ringing().size(), 2u);
    event([](hunt& h) { h.on_hangup(true); });
    EXPECT_EQ(caller_end(sent()), "486 Busy Here");
    EXPECT_TRUE(ringing().empty());
}

// The logged count takes in the caller's leg and the failing leg, whose row still exists at that
// moment. With 10 and 11 ringing it is 3, so the hunt waits. Once the row of 10 is gone it is 2,
// which leaves nobody else ringing, and the next stage starts.
TEST_F(hunt_test, member_failure_moves_on_only_at_the_last_member) {
    stages("10 11", "12", "");
    event([](hunt& h) { h.on_new_call(); });
    int l10 = member_leg("10"), l11 = member_leg("11");
    legs.set(l10, str("id"), str("70"), false, false);
    legs.set(l11, str("id"), str("71"), false, false);
    sent();
    {
        facility_log log(LOG_APP, 6);
        event([](hunt& h) { h.on_member_failure(486, str("70")); });
        EXPECT_EQ(log.count("Hunt member returns error code (3 members)"), 1);
        EXPECT_TRUE(started(sent()).empty());
    }
    // on_member_failure() does not remove the row itself. Without this deletion the second failure
    // would still count 3 members and stage 2 would not start.
    legs.delete_row(l10);   // the dispatcher ends the failed leg
    facility_log log(LOG_APP, 6);
    event([](hunt& h) { h.on_member_failure(486, str("71")); });
    EXPECT_EQ(log.count("Hunt member returns error code (2 members)"), 1);
    EXPECT_EQ(started(sent()), std::set<std::string>{"12"});
    EXPECT_EQ(col(call, "is"), "stage2");
    // An unknown Call-ID changes nothing.
    event([](hunt& h) { h.on_member_failure(486, str("999")); });
    EXPECT_TRUE(started(sent()).empty());
}

// A music row is used if it belongs to the group's domain or names no domain at all. A row of
// another domain, or no choice, falls back to the music of the domain.
TEST_F(hunt_test, hold_music_of_the_group_or_the_domain) {
    int own = mohs.create_row(false);
    mohs.set(own, str("string"), str("file:own.wav"), false, false);
    mohs.set(own, str("domain"), dec(d), false, false);
    int shared = mohs.create_row(false);
    mohs.set(shared, str("string"), str("file:shared.wav"), false, false);
    int foreign = mohs.create_row(false);
    mohs.set(foreign, str("string"), str("file:foreign.wav"), false, false);
    mohs.set(foreign, str("domain"), str("9999"), false, false);
    std::string domain_music = S(get_domain_moh(d));
    struct row {
        int moh;
        std::string music;
    } rows[] = {{own, "file:own.wav"}, {shared, "file:shared.wav"}, {foreign, domain_music}, {0, domain_music}};
    for (const row& r : rows) {
        set("moh", r.moh ? S(dec(r.moh)).c_str() : "");
        std::string music;
        event([&](hunt& h) { music = S(h.hold_music()); });
        EXPECT_EQ(music, r.music) << r.moh;
    }
}

// A handler that does nothing must leave both columns with their stored values, rather than
// blanking those it never touched.
TEST_F(hunt_test, write_back_only_of_changed_columns) {
    cobjs.set(call, str("is"), str("stage1"), false, false);
    cobjs.set(call, str("i1"), str("keep"), false, false);
    { hunt h(call, 0); }
    EXPECT_EQ(col(call, "is"), "stage1");
    EXPECT_EQ(col(call, "i1"), "keep");
    // A call object gone before the handler ends: nothing written, no row made.
    int gone = call;
    {
        hunt h(call, 0);
        // The row is deleted while the hunt object is alive, so its destructor runs at the closing
        // brace with nothing to write to. It has to notice this, or the write would bring the row
        // back.
        cobjs.delete_row(gone);
        h.on_timeout(str("other"));
    }
    EXPECT_FALSE(cobjs.has_row(gone));
}

TEST_F(hunt_test, outside_numbers_cell_phones_and_trunk_failover) {
    int first = incoming_fixture::add_trunk(d, "first", {{"failover", "always"}, {"codecs", "pcmu"}});
    int second = incoming_fixture::add_trunk(d, "second", {{"codecs", "pcmu"}});
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("name"), str("plan"), false, false);
    // The dial plan is attached to the group's account, so the outside legs of the hunt are routed
    // by the group's plan.
    users.set(group, str("dial_plan"), dec(plan), false, false);
    // Both entries match every number, so the preference alone decides: the first trunk is tried
    // before the second.
    for (auto [pref, trunk] : {std::pair{"1", first}, std::pair{"2", second}}) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), dec(plan), false, false);
        dial_plan_entry.set(e, str("preference"), str(pref), false, false);
        dial_plan_entry.set(e, str("trunk"), dec(trunk), false, false);
        dial_plan_entry.set(e, str("pattern"), str("*"), false, false);
    }
    // 11 is rung on its phone and, by cell_hunt, on its cell phone.
    set_ext(members["11"], "cell_hunt", "true");
    int cell = cells.create_row(false);
    cells.set(cell, str("user"), dec(members["11"]), false, false);
    cells.set(cell, str("number"), str("9785550111"), false, false);
    stages("11 9785550100", "", "");
    event([](hunt& h) { h.on_new_call(); });
    sent();
    int outside = 0, cell_leg = 0;
    for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false)) {
        // Legs without a trunk are the registered phones. This is what separates the two legs of
        // member 11, as its desk phone and its cell phone both carry the party "11".
        if (l == primary || legs.get(l, str("trunk")).empty()) continue;
        if (S(legs.get(l, str("party"))) == "9785550100") outside = l;
        if (S(legs.get(l, str("party"))) == "11") cell_leg = l;
    }
    ASSERT_NE(outside, 0);
    ASSERT_NE(cell_leg, 0);
    // A plain outside number belongs to no account and has an empty ext. The cell phone leg keeps
    // the account of 11, so that an answer there can be credited to the member.
    EXPECT_EQ(S(legs.get(outside, str("ext"))), "");
    EXPECT_EQ(S(legs.get(cell_leg, str("ext"))), S(dec(members["11"])));
    EXPECT_EQ(S(legs.get(outside, str("trunk"))), S(dec(first)));
    // The first trunk fails the cell phone: dialled again on the next
    // entry, keeping the member's ext and party.
    legs.set(cell_leg, str("id"), str("80"), false, false);
    // The leg is marked as dialled with preference 1, so the retry after the 503 goes on to the
    // entry with preference 2 and its trunk.
    legs.set(cell_leg, str("prio"), str("1"), false, false);
    event([](hunt& h) { h.on_member_failure(503, str("80")); });
    int again = 0;
    for (int l : legs.select(str("ref"), dec(call), INT_MAX, 0, false))
        if (S(legs.get(l, str("trunk"))) == S(dec(second))) again = l;
    ASSERT_NE(again, 0);
    EXPECT_EQ(S(legs.get(again, str("ext"))), S(dec(members["11"])));
    EXPECT_EQ(S(legs.get(again, str("party"))), "11");
}

}  // namespace
