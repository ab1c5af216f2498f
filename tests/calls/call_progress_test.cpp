// Responses of destination legs: ring-back, the first answer connecting the
// call, the confirmation key, automatic recording and failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_progress.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"
#include "routing_fixture.h"
#include "config/recording_paths.h"

using namespace routing_fixture;
using incoming_fixture::element_names;

namespace {

// Milliseconds since the epoch that the code under test reads as the wall clock. A leg answered at
// this value gets connect "1700000000.123", seconds with the milliseconds as fraction. It is a
// global, so a test that moves it has to move it back.
uint64_t wall_ms = 1700000000123ull;
void read_wall(uint64_t& ms) { ms = wall_ms; }

// Drives cobj_on_dialog_response for one call object whose caller leg, primary, has the link id
// "5". The tests add destination legs, feed in responses, and compare the messages sent with the
// leg columns afterwards.
class progress_test : public routing_test_base {
protected:
    // The base class has to run first, because call, primary and a201 are used right after it. The
    // closing sent() empties the message list, so a test sees only what its own responses cause.
    void SetUp() override {
        routing_test_base::SetUp();
        timestamp::set_wall_clock(read_wall);
        cobjs.set(call, str("type"), str("attendant"), false, false);
        legs.set(primary, str("ext"), dec(a201), false, false);
        set_setting(s_ring180, str("true"), false);
        sent();
    }
    // The clock hook outlives the fixture object, so it is taken out here. Otherwise read_wall
    // would stay installed for whatever test runs next in the same process.
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        routing_test_base::TearDown();
    }
    // A destination leg of the call with its link Call-ID.
    int add_leg(const char* id, int account = 0) {
        // The row refers to the call through its ref column but does not become the call's primary
        // leg. With account 0 the ext column stays empty, which is how the tests model a trunk
        // leg.
        int l = leg_create(false, str(id), str::format("%S@pbx", id), str(), str(), call, false);
        if (account) legs.set(l, str("ext"), dec(account), false, false);
        return l;
    }
    // Hands the event straight to the handler without an envelope, so the code can be any int.
    // Parsing of the link's text values is covered by bad_values_from_the_link instead.
    void respond(const char* id, int code, const char* phrase = "", bool sdp = false) {
        dialog_response_event e;
        e.call_id = str(id);
        e.code = code;
        e.explanation = str(phrase);
        e.has_sdp = sdp;
        cobj_on_dialog_response(e);
    }
    std::string leg_col(int l, const char* c) { return S(legs.get(l, str(c))); }
    // Every message sent, by name, in order.
    static std::vector<std::string> names(const std::vector<std::string>& out) {
        // One envelope can hold several messages. Flattening them lets a test compare the whole
        // sequence without depending on how the messages were grouped into envelopes.
        std::vector<std::string> all;
        for (const std::string& e : out)
            for (const std::string& n : link_test::message_names(e)) all.push_back(n);
        return all;
    }
};

TEST_F(progress_test, responses_that_change_nothing) {
    int dest = add_leg("11");
    int ended = add_leg("12");
    legs.set(ended, str("state"), str("terminated"), false, false);
    int orphan = leg_create(false, str("13"), str("o@pbx"), str(), str(), 0, false);
    // The call object is created only to be deleted again, which leaves the leg "14" with a ref to
    // a row that no longer exists. That differs from leg "13", whose ref is 0 from the start.
    int gone_cobj = cobjs.create_row(false);
    int stray = leg_create(false, str("14"), str("s@pbx"), str(), str(), gone_cobj, false);
    cobjs.delete_row(gone_cobj);
    // In turn: an id no leg has, a leg already terminated, a leg without call object, a leg whose
    // call object is gone, codes below 180 on a good leg, and an empty id. 179 is the last ignored
    // code; 180 already rings, as ringback_follows_ring180_and_repeats shows.
    struct row {
        const char* id;
        int code;
    } rows[] = {{"99", 200}, {"12", 200}, {"13", 180}, {"14", 486}, {"14", 200},
                {"11", 100}, {"11", 179}, {"11", 0},   {"11", -200}, {"", 200}};
    facility_log log(LOG_SIP, 9);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.id) + " " + std::to_string(r.code));
        respond(r.id, r.code, "x");
        EXPECT_TRUE(sent().empty());
    }
    EXPECT_EQ(leg_col(dest, "state"), "");
    EXPECT_EQ(leg_col(dest, "connect"), "");
    EXPECT_EQ(leg_col(ended, "connect"), "");
    EXPECT_EQ(leg_col(orphan, "state"), "");
    EXPECT_EQ(leg_col(stray, "state"), "");
    EXPECT_EQ(count_containing(log, "response"), 0) << "silent drops log nothing";
}

