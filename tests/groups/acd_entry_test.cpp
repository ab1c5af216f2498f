// The queue handler: what it loads and writes back, its common operations
// and the entry of a call into an agent group (black list, connection
// state, priority, the destinations that take the call away, and the
// queued call's timers, music and welcome prompt).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../messaging/messaging_notes.h"
#include "../common/loopback_collector.h"
#include "config/lookup.h"
#include "groups/agent_groups.h"
#include "groups/group_handlers.h"
#include "calls/call_ivr.h"
#include "config/phone_number.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::B;
using link_test::S;

// Runs the queue handler acd on one call row and checks the columns of that row, the commands sent
// and the log. A handler lives for one event: its constructor loads fields from the row, a method
// works on them, and its destructor writes changed ones back, so the tests end its scope before
// they read columns. SetUp creates queue 300, hands the call to it and calls sent() to throw away
// the commands of that step. After that, queue() changes a setting of the queue and enter() runs
// the entry of the call.
class acd_entry_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        q = add_account(d, "300", "acds");
        row = record_of(q);
        cobj_set_ivr(call, q, str("acd"));
        sent();
    }
    void queue(const char* column, const char* value) { acds.set(row, str(column), str(value), false, false); }
    // The handler is a temporary that dies at the semicolon, so its write-back is done when
    // enter() returns.
    void enter() { acd(call, 0).on_new_call(); }
    int q = 0, row = 0;
};

// --- the handler's life for one event -----------------------------------------

TEST_F(acd_entry_test, leg_zero_is_the_primary_leg_and_the_fields_are_loaded) {
    cobjs.set(call, str("is"), str("waiting"), false, false);
    cobjs.set(call, str("i1"), str("2 3"), false, false);
    cobjs.set(call, str("i3"), str("17"), false, false);
    cobjs.set(call, str("i4"), str("007"), false, false);
    // Leg 0 stands for the primary leg, whose dialog is 5 here. The text "007" is loaded as the
    // number 7.
    acd h(call, 0);
    EXPECT_EQ(h.leg, primary);
    EXPECT_EQ(S(h.dialog_id), "5");
    EXPECT_EQ(h.queue, q);
    EXPECT_EQ(h.domain, d);
    EXPECT_EQ(S(h.is), "waiting");
    EXPECT_EQ(S(h.i1), "2 3");
    EXPECT_EQ(S(h.i3), "17");
    EXPECT_EQ(h.i4, 7);
}

// Each handler gets a scope of its own, because the write-back happens in the destructor. Fields
// are compared with what was loaded, i4 as a number: setting 12 where 7 was loaded writes the text
// "12".
TEST_F(acd_entry_test, write_back_touches_only_the_changed_columns) {
    cobjs.set(call, str("i4"), str("007"), false, false);
    cobjs.set(call, str("i2"), str("old"), false, false);
    {
        acd h(call, 0);
        h.is = str("waiting");
        h.i1 = str("1 4");
        // Someone else writes i2 while the handler lives: the handler did
        // not change it, so the other value stays.
        cobjs.set(call, str("i2"), str("other"), false, false);
    }
    EXPECT_EQ(col(call, "is"), "waiting");
    EXPECT_EQ(col(call, "i1"), "1 4");
    EXPECT_EQ(col(call, "i2"), "other");
    // 7 kept from "007" is no change.
    EXPECT_EQ(col(call, "i4"), "007");
    {
        acd h(call, 0);
        h.i4 = 12;
    }
    EXPECT_EQ(col(call, "i4"), "12");
}

// Two cases in which the destructor must leave the row alone: the row was deleted while the
// handler lived, and must not come back, or cobj was set to 0, which tells the handler that the
// call is no longer its own.
TEST_F(acd_entry_test, nothing_is_written_for_a_removed_row_or_after_a_hand_over) {
    {
        acd h(call, 0);
        h.is = str("waiting");
        cobjs.delete_row(call);
    }
    EXPECT_FALSE(cobjs.has_row(call));
    int other = cobjs.create_row(false);
    cobjs.set(other, str("iu"), dec(q), false, false);
    {
        acd h(other, 0);
        h.is = str("ringing");
        h.cobj = 0;
    }
    EXPECT_EQ(col(other, "is"), "");
}