// Id "5" belongs to the primary leg. A 200 is the telling code here: on a destination leg it would
// stamp connect and send messages, on the caller's leg it must do neither.
TEST_F(progress_test, response_on_the_callers_own_leg_is_only_logged) {
    facility_log log(LOG_SIP, 1);
    respond("5", 200, "Ok");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(log.count("Received response for primary call"), 1);
    EXPECT_EQ(leg_col(primary, "connect"), "");
}

// Which types hear ring-back from the call object and which stop the
// caller's music.
TEST_F(progress_test, provisional_responses_by_type) {
    // Stopping the music and sending ring-back are separate decisions: extcall stops the caller's
    // music yet sends no ring-back, while acd, caller and hoot do neither.
    struct row {
        const char* type;
        bool moh_stopped;
        bool ringback;
    } rows[] = {{"mailbox", true, true}, {"", true, true},      {"attendant", true, true}, {"extcall", true, false},
                {"hunt", true, true},    {"acd", false, false}, {"caller", false, false},  {"hoot", false, false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        cobjs.set(call, str("type"), str(r.type), false, false);
        cobjs.set(call, str("is"), str(std::string(r.type) == "attendant" ? "noise" : ""), false, false);
        int dest = add_leg("11");
        respond("11", 183, "Session Progress", true);
        std::vector<std::string> out = sent();
        EXPECT_EQ(leg_col(dest, "state"), "alerting");
        auto moh = commands(out, "SetMohFile");
        EXPECT_EQ(moh.size(), r.moh_stopped ? 1u : 0u);
        // The stop is a SetMohFile for the caller's leg with an empty MOHFile. No separate stop
        // message exists in this exchange, so the empty name is the thing to check.
        if (!moh.empty()) {
            EXPECT_EQ(moh[0]["CallID"], "5");
            EXPECT_EQ(moh[0]["MOHFile"], "");
            EXPECT_EQ(moh[0]["MOHDelta"], "-512");
        }
        auto states = commands(out, "SetDialogState");
        ASSERT_EQ(states.size(), r.ringback ? 1u : 0u);
        if (r.ringback) {
            EXPECT_EQ(states[0]["CallID"], "5");
            EXPECT_EQ(states[0]["PlayFile"], "audio_en/ringback.wav");
            EXPECT_EQ(states[0]["PlayLoop"], "true");
            EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
            // The destination sent 183, but the caller gets 180: the code comes from s_ring180,
            // which SetUp turned on, and not from the response.
            EXPECT_EQ(states[0]["StateCode"], "180");
            EXPECT_EQ(states[0]["StateReason"], "Ringing");
            EXPECT_EQ(leg_col(primary, "state"), "ringback");
        }
        // Frees the id "11", so that in the next round the lookup by id finds the new leg and not
        // the one already alerting.
        legs.delete_row(dest);
    }
}

TEST_F(progress_test, ringback_follows_ring180_and_repeats) {
    cobjs.set(call, str("type"), str("mailbox"), false, false);
    add_leg("11");
    // Any value other than "true" has to count as off, hence "no" here. The caller then gets 183
    // for both the 180 and the 181, and the second response is sent on although the caller's leg
    // already had ring-back from the first.
    set_setting(s_ring180, str("no"), false);
    respond("11", 180, "Ringing");
    respond("11", 181, "Forwarded");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 2u);
    for (auto& s : states) {
        EXPECT_EQ(s["StateCode"], "183");
        EXPECT_EQ(s["StateReason"], "Session Progress");
        EXPECT_EQ(s["Ring180"], "false");
    }
}

// A registration rung a moment later may still wait for its link id when
// another answers: it is ended by the SIP Call-ID it was started with.
TEST_F(progress_test, answer_ends_a_leg_whose_link_id_is_not_known_yet) {
    add_leg("11", a202);
    // The id column is empty and only cid is filled, as for a leg the link has not numbered yet.
    // The end message must then carry the cid, since an empty CallID would name no leg.
    int late = leg_create(false, str(), str("late1234@pbx"), str(), str(), call, false);
    respond("11", 200, "OK");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states[0]["CallID"], "late1234@pbx");
    EXPECT_EQ(states[0]["StateCode"], "1487");
    EXPECT_EQ(leg_col(late, "state"), "terminated");
}

TEST_F(progress_test, first_answer_connects_and_ends_the_other_legs) {
    // Gives the caller's extension a stored call_return number, so that the check further down can
    // show that an answered call empties it.
    set_ext(a201, "call_return", "sip:42@pbx.example");
    int won = add_leg("11", a202);
    int lost = add_leg("12", a202);
    int trunk_leg = add_leg("13");
    facility_log log(LOG_APP, 8);
    respond("11", 200, "OK");
    std::vector<std::string> out = sent();
    // The attendant clears the answering leg's timers and its own key
    // timer before the legs are connected.
    EXPECT_EQ(names(out), (std::vector<std::string>{"SetMohFile", "ClearDialogTimeout", "SetDialogTimeout",
                                                    "ClearDialogTimeout", "SetDialogState",
                                                    "SetDialogState", "SetMohFile", "SetMohFile", "SetDialogState",
                                                    "SetDialogState", "ConnectCalls"}));
    auto states = commands(out, "SetDialogState");
    ASSERT_EQ(states.size(), 4u);
    EXPECT_EQ(states[0]["CallID"], "12");
    EXPECT_EQ(states[0]["StateCode"], "1487");
    EXPECT_EQ(states[0]["StateReason"], "Request Terminated");
    EXPECT_EQ(states[1]["CallID"], "13");
    EXPECT_EQ(states[1]["StateCode"], "1487");
    EXPECT_EQ(states[2]["CallID"], "11");
    EXPECT_EQ(states[2]["StateCode"], "200");
    EXPECT_EQ(states[2]["StateReason"], "Ok");
    EXPECT_EQ(states[3]["CallID"], "5");
    EXPECT_EQ(states[3]["StateCode"], "200");
    auto moh = commands(out, "SetMohFile");
    ASSERT_EQ(moh.size(), 3u);
    EXPECT_EQ(moh[1]["CallID"], "11");
    EXPECT_EQ(moh[2]["CallID"], "5");
    auto connect = commands(out, "ConnectCalls");
    ASSERT_EQ(connect.size(), 1u);
    EXPECT_EQ(element_names(out, "ConnectCalls").size(), 2u);
    EXPECT_EQ(commands(out, "ClearDialogTimeout")[0]["CallID"], "11");
    EXPECT_EQ(commands(out, "ClearDialogTimeout")[1]["CallID"], "5");
    // The clock value 1700000000123 divided into seconds and milliseconds. Only the winning leg is
    // stamped; the loser's connect is still empty at the end of the test.
    EXPECT_EQ(leg_col(won, "connect"), "1700000000.123");
    EXPECT_EQ(leg_col(won, "state"), "connected");
    EXPECT_EQ(leg_col(lost, "state"), "terminated");
    EXPECT_EQ(leg_col(trunk_leg, "state"), "terminated");
    EXPECT_EQ(S(get_extension_setting(a201, str("call_return"))), "");
    // The charge step is logged once and for the caller's leg, although the response that set it
    // off arrived on leg 11. The 5 in brackets is that leg's link id.
    EXPECT_EQ(count_containing(log, S(str::format("Call object %d: charge step for leg %d (5)", call, primary))), 1);

    // The loser's own answer comes later and is ignored.
    wall_ms += 5000;
    // The clock is now five seconds further on, so if the late answer stamped the winner again,
    // its connect would read 1700000005.123 and the check below would fail.
    respond("12", 200, "OK");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(leg_col(lost, "connect"), "");
    EXPECT_EQ(leg_col(won, "connect"), "1700000000.123");
    // Puts the shared clock value back for the tests that follow, which expect 1700000000.123.
    wall_ms -= 5000;
}

TEST_F(progress_test, connect_time_is_stamped_once) {
    int l = add_leg("11");
    // A value clearly older than the test clock, so that a second stamp could not go unnoticed.
    legs.set(l, str("connect"), str("1600000000.5"), false, false);
    respond("11", 200, "OK");
    EXPECT_EQ(leg_col(l, "connect"), "1600000000.5");
}