TEST_F(acd_entry_test, waiting_states_share_their_segment) {
    // The row starts at dw with a marker in ss, so that a rewrite of ss would show. Going to
    // waiting, next and waiting again keeps both dw and 1000.5.
    cobjs.set(call, str("st"), str("dw"), false, false);
    cobjs.set(call, str("ss"), str("1000.5"), false, false);
    {
        acd h(call, 0);
        h.is = str("init");
        h.set_state(str("waiting"));
        h.set_state(str("next"));
        h.set_state(str("waiting"));
        EXPECT_EQ(S(h.is), "waiting");
    }
    EXPECT_EQ(col(call, "ss"), "1000.5");
    EXPECT_EQ(col(call, "st"), "dw");
    {
        acd h(call, 0);
        // ringing changes dw to dr, and with that change ss gets a new value.
        h.set_state(str("ringing"));
    }
    EXPECT_EQ(col(call, "st"), "dr");
    EXPECT_NE(col(call, "ss"), "1000.5");
    EXPECT_EQ(col(call, "is"), "ringing");
    {
        acd h(call, 0);
        h.set_state(str("connected"));
    }
    EXPECT_EQ(col(call, "st"), "dt");
}

// An empty destination does nothing: the handler keeps the call and "rw" is not stored. With 202
// the call goes over and cobj becomes 0, which keeps the destructor from writing the queue's
// fields over those of the new type.
TEST_F(acd_entry_test, redirect_hands_the_call_on_with_its_end_reason) {
    {
        acd h(call, 0);
        h.redirect(str(), str("rw"));
        EXPECT_EQ(h.cobj, call);
    }
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_EQ(col(call, "tr"), "");
    cobjs.set(call, str("st"), str("dw"), false, false);
    {
        acd h(call, 0);
        h.is = str("waiting");
        h.redirect(str("202"), str("rw"));
        EXPECT_EQ(h.cobj, 0);
    }
    EXPECT_EQ(col(call, "tr"), "rw");
    EXPECT_NE(col(call, "type"), "acd");
    EXPECT_EQ(col(call, "iu"), S(dec(a202)));
    // The new type's state is not overwritten by the queue's.
    EXPECT_NE(col(call, "is"), "waiting");
}

// A music row counts when its domain is the queue's or is empty. The row of another domain, the
// unknown id 99 and an empty setting fall back to the music of the domain.
TEST_F(acd_entry_test, music_comes_from_the_queue_row_of_its_domain_only) {
    int other_domain = add_domain("other.example");
    int mine = mohs.create_row(false);
    mohs.set(mine, str("string"), str("file:mine.wav"), false, false);
    mohs.set(mine, str("domain"), dec(d), false, false);
    int shared = mohs.create_row(false);
    mohs.set(shared, str("string"), str("file:shared.wav"), false, false);
    int foreign = mohs.create_row(false);
    mohs.set(foreign, str("string"), str("file:foreign.wav"), false, false);
    mohs.set(foreign, str("domain"), dec(other_domain), false, false);
    str domain_music = get_domain_moh(d);
    struct {
        int moh;
        std::string expected;
    } cases[] = {{mine, "file:mine.wav"}, {shared, "file:shared.wav"}, {foreign, S(domain_music)}, {99, S(domain_music)},
                 {0, S(domain_music)}};
    for (auto& c : cases) {
        // An id of 0 stands for an empty setting. The string behind c_str() is a temporary that
        // lives until queue() has returned.
        queue("moh", c.moh ? S(dec(c.moh)).c_str() : "");
        EXPECT_EQ(S(acd(call, 0).music_source()), c.expected) << c.moh;
    }
    // If the domain's own music were the foreign file, the foreign case above would pass even with
    // the wrong row in use.
    EXPECT_NE(S(domain_music), "file:foreign.wav");
}