// Digit analysis on connected legs: only with the domain's call codes, and
// then for legs of local accounts only.
TEST_F(progress_test, digit_analysis_follows_the_domain_call_codes) {
    // One code in the domain is enough to turn digit analysis on for the caller, whose leg has
    // account a201. The destination leg has no account here and stays at "false" in all four rows.
    struct row {
        const char* column;
        const char* caller_dtmf;
        const char* callee_dtmf;
    } rows[] = {{"", "false", "false"}, {"park_call", "true", "false"}, {"record_start", "true", "false"},
                {"end_call", "true", "false"}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.column);
        // Clears the three columns first, so a row is judged by its own code alone and not by the
        // one the previous row left behind.
        for (const char* c : {"park_call", "record_start", "end_call"}) domains.set(d, str(c), str(), false, false);
        if (*r.column) domains.set(d, str(r.column), str("*7"), false, false);
        int l = add_leg("11");  // a trunk leg: no account
        respond("11", 200, "OK");
        auto states = commands(sent(), "SetDialogState");
        ASSERT_EQ(states.size(), 2u);
        // The first state goes to the answering leg and the second to the caller, in the order
        // that first_answer_connects_and_ends_the_other_legs pins down.
        EXPECT_EQ(states[0]["AnalyseDTMF"], r.callee_dtmf);
        EXPECT_EQ(states[1]["AnalyseDTMF"], r.caller_dtmf);
        legs.delete_row(l);
        legs.set(primary, str("state"), str(), false, false);
    }
    domains.set(d, str("park_call"), str("*85"), false, false);
    // Same domain code, but now the answering leg belongs to a202. This is the case that shows the
    // account, not the direction of the leg, decides.
    add_leg("21", a202);
    respond("21", 200, "OK");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
    EXPECT_EQ(states[1]["AnalyseDTMF"], "true");
}

// A leg placed with a confirmation key hears who calls and which key to
// press; nothing is connected or charged.
TEST_F(progress_test, confirmation_key_holds_the_answer) {
    // The rows cover three ways to announce the caller: a recorded name, the digits of the account
    // (201 gives 2, 0, 1), or the digits of the From number. For 4930123456 the digits are read as
    // 493, 012 and 3456, with space10 between the groups and the user part taken without host or
    // tag.
    struct row {
        const char* name;
        bool caller_account;
        const char* name_use;
        const char* from;
        std::string name_part;
    } rows[] = {
        {"recorded name", true, "TRUE", "", S(name_recording_path(a201))},
        {"digits of the account", true, "", "", "bi_2.wav $a/bi_0.wav $a/bi_1.wav"},
        {"caller without account", false, "", "\"X\" <sip:4930123456@gw.example>;tag=9",
         "bi_4.wav $a/bi_9.wav $a/bi_3.wav space10 $a/bi_0.wav $a/bi_1.wav $a/bi_2.wav space10 $a/bi_3.wav "
         "$a/bi_4.wav $a/bi_5.wav $a/bi_6.wav"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        set_ext(a201, "name_use", r.name_use);
        legs.set(primary, str("ext"), r.caller_account ? dec(a201) : str(), false, false);
        if (*r.from) cobjs.set(call, str("from"), str(r.from), false, false);
        int l = add_leg("11", a202);
        // Only the part before the blank is the key: "5 mailbox" leads to bi_press_5.wav, and the
        // word after it does not show up in the prompt.
        legs.set(l, str("symbol"), str("5 mailbox"), false, false);
        facility_log sip_log(LOG_SIP, 8);
        respond("11", 200, "OK");
        std::vector<std::string> out = sent();
        EXPECT_EQ(sip_log.count("Connect ignored, waiting for confirmation key"), 1);
        // A single message is the whole reaction. No music is stopped, no timer is touched and the
        // caller hears nothing of the answer until the key is pressed.
        EXPECT_EQ(names(out), std::vector<std::string>{"SetDialogState"});
        auto states = commands(out, "SetDialogState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["CallID"], "11");
        EXPECT_EQ(states[0]["StateCode"], "200");
        EXPECT_EQ(states[0]["StateReason"], "Ok");
        EXPECT_EQ(states[0]["PlayLoop"], "true");
        EXPECT_EQ(states[0]["AnalyseDTMF"], "true");
        std::string name = r.name_part;
        // A recorded name is a path that already starts with "recordings", so it takes no $a
        // prefix. The other two names start with a plain file and need it on their first element,
        // the later ones having it already.
        std::string expected_list = "space10 " + (name.rfind("recordings", 0) == 0 ? name : "$a/" + name) +
                                    " $a/aa_trying_to_reach.wav $a/bi_press_5.wav space20";
        EXPECT_EQ(states[0]["PlayFile"], S(expand_audio_file_list(str("5"), B(expected_list))));
        // The expected text goes through the same expansion as the code, so equality alone would
        // also hold if $a were left in place on both sides. This line rules that out.
        EXPECT_EQ(states[0]["PlayFile"].find('$'), std::string::npos);
        // The leg counts as answered from now on, even though the two sides are not joined yet.
        EXPECT_EQ(leg_col(l, "connect"), "1700000000.123");
        legs.delete_row(l);
    }
}

TEST_F(progress_test, confirmation_starts_no_charging) {
    int l = add_leg("11", a202);
    // The key "#" cannot be used in a file name as it stands, so the prompt is expected under the
    // word pound.
    legs.set(l, str("symbol"), str("#"), false, false);
    facility_log log(LOG_APP, 9);
    respond("11", 200, "OK");
    EXPECT_EQ(count_containing(log, "charge step"), 0);
    EXPECT_EQ(count_containing(log, "recording of leg"), 0);
    EXPECT_NE(commands(sent(), "SetDialogState")[0]["PlayFile"].find("bi_press_pound.wav"), std::string::npos);
}

// Every type charges on answer, also when its answer operation refused.
TEST_F(progress_test, answer_by_type) {
    // connects says whether ConnectCalls is sent. For hunt, acd, hoot and caller it is not, in
    // this setup, and the charge step must still be logged exactly once.
    struct row {
        const char* type;
        bool connects;
    } rows[] = {{"attendant", true}, {"extcall", true},  {"mailbox", true}, {"", true},
                {"hunt", false},     {"acd", false},     {"hoot", false},   {"caller", false}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        cobjs.set(call, str("type"), str(r.type), false, false);
        cobjs.set(call, str("iu"), dec(a203), false, false);
        int l = add_leg("11", a202);
        facility_log log(LOG_APP, 8);
        respond("11", 200, "OK");
        std::vector<std::string> out = sent();
        EXPECT_EQ(commands(out, "ConnectCalls").size(), r.connects ? 1u : 0u);
        EXPECT_EQ(count_containing(log, "charge step"), 1);
        // On answer, extcall, mailbox and the empty type clear the iu column, while the other
        // types leave a203 in it. The type column itself stays as it was in every row.
        bool iu_cleared = std::string(r.type) == "extcall" || std::string(r.type) == "mailbox" || !*r.type;
        EXPECT_EQ(S(cobjs.get(call, str("iu"))), iu_cleared ? "" : S(dec(a203)));
        EXPECT_EQ(S(cobjs.get(call, str("type"))), r.type);
        legs.delete_row(l);
        legs.set(primary, str("state"), str(), false, false);
    }
}

// The rows of automatic recording on answer.
struct recording_case {
    // Also becomes the suffix of the test's name in googletest, so it has to be unique and made of
    // letters, digits and underscores only.
    const char* name;
    const char* type;
    const char* priority;
    const char* table;          // where the account's column lives
    const char* account_column;
    const char* domain_column;
    bool service_account;       // cobjs.iu, else legs.ext
    // Picks the leg that is recorded: the caller's if true, the answering one if false. Without a
    // service account it also picks whose extension the setting is read from, a201 or a202.
    bool primary_leg;
    // The direction expected for $i in the file name. It is not simply the leg's side: the
    // caller's leg gives "o" for attendant and extcall but "i" for hunt and acd.
    const char* letter;
};

// progress_test is already a googletest fixture, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class recording_rows_test : public progress_test, public ::testing::WithParamInterface<recording_case> {};

TEST_P(recording_rows_test, the_row_records_its_leg) {
    const recording_case& c = GetParam();
    cobjs.set(call, str("type"), str(c.type), false, false);
    cobjs.set(call, str("priority"), str(c.priority), false, false);
    int group = c.service_account ? add_account(d, "300", c.table) : 0;
    int member = add_account(d, "204");
    cobjs.set(call, str("iu"), group ? dec(group) : str(), false, false);
    // The member is set in the rows without service account too, but its name is expected in the
    // file name only for hunt and acd.
    cobjs.set(call, str("ia"), dec(member), false, false);
    int l = add_leg("11", a202);
    int account = group ? group : c.primary_leg ? a201 : a202;
    int recorded = c.primary_leg ? primary : l;
    std::string member_name = group ? "204" : "";
    // The file name template shows the account, direction, leg and member
    // that the recording was started for.
    set_setting(s_record_location, str("$a-$i-$l-$x"), false);
    // For attendant_callee the line ends in "202-i-11": account a202, direction i, leg 11. For
    // hunt it ends in "300-i-5-204", with the group as account, the caller's leg and the member's
    // name last.
    std::string line = "The call " + std::to_string(call) + " is being recorded at " + S(get_user_name(account)) + "-" +
                       c.letter + "-" + S(legs.get(recorded, str("id"))) + (member_name.empty() ? "" : "-" + member_name);
    table& records = table_by_name(str(c.table));
    // The recording column is kept in the extensions, hunts or acds table and not in users. The id
    // column of the users row gives the row number there.
    int record = users.get(account, str("id")).to_int();
    // The account's "true" or "false" wins over the domain. Anything else, empty or "yes", leaves
    // the choice to the domain, where only "true" switches recording on: "yes" with "true"
    // records, "yes" with an empty domain value does not.
    struct setting {
        const char* account_value;
        const char* domain_value;
        bool records;
    } settings[] = {{"true", "false", true}, {"false", "true", false}, {"", "true", true},
                    {"yes", "true", true},   {"yes", "", false},       {"", "", false}};
    for (const setting& s : settings) {
        SCOPED_TRACE(std::string(s.account_value) + "/" + s.domain_value);
        records.set(record, str(c.account_column), str(s.account_value), false, false);
        domains.set(d, str(c.domain_column), str(s.domain_value), false, false);
        facility_log log(LOG_APP, 8);
        // Calls the recording step directly, so the same two legs serve all six settings without
        // having to be answered anew.
        cobj_record_on_answer(call, primary, l);
        EXPECT_EQ(count_containing(log, line), s.records ? 1 : 0);
        legs.set(recorded, str("rec"), str(), false, false);   // the same file is started once per leg
        // Asks the rule itself as well, so a mismatch shows whether the decision or the start of
        // the recording is at fault.
        EXPECT_TRUE(recording_rule_enabled(account, str(c.account_column), d, str(c.domain_column)) == s.records);
        records.set(record, str(c.account_column), str(), false, false);
        domains.set(d, str(c.domain_column), str(), false, false);
    }
}

// In an extcall, priority 911 changes the setting for the caller's leg only: extcall_callee has
// the same priority and is still governed by rec_external. An attendant call uses rec_internal for
// the caller and rec_extension for the callee.
INSTANTIATE_TEST_SUITE_P(
    answer, recording_rows_test,
    ::testing::Values(
        recording_case{"attendant_caller", "attendant", "", "extensions", "rec_internal", "rec_internal", false, true,
                       "o"},
        recording_case{"attendant_callee", "attendant", "", "extensions", "rec_extension", "rec_extension", false,
                       false, "i"},
        recording_case{"extcall_911", "extcall", "911", "extensions", "rec_911", "rec_911", false, true, "o"},
        recording_case{"extcall_caller", "extcall", "", "extensions", "rec_external", "rec_external", false, true,
                       "o"},
        recording_case{"extcall_callee", "extcall", "911", "extensions", "rec_external", "rec_external", false, false,
                       "i"},
        recording_case{"hunt", "hunt", "", "hunts", "rec", "rec_hunt", true, true, "i"},
        recording_case{"acd", "acd", "", "acds", "rec", "rec_acd", true, true, "i"}),
    [](const ::testing::TestParamInfo<recording_case>& info) { return std::string(info.param.name); });

TEST_F(progress_test, emergency_call_consults_rec_911_not_rec_external) {
    cobjs.set(call, str("type"), str("extcall"), false, false);
    cobjs.set(call, str("priority"), str("911"), false, false);
    domains.set(d, str("rec_external"), str("true"), false, false);
    // The leg has no account, so the callee's row of the rules, which does read rec_external, has
    // nothing to record. Any recording seen here must come from the caller's side.
    int l = add_leg("11");
    set_setting(s_record_location, str("$a-$i-$l"), false);
    facility_log log(LOG_APP, 8);
    cobj_record_on_answer(call, primary, l);
    EXPECT_EQ(count_containing(log, "is being recorded"), 0);
    domains.set(d, str("rec_911"), str("true"), false, false);
    cobj_record_on_answer(call, primary, l);
    EXPECT_EQ(count_containing(log, "is being recorded at " + S(get_user_name(a201)) + "-o-" +
                                        S(legs.get(primary, str("id")))), 1);
}

// Failures: the type's handler, else the caller ends with the received
// code while at most two legs are left; the failed leg gets 486.
TEST_F(progress_test, failure_ends_the_call_only_with_two_legs_left) {
    for (const char* type : {"mailbox"}) {
        SCOPED_TRACE(type);
        cobjs.set(call, str("type"), str(type), false, false);
        int first = add_leg("11", a202);
        int second = add_leg("12", a202);
        respond("11", 486, "Busy Here");
        auto states = commands(sent(), "SetDialogState");
        // Three leg rows exist at this point, the caller and two destinations, so the failure is
        // answered on its own leg and the caller keeps waiting.
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["CallID"], "11");
        EXPECT_EQ(states[0]["StateCode"], "486");
        EXPECT_EQ(states[0]["StateReason"], "Busy Here");
        EXPECT_EQ(leg_col(first, "state"), "terminated");
        EXPECT_EQ(leg_col(primary, "state"), "");
        // While the first leg's row stays, a second failure ends only its leg.
        respond("12", 480, "Temporarily Unavailable");
        states = commands(sent(), "SetDialogState");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0]["CallID"], "12");
        // The leg that failed with 480 is itself ended with 486. The received code is meant for
        // the caller, and here the caller is not told yet, because the terminated first leg still
        // counts as a row.
        EXPECT_EQ(states[0]["StateCode"], "486");
        // Once it is gone, the next failure ends the call with its code.
        legs.delete_row(first);
        // A response on a terminated leg is dropped, so the state is cleared to let the same leg
        // fail once more. With the first row deleted, two legs are left and the failure reaches
        // the caller as 480.
        legs.set(second, str("state"), str(), false, false);
        respond("12", 480, "Temporarily Unavailable");
        states = commands(sent(), "SetDialogState");
        bool caller_ended = false;
        for (auto& s : states)
            if (s["CallID"] == "5") {
                caller_ended = true;
                EXPECT_EQ(s["StateCode"], "480");
                EXPECT_EQ(s["StateReason"], "Temporarily Unavailable");
            }
        EXPECT_TRUE(caller_ended);
        EXPECT_EQ(leg_col(second, "state"), "terminated");
        legs.delete_row(second);
        legs.set(primary, str("state"), str(), false, false);
    }
}