// Both calls send a command, in order; the second does not replace the first. The prompt played
// once has PlayAlert set and the looped one has not, so PlayAlert and PlayLoop are opposites here.
TEST_F(acd_entry_test, play_answers_the_leg_once_or_looped) {
    {
        acd h(call, 0);
        h.play(str("$m/one.wav"), false);
        h.play(str("$m/two.wav"), true);
    }
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["CallID"], "5");
    EXPECT_NE(states[0]["PlayFile"].find("one.wav"), std::string::npos);
    EXPECT_EQ(states[0]["PlayLoop"], "false");
    EXPECT_EQ(states[0]["PlayAlert"], "true");
    EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
    EXPECT_EQ(states[0]["StateCode"], "200");
    EXPECT_EQ(states[0]["StateReason"], "Ok");
    EXPECT_EQ(states[1]["PlayLoop"], "true");
    EXPECT_EQ(states[1]["PlayAlert"], "false");
}

// --- entry into the queue -----------------------------------------------------

TEST_F(acd_entry_test, a_black_listed_caller_is_dropped) {
    // The type "black" makes this address book row a black-list entry. It carries the queue's
    // domain and the caller's number, 201.
    int entry = adrbook.create_row(false);
    adrbook.set(entry, str("domain"), dec(d), false, false);
    adrbook.set(entry, str("number"), str("201"), false, false);
    adrbook.set(entry, str("type"), str("black"), false, false);
    queue("wavfile0", "$m/welcome.wav");
    facility_log log(LOG_APP, 5);
    enter();
    EXPECT_EQ(log.count("ACD: Caller 201 is on black list, dropping the call"), 1);
    EXPECT_EQ(count_notes("send_domain_blacklist_email " + std::to_string(call) + " 201 " + std::to_string(d)), 1);
    auto out = sent();
    bool refused = false;
    // The refusal need not be the sole state command, so the loop looks for one that has both the
    // code 486 and the reason.
    for (auto& s : commands(out, "SetDialogState"))
        if (s["StateCode"] == "486" && s["StateReason"] == "Black listed Number") refused = true;
    EXPECT_TRUE(refused);
    EXPECT_TRUE(commands(out, "SetMohFile").empty());
    // The call is dropped before it is queued: no music is set up and init is not stored, although
    // a welcome prompt is configured.
    EXPECT_NE(col(call, "is"), "init");
}

TEST_F(acd_entry_test, contyp_decides_when_the_call_counts_as_connected) {
    // Empty, "always" and "ivr" connect the call on entry, "ivr" with or without a welcome prompt.
    // "pickup" and "never" leave it at idle.
    struct {
        const char* contyp;
        const char* welcome;
        const char* state;
    } cases[] = {{"", "", "connected"},
                 {"always", "", "connected"},
                 {"ivr", "$m/welcome.wav", "connected"},
                 {"ivr", "", "connected"},
                 {"pickup", "$m/welcome.wav", "idle"},
                 {"never", "", "idle"}};
    for (auto& c : cases) {
        // The same call enters again in each round, so its state goes back to alerting first.
        // Otherwise a "connected" left from the round before could hide a failure.
        cobjs.set(call, str("state"), str("alerting"), false, false);
        cobjs.set(call, str("is"), str(), false, false);
        queue("contyp", c.contyp);
        queue("wavfile0", c.welcome);
        enter();
        EXPECT_EQ(col(call, "state"), c.state) << c.contyp << " / " << c.welcome;
    }
}

TEST_F(acd_entry_test, prio_gives_the_call_a_priority_of_at_least_one) {
    // Values below 1 and text that is no number become 1, while 7 stays 7. The log is made anew in
    // each round, so a count of 1 belongs to that round's value.
    struct {
        const char* prio;
        const char* priority;
    } cases[] = {{"", "1"}, {"0", "1"}, {"-3", "1"}, {"7", "7"}, {"abc", "1"}};
    for (auto& c : cases) {
        queue("prio", c.prio);
        facility_log log(LOG_APP, 6);
        enter();
        EXPECT_EQ(col(call, "priority"), c.priority) << c.prio;
        EXPECT_EQ(log.count(std::string("ACD: Set priority to ") + c.priority), 1) << c.prio;
    }
}

// Adds what the routing decisions look at: primary agent 210, escalation agent 211, service flag
// 500, and account 600, which is neither a flag nor an extension. The welcome prompt makes a call
// that stays in the queue stop at init; without one it would go straight on to next.
class acd_destination_test : public acd_entry_test {
protected:
    void SetUp() override {
        acd_entry_test::SetUp();
        agent = add_account(d, "210");
        esc = add_account(d, "211");
        flag = add_account(d, "500", "srvflags");
        add_account(d, "600", "hunts");
        queue("agents", "210");
        queue("escagents", "211");
        queue("wavfile0", "$m/welcome.wav");
    }
    void flag_state(const char* s) { srvflags.set(record_of(flag), str("state"), str(s), false, false); }
    int agent = 0, esc = 0, flag = 0;
};