// An attendant call counts the legs not yet ended: the second device
// failing while the first one's row is still there ends the call.
TEST_F(progress_test, attendant_failure_counts_the_live_legs) {
    cobjs.set(call, str("type"), str("attendant"), false, false);
    // With mb_enable and s_camp_enabled both "false", the test covers the plain case in which the
    // last failure is passed to the caller.
    set_ext(a202, "mb_enable", "false");
    set_setting(s_camp_enabled, str("false"), false);
    int first = add_leg("11", a202);
    int second = add_leg("12", a202);
    respond("11", 486, "Busy Here");
    auto states = commands(sent(), "SetDialogState");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0]["CallID"], "11");
    EXPECT_EQ(leg_col(first, "state"), "terminated");
    // Three rows are still there, but leg 11 is terminated, so only the caller and leg 12 count as
    // live. In the mailbox test the same situation kept the call going.
    respond("12", 480, "Temporarily Unavailable");
    bool caller_ended = false;
    for (auto& s : commands(sent(), "SetDialogState"))
        if (s["CallID"] == "5") {
            caller_ended = true;
            EXPECT_EQ(s["StateCode"], "480");
            EXPECT_EQ(s["StateReason"], "Temporarily Unavailable");
        }
    EXPECT_TRUE(caller_ended);
    EXPECT_EQ(leg_col(second, "state"), "terminated");
}