TEST_F(acd_destination_test, the_first_destination_that_applies_takes_the_call) {
    // The first destination that applies wins. In "primary out" 210 is logged out and 211 is not,
    // so 202 takes the call; in "all out" the primary destination is empty, so the search goes on
    // to 203. The words of flag and night pair up by position: with "600 500" and "202 203", 600
    // is no flag and is skipped together with 202, then 500 is on and sends the call to 203.
    struct {
        const char* name;
        // Settings for the case; those not named are empty. Words with # in flag need no flag
        // account: #t or #T applies at any time, #l when the primary agents are logged out, #e
        // when the escalation agents are logged out too, and #r when no agent is registered.
        std::map<std::string, std::string> columns;
        bool agent_dnd, esc_dnd, registered;
        const char* flag;
        const char* line;      // logged at level 8 or lower
        const char* routed;    // the account that got the call, empty: queued
    } cases[] = {
        {"primary out", {{"primary_logged_out", "202"}, {"all_logged_out", "203"}}, true, false, true, "false",
         "ACD: primary agents are logged out. Send calls to 202", "202"},
        {"primary in", {{"primary_logged_out", "202"}}, false, true, true, "false", "", ""},
        {"all out", {{"primary_logged_out", ""}, {"all_logged_out", "203"}}, true, true, true, "false",
         "ACD: All agents are logged out. Send calls to 203", "203"},
        {"unregistered", {{"all_unregistered", "202"}}, false, false, false, "false",
         "ACD: All agents are unregistered. Send calls to 202", "202"},
        {"registered", {{"all_unregistered", "202"}}, false, false, true, "false", "", ""},
        {"flag on", {{"flag", "500"}, {"night", "203"}}, false, false, true, "true",
         "ACD: Night service is active. Send calls to 203", "203"},
        {"flag off", {{"flag", "500"}, {"night", "203"}}, false, false, true, "false", "", ""},
        {"#T", {{"flag", "#T"}, {"night", "202"}}, false, false, true, "false",
         "ACD: Night service always is set. Send calls to 202", "202"},
        {"#l #t agents in", {{"flag", "#l #t"}, {"night", "202"}}, false, false, true, "false", "", ""},
        {"#l #t agents out", {{"flag", "#l #t"}, {"night", "202"}}, true, false, true, "false",
         "ACD: primary agents are logged out. Send calls to 202", "202"},
        {"#e", {{"flag", "#e"}, {"night", "203"}}, true, true, true, "false",
         "ACD: All agents are logged out. Send calls to 203", "203"},
        {"#r", {{"flag", "#r"}, {"night", "203"}}, false, false, false, "false",
         "ACD: All agents are unregistered. Send calls to 203", "203"},
        {"not a flag", {{"flag", "600 500"}, {"night", "202 203"}}, false, false, true, "true",
         "ACD: Night service is active. Send calls to 203", "203"},
    };
    // The cases share one call and one queue row. A call that was taken away has lost its type and
    // account, so each round sets these back and clears the five settings, the registrations and
    // the pending commands before it enters again.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* column : {"primary_logged_out", "all_logged_out", "all_unregistered", "flag", "night"})
            queue(column, "");
        for (auto& [k, v] : c.columns) queue(k.c_str(), v.c_str());
        // Each case posts to a collector of its own.
        loopback_collector collector;
        queue("soap_welcome", collector.url("/acd").c_str());
        set_ext(agent, "dnd", c.agent_dnd ? "true" : "false");
        set_ext(esc, "dnd", c.esc_dnd ? "true" : "false");
        registrations.clear();
        // Agent 211 alone is registered. That is enough to stop the all_unregistered destination,
        // although 210 has no registration.
        if (c.registered) add_registration(esc, "sip:211@192.0.2.11", "reg-211");
        flag_state(c.flag);
        cobjs.set(call, str("type"), str("acd"), false, false);
        cobjs.set(call, str("iu"), dec(q), false, false);
        cobjs.set(call, str("is"), str(), false, false);
        // A marker: a redirect with a reason would overwrite it, as "rw" does in the redirect
        // test, and these destinations must leave it as it is.
        cobjs.set(call, str("tr"), str("kept"), false, false);
        sent();
        facility_log log(LOG_APP, 8);
        enter();
        if (*c.routed) {
            EXPECT_EQ(log.count(c.line), 1);
            // Expected once for each call that is taken away, also in cases such as "primary out"
            // that set no flag.
            EXPECT_EQ(log.count("ACD: Night service"), 1);
            // The extension has no registration: its attendant goes on to
            // the mailbox; either way the queue let the call go.
            EXPECT_NE(col(call, "type"), "acd");
            EXPECT_EQ(col(call, "iu"), S(dec(find_user(d, str(c.routed), false))));
            EXPECT_EQ(col(call, "tr"), "kept");
            // One notification, after the routing, with Reason "redirected".
            std::string post = collector.receive_request();
            EXPECT_NE(post.find("<Reason>redirected</Reason>"), std::string::npos) << post;
            EXPECT_FALSE(collector.connection_within(300)) << "more than one post";
            // The decision comes before the prompt, so a call that goes elsewhere must not hear
            // the queue's welcome first.
            for (auto& st : commands(sent(), "SetDialogState"))
                EXPECT_EQ(st["PlayFile"].find("welcome.wav"), std::string::npos);
        } else {
            EXPECT_EQ(col(call, "type"), "acd");
            EXPECT_EQ(col(call, "is"), "init");
            EXPECT_EQ(count_containing(log, "Send calls to"), 0);
        }
    }
}