// A leg that has answered: a failure now answers a request inside its
// dialog (a relayed re-INVITE the far phone refused, or the local 408 when
// it never answered); the call goes on, for every type, both legs as they
// were.
TEST_F(progress_test, failure_on_an_answered_leg_keeps_the_call) {
    for (const char* type : {"attendant", "hunt", "extcall", "mailbox"}) {
        SCOPED_TRACE(type);
        cobjs.set(call, str("type"), str(type), false, false);
        int l = add_leg("11", a202);
        respond("11", 200, "Ok");
        std::string connected = leg_col(l, "connect");
        // Without a connect time the loop below would test legs that never answered, and its
        // result would mean nothing for this rule.
        ASSERT_FALSE(connected.empty());
        sent();
        for (int code : {408, 488, 503}) {
            respond("11", code, "x");
            EXPECT_TRUE(sent().empty()) << code;
            EXPECT_NE(leg_col(l, "state"), "terminated") << code;
            EXPECT_NE(leg_col(primary, "state"), "terminated") << code;
        }
        EXPECT_EQ(leg_col(l, "connect"), connected);
        legs.delete_row(l);
        legs.set(primary, str("state"), str(), false, false);
    }
}

TEST_F(progress_test, failure_by_type_handler) {
    // With only the caller and one destination, the general two-leg rule would end the call. For
    // hunt, acd, hoot and caller the caller's leg must be left alone all the same.
    for (const char* type : {"hunt", "acd", "hoot", "extcall", "caller"}) {
        SCOPED_TRACE(type);
        cobjs.set(call, str("type"), str(type), false, false);
        int l = add_leg("11", a202);
        respond("11", 603, "Decline");
        auto states = commands(sent(), "SetDialogState");
        if (std::string(type) == "extcall") {
            // A failed leg without trunk has no next trunk to try: the
            // trunk-access handler ends the whole call with the code.
            ASSERT_EQ(states.size(), 2u) << "the caller and the failed leg are ended";
            for (auto& s : states) EXPECT_EQ(s["StateCode"], "603") << s["CallID"];
            legs.delete_row(l);
            legs.set(primary, str("state"), str(), false, false);
            continue;
        }
        ASSERT_EQ(states.size(), 1u) << "only the failed leg is ended";
        EXPECT_EQ(states[0]["CallID"], "11");
        EXPECT_EQ(states[0]["StateCode"], "486");
        legs.delete_row(l);
    }
}