TEST_F(acd_destination_test, only_night_destinations_are_normalised_and_short_lists_end_the_search) {
    std::string global = S(normalize_phone_number(d, str("555-1234")));
    // If the number were already in its normalised form, the checks below could not tell whether
    // it had been normalised.
    ASSERT_NE(global, "555-1234");
    queue("flag", "#t");
    queue("night", "555-1234");
    facility_log log(LOG_APP, 8);
    enter();
    EXPECT_EQ(log.count("ACD: Night service always is set. Send calls to " + global), 1);
    EXPECT_NE(col(call, "type"), "acd");

    // A logged-out destination is used as written: a number nobody has.
    cobjs.set(call, str("type"), str("acd"), false, false);
    cobjs.set(call, str("iu"), dec(q), false, false);
    // There are two flag words but no night destination, so even #t, which applies at any time,
    // has nowhere to send the call, and primary_logged_out takes it instead.
    queue("flag", "#t #t");
    queue("night", "");
    queue("primary_logged_out", "555-1234");
    set_ext(agent, "dnd", "true");
    // A log of its own, so that the count covers the second entry alone.
    facility_log log2(LOG_APP, 8);
    enter();
    EXPECT_EQ(log2.count("ACD: primary agents are logged out. Send calls to 555-1234"), 1);
}

TEST_F(acd_destination_test, a_flag_word_that_is_no_service_flag_is_logged_and_skipped) {
    // 600 exists but is an account of another kind, and there is no account "nobody"; both give
    // the same log line. Their destinations 202 and 203 are skipped with them, so the call is
    // queued.
    queue("flag", "600 nobody");
    queue("night", "202 203");
    facility_log log(LOG_APP, 3);
    enter();
    EXPECT_EQ(log.count("ACD: Account 600 is not a Service Flag"), 1);
    EXPECT_EQ(log.count("ACD: Account nobody is not a Service Flag"), 1);
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_EQ(col(call, "is"), "init");
}

TEST_F(acd_destination_test, agents_that_are_no_extension_are_logged_and_passed) {
    queue("agents", "600 ghost 210");
    queue("primary_logged_out", "202");
    set_ext(agent, "dnd", "true");
    facility_log log(LOG_APP, 5);
    {
        acd h(call, 0);
        // The argument adds the escalation agents to the primary ones. 210 has dnd set, and 600
        // and ghost do not count as agents, so the primary list is logged out. With 211 added it
        // is not.
        EXPECT_TRUE(h.all_agents_logged_out(false));
        EXPECT_FALSE(h.all_agents_logged_out(true));
        EXPECT_TRUE(h.all_agents_unregistered(true));
        // The handler was made before this registration and still sees it, so the answer comes
        // from the current registrations and not from what the constructor loaded.
        add_registration(agent, "sip:210@192.0.2.10", "reg-210");
        EXPECT_FALSE(h.all_agents_unregistered(false));
    }
    // At least once and not exactly once, because several of the calls above go through the list
    // that holds these two names.
    EXPECT_GE(log.count("Account 600 is not an extension"), 1);
    EXPECT_GE(log.count("Account ghost is not an extension"), 1);
    queue("agents", "");
    queue("escagents", "");
    // With no agents at all, both questions are answered with yes.
    EXPECT_TRUE(acd(call, 0).all_agents_logged_out(true));
    EXPECT_TRUE(acd(call, 0).all_agents_unregistered(true));
}

TEST_F(acd_entry_test, a_queued_call_without_welcome_is_answered_and_moves_on_at_once) {
    loopback_collector collector;
    queue("soap_welcome", collector.url("/acd").c_str());
    // A wait time of 0 is raised to one second, the 1000 ms checked below. It does not switch the
    // timer off; an empty setting does that.
    queue("wait_time", "0");
    // Old values in both columns, so that the checks at the end show that the entry clears them.
    cobjs.set(call, str("i1"), str("3 4"), false, false);
    cobjs.set(call, str("i2"), str("$a/x.wav"), false, false);
    facility_log log(LOG_APP, 7);
    enter();
    auto out = sent();
    auto states = commands(out, "SetDialogState");
    ASSERT_FALSE(states.empty());
    // The call is answered with 200 even though there is no file to play.
    EXPECT_EQ(states.back()["StateCode"], "200");
    EXPECT_EQ(states.back()["PlayFile"], "");
    EXPECT_EQ(states.back()["PlayLoop"], "false");
    auto timers = commands(out, "SetDialogTimeout");
    ASSERT_FALSE(timers.empty());
    EXPECT_EQ(timers[0]["Arg1"], "wait");
    EXPECT_EQ(timers[0]["Expires"], "1000");
    EXPECT_FALSE(commands(out, "ClearDialogTimeout").empty());
    // The end of the (empty) welcome is taken at once: the caller enters
    // the line (music, the first announcement gap) and, first in line with
    // no agent, waits for the next stage.
    EXPECT_EQ(log.count("ACD: Entering queue 300"), 1);
    ASSERT_GE(timers.size(), 2u);
    EXPECT_EQ(timers[1]["Arg1"], "mute");
    EXPECT_EQ(col(call, "is"), "next");
    std::string post = collector.receive_request();
    // The post names the state waiting, while the row has already gone on to next.
    EXPECT_NE(post.find("<State>waiting</State>"), std::string::npos) << post;
    EXPECT_EQ(col(call, "st"), "dw");
    EXPECT_FALSE(col(call, "ss").empty());
    EXPECT_EQ(col(call, "i1"), "");
    EXPECT_EQ(col(call, "i2"), "");
}

TEST_F(acd_entry_test, wait_time_is_read_saturating_and_bounded) {
    // Seconds become milliseconds between 1000 and 604800000, which is seven days: 30 gives 30000,
    // -1 and "abc" give the lower end and 99999999 the upper one. The product 99999999 * 1000 does
    // not fit 32 bits, so a plain int multiplication before the bound would overflow. An empty
    // setting starts no wait timer.
    struct {
        const char* wait;
        const char* expires;
    } cases[] = {{"30", "30000"}, {"-1", "1000"}, {"99999999", "604800000"}, {"abc", "1000"}, {"", nullptr}};
    for (auto& c : cases) {
        queue("wait_time", c.wait);
        enter();
        std::vector<std::map<std::string, std::string>> timers;
        // The entry can start other timers as well, such as mute, so those whose Arg1 is wait are
        // picked out.
        for (auto& t : commands(sent(), "SetDialogTimeout"))
            if (t["Arg1"] == "wait") timers.push_back(t);
        if (!c.expires) {
            EXPECT_TRUE(timers.empty()) << c.wait;
            continue;
        }
        ASSERT_EQ(timers.size(), 1u) << c.wait;
        EXPECT_EQ(timers[0]["Expires"], c.expires) << c.wait;
    }
}