// Values as the link delivers them: a code that is no number is 0, a
// negative one changes nothing, one above 699 is a failure; HasSdp counts
// only as "true".
TEST_F(progress_test, bad_values_from_the_link) {
    // A mailbox call passes both ring-back and failure on to the caller, so caller_code can tell
    // the outcomes apart: 180 for ringing, the received code for a failure, 0 for nothing sent.
    cobjs.set(call, str("type"), str("mailbox"), false, false);
    struct row {
        const char* code;
        const char* has_sdp;
        const char* leg_state;
        int caller_code;   // 0: the caller got no state
    } rows[] = {{"abc", "true", "", 0}, {"-180", "true", "", 0}, {"", "", "", 0},
                {"183", "yes", "alerting", 180}, {"900", "true", "terminated", 900},
                {"302", "false", "terminated", 302}};   // a redirect without its URI
    for (const row& r : rows) {
        SCOPED_TRACE(r.code);
        int l = add_leg("11");
        // Goes through the envelope and the dispatcher, because the texts have to be turned into
        // numbers and flags on the way. Calling respond() would skip that conversion.
        dispatch_ctrl_soap(make_ctrl_envelope(
            B(std::string("<sns:DialogResponse><Call-ID>11</Call-ID><Code>") + r.code + "</Code><HasSdp>" +
              r.has_sdp + "</HasSdp><Explanation>x</Explanation><Redirect></Redirect></sns:DialogResponse>")));
        auto states = commands(sent(), "SetDialogState");
        EXPECT_EQ(leg_col(l, "state"), r.leg_state);
        int caller_code = 0;
        for (auto& s : states)
            if (s["CallID"] == "5") caller_code = std::stoi(s["StateCode"]);
        EXPECT_EQ(caller_code, r.caller_code);
        legs.delete_row(l);
        legs.set(primary, str("state"), str(), false, false);
    }
}

}  // namespace