TEST_F(acd_entry_test, a_welcome_prompt_plays_once_over_the_queue_music) {
    int m = mohs.create_row(false);
    // This row gets no domain, so it is a shared one and the queue may use it.
    mohs.set(m, str("string"), str("file:queue.wav"), false, false);
    queue("moh", S(dec(m)).c_str());
    queue("wavfile0", "$m/welcome.wav");
    // With pickup the call stays at idle while the prompt plays, as checked below.
    queue("contyp", "pickup");
    facility_log log(LOG_APP, 7);
    enter();
    auto out = sent();
    auto moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 1u);
    EXPECT_NE(moh[0]["MOHFile"].find("queue.wav"), std::string::npos) << moh[0]["MOHFile"];
    EXPECT_EQ(moh[0]["MOHDestination"], "8192");
    EXPECT_EQ(moh[0]["MOHDelta"], "-128");
    auto states = commands(out, "SetDialogState");
    int welcomes = 0;
    for (auto& s : states)
        if (s["PlayFile"].find("welcome.wav") != std::string::npos) {
            welcomes++;
            EXPECT_EQ(s["PlayLoop"], "false");
            EXPECT_EQ(s["PlayAlert"], "true");
        }
    EXPECT_EQ(welcomes, 1);
    EXPECT_EQ(col(call, "is"), "init");
    EXPECT_EQ(col(call, "state"), "idle");
    // The handler stays at init until the prompt has ended. Without a prompt that end is taken
    // during the entry itself, so a line about it here would mean that the welcome was skipped.
    EXPECT_EQ(count_containing(log, "acd end of playback"), 0);
}

TEST_F(acd_entry_test, the_address_book_entry_and_client_matter_code_of_the_caller) {
    cobjs.set(call, str("from"), str("<sip:9785550100@pbx.example;user=phone>;tag=x"), false, false);
    queue("wavfile0", "$m/welcome.wav");
    queue("add_adr", "3");
    queue("add_cmc", "A4");
    enter();
    // The entry made for the caller is expected to be the first row of the address book. The
    // assertion below ends the test if there is none, since the later checks need its id.
    int entry = adrbook.first_row_id();
    ASSERT_GT(entry, 0);
    EXPECT_EQ(S(adrbook.get(entry, str("domain"))), S(dec(d)));
    EXPECT_EQ(col(call, "i4"), S(dec(entry)));
    EXPECT_EQ(col(call, "cmc"), "0001");
    EXPECT_EQ(S(adrbook.get(entry, str("cmc"))), "0001");
    // The entry's code is the call's code next time.
    cobjs.set(call, str("cmc"), str(), false, false);
    enter();
    EXPECT_EQ(col(call, "cmc"), "0001");
    // Without add_adr no entry is kept.
    queue("add_adr", "");
    enter();
    // The entry id of the round before has to be replaced, and the number 0 is written as the text
    // "0", not as an empty one.
    EXPECT_EQ(col(call, "i4"), "0");
}

TEST_F(acd_entry_test, a_queue_without_settings_row_queues_the_call) {
    // Points the account at a settings row that does not exist. The settings then act as empty
    // ones: no welcome prompt, and priority 1 as for an empty prio.
    users.set(q, str("id"), str("999"), false, false);
    enter();
    // Queued, and with no agent to ring first in line.
    EXPECT_EQ(col(call, "is"), "next");
    EXPECT_EQ(col(call, "priority"), "1");
}

TEST_F(acd_entry_test, routing_to_the_queue_account_enters_the_queue) {
    // SetUp has already given the call to the queue. That is undone here, so that the checks below
    // are met by the routing and not by the set-up.
    cobjs.set(call, str("type"), str(), false, false);
    cobjs.set(call, str("iu"), str(), false, false);
    // The welcome prompt keeps the call at init; without it the entry would run on to next.
    queue("wavfile0", "$m/welcome.wav");
    route(a201, "sip:300@pbx.example");
    EXPECT_EQ(col(call, "type"), "acd");
    EXPECT_EQ(col(call, "iu"), S(dec(q)));
    EXPECT_EQ(col(call, "is"), "init");
}

}  // namespace
