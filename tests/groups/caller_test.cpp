// Calls the exchange places itself: the first leg rings a local account's
// registrations or dials a number; a start that cannot place it ends the
// call object busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../common/spoken_keys.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "groups/click_to_dial.h"
#include "groups/group_handlers.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Each step builds a new caller from the call's row id, so whatever a later event needs must have
// been stored in the row by the step before. The tests then compare the envelopes sent and the
// columns left behind.
class caller_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        // The base fixture brings a call and a leg of its own. They are removed so that searches
        // by type and row counts see only calls placed here, and the final read empties the list
        // of envelopes sent so far.
        cobjs.delete_row(call);
        legs.delete_row(primary);
        sent();
    }
    // Only creates the call object and returns its row id. Nothing rings until one of the start
    // methods is called on it.
    int placed(int account, const char* from, const char* to) {
        return caller::create(account, str(from), str(to));
    }
    // A call of the purpose for 201 ringing 202 on two registrations whose
    // legs got their dialog ids "d1" and "d2".
    int ringing(const char* purpose, const char* second = "5550100") {
        add_registration(a202, "sip:202@192.0.2.2", "reg-202a");
        add_registration(a202, "sip:202@192.0.2.22", "reg-202b");
        int c = placed(a201, "<sip:5550100@pbx.example>", "<sip:202@pbx.example>");
        {
            caller h(c, 0);
            std::string p = purpose;
            if (p == "c2d") EXPECT_TRUE(h.start_c2d(str("202"), str(second), str(), 20));
            else if (p == "c2d2") EXPECT_TRUE(h.start_c2d2(str("202"), str(second), str(), 20));
            else if (p == "camp") h.start_camp(str("202"), false, 30);
            else if (p == "wakeup") h.start_wakeup(str("202"), str("7:00"), 60);
            else if (p == "cb") h.start_cb(str("202"), dec(a203), dec(a202), str(), 20);
            else h.start_mwi(str("202"), 30);
        }
        std::vector<int32_t> rung = legs.select(str("ref"), dec(c), 100, 0, false);
        EXPECT_EQ(rung.size(), 2u);
        if (rung.size() == 2) {
            // No link is running to report dialog ids, so they are written by hand. Without them
            // the answer and failure events, which name a leg by its dialog id, would find
            // nothing.
            legs.set(rung[0], str("id"), str("d1"), false, false);
            legs.set(rung[1], str("id"), str("d2"), false, false);
        }
        sent();
        return c;
    }
    // The StateCode of every SetDialogState sent to the dialog.
    static std::vector<std::string> states_of(const std::vector<std::string>& envelopes, const std::string& id) {
        // Collects the codes in sending order. Comparing the whole list also catches a leg that
        // was told twice or not at all.
        std::vector<std::string> out;
        for (auto& m : commands(envelopes, "SetDialogState"))
            if (m["CallID"] == id) out.push_back(m["StateCode"]);
        return out;
    }
};

TEST_F(caller_test, create_keeps_the_parties_and_the_account) {
    int c = placed(a201, "<sip:201@pbx.example>", "\"W\" <sip:wakeup@pbx.example>");
    EXPECT_EQ(col(c, "type"), "caller");
    EXPECT_EQ(col(c, "from"), "<sip:201@pbx.example>");
    EXPECT_EQ(col(c, "to"), "\"W\" <sip:wakeup@pbx.example>");
    // The call starts as idle, and the placing account is kept in i1, from where later steps such
    // as storing a wake-up time can reach it.
    EXPECT_EQ(col(c, "state"), "idle");
    EXPECT_EQ(col(c, "i1"), S(dec(a201)));
    EXPECT_EQ(col(c, "domain"), S(dec(d)));
}

TEST_F(caller_test, local_accounts_are_rung_on_their_registrations) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202a");
    add_registration(a202, "sip:202@192.0.2.22", "reg-202b");
    struct row {
        const char* tag;
        bool auto_answer;
    } rows[] = {{"", false}, {"t9", true}};
    for (const row& r : rows) {
        // Three parties are kept apart on purpose: 201 places the call, 203 is the other party,
        // and 202 is the one that rings. That makes it visible that the caller shown on the phone
        // is taken from the call's to column and not from the number dialled.
        int c = placed(a201, "<sip:201@pbx.example>", "\"Other\" <sip:203@pbx.example>");
        ASSERT_TRUE(caller(c, 0).start(str("202"), str(r.tag), r.auto_answer)) << r.tag;
        auto starts = commands(sent(), "StartDialog");
        ASSERT_EQ(starts.size(), 2u);
        EXPECT_EQ(starts[0]["URI"], "sip:202@192.0.2.2");
        EXPECT_EQ(starts[1]["URI"], "sip:202@192.0.2.22");
        // The rung party sees the call coming from the other party.
        EXPECT_NE(starts[0]["From"].find("203@"), std::string::npos) << starts[0]["From"];
        EXPECT_NE(starts[0]["To"].find("201@"), std::string::npos) << starts[0]["To"];
        // Selecting by the call's own id keeps the legs of the two passes apart, since the first
        // call is not cleaned up.
        std::vector<int32_t> rung = legs.select(str("ref"), dec(c), 100, 0, false);
        ASSERT_EQ(rung.size(), 2u);
        for (int leg : rung) {
            EXPECT_EQ(S(legs.get(leg, str("inbound"))), "true");
            EXPECT_EQ(S(legs.get(leg, str("ext"))), S(dec(a202)));
            // With a tag the leg carries the placing account's id, a blank and the tag. Without
            // one the column stays empty.
            EXPECT_EQ(S(legs.get(leg, str("tapi"))), *r.tag ? S(dec(a201)) + " " + r.tag : std::string());
        }
    }
}

TEST_F(caller_test, starts_that_fail_end_the_call_busy) {
    add_registration(a203, "sip:203@192.0.2.3", "reg-203");
    // 203 has a phone but a single line, and the leg made below, which belongs to an unrelated
    // call, takes it. The failure is therefore about the line and not about the registration.
    set_ext(a203, "lines", "1");
    int other = legs.create_row(false);
    legs.set(other, str("ext"), dec(a203), false, false);
    legs.set(other, str("ref"), str("777"), false, false);
    struct row {
        const char* destination;
        const char* why;
    } rows[] = {
        {"202", "no registration"},
        {"203", "no free line"},
        {"5551234", "no dial plan reaches the number"},
    };
    for (const row& r : rows) {
        int c = placed(a201, "<sip:201@pbx.example>", "<sip:x@pbx.example>");
        // A plain start only reports the failure and sends nothing, so it is left to whoever
        // called it to end the call.
        EXPECT_FALSE(caller(c, 0).start(str(r.destination), str(), false)) << r.why;
        EXPECT_TRUE(commands(sent(), "StartDialog").empty()) << r.why;
        // Through a starter the call object is ended at once.
        int d2 = placed(a201, "<sip:201@pbx.example>", "<sip:x@pbx.example>");
        caller(d2, 0).start_mwi(str(r.destination), 20);
        EXPECT_FALSE(cobjs.has_row(d2)) << r.why;
    }
}

TEST_F(caller_test, the_answer_cancels_the_other_legs_arms_the_key_timer_and_plays_the_prompt) {
    int c = ringing("c2d", "+12125550100");
    // The second phone answers, so the expected results cannot come from simply taking the first
    // leg.
    caller(c, 0).on_answer(str("d2"));
    auto out = sent();
    EXPECT_EQ(states_of(out, "d1"), std::vector<std::string>{"1487"});
    auto answer = commands(out, "SetDialogState");
    ASSERT_FALSE(answer.empty());
    // The answer must be the last state sent, after the other phone has been cancelled, and it
    // carries both prompts in the same command.
    EXPECT_EQ(answer.back()["CallID"], "d2");
    EXPECT_EQ(answer.back()["StateCode"], "200");
    EXPECT_NE(answer.back()["PlayFile"].find("aa_clickdial.wav"), std::string::npos) << answer.back()["PlayFile"];
    EXPECT_NE(answer.back()["PlayFile"].find("bi_press_1.wav"), std::string::npos);
    auto timer = commands(out, "SetDialogTimeout");
    ASSERT_EQ(timer.size(), 1u);
    // The 20 seconds passed to the start method come back as milliseconds, with the purpose as the
    // argument that the timeout event later hands in.
    EXPECT_EQ(timer[0]["Expires"], "20000");
    EXPECT_EQ(timer[0]["Arg1"], "c2d");
    EXPECT_EQ(col(c, "state"), "connected");
    // The column holds the row id of the answering leg, not its dialog id, hence the lookup.
    EXPECT_EQ(col(c, "leg"), S(legs.find(str("id"), str("d2")) ? dec(legs.find(str("id"), str("d2"))) : str()));
    EXPECT_EQ(col(c, "is"), "c2d");
    EXPECT_EQ(col(c, "i5"), "+12125550100");
}

// The wake-up call's snooze offer says its key once, in the words of the
// shipped catalogues (the prompt is followed by the "press 1" prompt).
TEST_F(caller_test, the_wakeup_call_says_its_key_once) {
    int c = ringing("wakeup");
    caller h(c, 0);
    // The purpose was written by the start method on an earlier object and is read back here from
    // the row. The prompt depends on it.
    EXPECT_EQ(S(h.is), "wakeup");
    spoken_keys::expect_keys(S(h.prompt()), {"1"}, "wakeup");
}

// This variant asks for no key, so the answer alone must lead to the second number. The parties
// trade places because 202, who was being called, is now the one who calls.
TEST_F(caller_test, auto_answer_click_to_dial_routes_at_once_with_the_parties_swapped) {
    int c = ringing("c2d2", "203");
    caller(c, 0).on_answer(str("d1"));
    auto out = sent();
    for (auto& m : commands(out, "SetDialogState"))
        EXPECT_EQ(m["PlayFile"].find("aa_clickdial"), std::string::npos) << m["PlayFile"];
    // Routed to 203 (its mailbox, as 203 has no phone): no caller call any more.
    EXPECT_NE(col(c, "type"), "caller");
    EXPECT_EQ(col(c, "from"), "<sip:202@pbx.example>");
    EXPECT_EQ(col(c, "to"), "<sip:5550100@pbx.example>");
}

TEST_F(caller_test, keys_longer_than_one_are_logged_a_single_key_clears_the_timer) {
    int c = ringing("c2d");
    caller(c, 0).on_answer(str("d1"));
    sent();
    {
        facility_log log(LOG_APP, 0);
        // Only a single character is taken as a key. A longer text is logged and otherwise
        // ignored, so the key timer keeps running, which is why nothing may have been sent.
        caller(c, 0).on_dtmf(str("12"));
        EXPECT_EQ(log.count("Caller: Received unknown DTMF 12"), 1);
    }
    EXPECT_TRUE(sent().empty());
    // A single key stops the timer even when it has no meaning for the purpose. The call then
    // stays up as it is.
    caller(c, 0).on_dtmf(str("5"));
    auto out = sent();
    auto clear = commands(out, "ClearDialogTimeout");
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_EQ(clear[0]["CallID"], "d1");
    EXPECT_TRUE(commands(out, "SetDialogState").empty());
    EXPECT_EQ(col(c, "type"), "caller");
}

TEST_F(caller_test, keys_by_purpose) {
    struct row {
        const char* purpose;
        const char* key;
        // An empty type stands for a call that was hung up, which is recognised by the 486 sent to
        // the answering leg. Otherwise the call object lives on under a new type.
        const char* type_after;   // "" when the call is ended
    } rows[] = {
        // Calls dialled on (camp, c2d) reach the mailbox: nobody else has a phone.
        {"camp", "2", ""},       {"camp", "1", "mailbox"}, {"mwi", "1", "mailbox"},
        {"c2d", "1", "mailbox"}, {"wakeup", "1", ""},      {"cb", "7", "extcall"},
    };
    for (const row& r : rows) {
        // Each pass registers 202 twice and reuses the dialog ids d1 and d2. Leftover
        // registrations would make more than two legs ring, and leftover legs would make the ids
        // ambiguous.
        registrations.delete_rows(str("tuser"), dec(a202));
        for (int l : legs.select_all(1000000, 0, false)) legs.delete_row(l);
        int c = ringing(r.purpose, "203");
        caller(c, 0).on_answer(str("d1"));
        sent();
        caller(c, 0).on_dtmf(str(r.key));
        auto out = sent();
        if (!*r.type_after) {
            EXPECT_EQ(states_of(out, "d1"), std::vector<std::string>{"486"}) << r.purpose << r.key;
        } else {
            EXPECT_EQ(col(c, "type"), r.type_after) << r.purpose << r.key;
        }
        if (std::string(r.purpose) == "cb") EXPECT_EQ(col(c, "i1"), "202");
        // The snooze is stored for 201, who placed the call, not for 202, whose phone rang.
        if (std::string(r.purpose) == "wakeup") EXPECT_FALSE(get_extension_setting(a201, str("wakeup")).empty());
    }
}

TEST_F(caller_test, snooze_adds_five_minutes_across_the_hour_and_midnight) {
    struct row {
        int h, m;
        const char* text;
    } rows[] = {{7, 57, "8:2"}, {23, 58, "0:3"}, {10, 0, "10:5"}, {12, 54, "12:59"}, {23, 55, "0:0"}};
    // Hour and minute both carry: 23:58 becomes 0:03 and 23:55 lands exactly on 0:00, while 12:54
    // stays within its hour. The returned text does not pad the minute, so 8:02 reads 8:2.
    for (const row& r : rows) EXPECT_EQ(S(wakeup_snooze_time(r.h, r.m)), r.text) << r.h << ":" << r.m;
}

TEST_F(caller_test, only_the_last_failing_leg_ends_the_call) {
    int c = ringing("mwi");
    facility_log log(LOG_APP, 6);
    // The other phone is still ringing, so the failure of this one is neither logged nor passed
    // on.
    caller(c, 0).on_failure(486, str("d1"), str());
    EXPECT_EQ(log.count("Caller: Called party rejected"), 0);
    EXPECT_TRUE(sent().empty());
    // The test removes the failed leg itself, which leaves d2 as the last one. Its failure then
    // ends the call, and the code it failed with is sent to it.
    legs.delete_row(legs.find(str("id"), str("d1")));
    caller(c, 0).on_failure(486, str("d2"), str());
    EXPECT_EQ(log.count("Caller: Called party rejected"), 1);
    EXPECT_EQ(states_of(sent(), "d2"), std::vector<std::string>{"486"});
}

TEST_F(caller_test, no_key_in_time_hangs_up) {
    int c = ringing("camp");
    caller(c, 0).on_answer(str("d1"));
    sent();
    facility_log log(LOG_APP, 6);
    // The first argument is the purpose that was given to the timer when the call was answered.
    caller(c, 0).on_timeout(str("camp"), str());
    EXPECT_EQ(log.count("Caller: No answer from called party, hanging up"), 1);
    EXPECT_EQ(states_of(sent(), "d1"), std::vector<std::string>{"486"});
}

TEST_F(caller_test, answer_seconds_are_clamped_milliseconds) {
    add_registration(a202, "sip:202@192.0.2.2", "reg-202a");
    int c = placed(a201, "<sip:x@pbx.example>", "<sip:202@pbx.example>");
    // The largest 32-bit number of seconds would overflow when multiplied by 1000. It is limited
    // to 604800 seconds, which is 7 days or 604800000 ms.
    caller(c, 0).start_mwi(str("202"), 2147483647);
    int l = legs.select(str("ref"), dec(c), 1, 0, false).at(0);
    legs.set(l, str("id"), str("d9"), false, false);
    sent();
    caller(c, 0).on_answer(str("d9"));
    auto timer = commands(sent(), "SetDialogTimeout");
    ASSERT_EQ(timer.size(), 1u);
    EXPECT_EQ(timer[0]["Expires"], "604800000");
}

TEST_F(caller_test, click_to_dial_returns_the_first_leg_of_its_own_call) {
    add_registration(a201, "sip:201@192.0.2.1", "reg-201");
    str first = make_c2d_call(a201, str("201"), str("5550100"), str());
    // The link has not reported the leg's dialog id yet: the leg is named by
    // the SIP Call-ID it was given.
    ASSERT_FALSE(first.empty());
    int first_leg = legs.find(str("cid"), first);
    ASSERT_NE(first_leg, 0);
    EXPECT_TRUE(legs.get(first_leg, str("id")).empty());
    int older = cobjs.find(str("type"), str("caller"));
    ASSERT_NE(older, 0);
    int older_leg = legs.select(str("ref"), dec(older), 1, 0, false).at(0);
    // The older leg gets a recognisable dialog id. If the new call were looked up by its parties
    // alone, this id would be returned, as both calls have the same ones.
    legs.set(older_leg, str("id"), str("old-leg"), false, false);
    // Same parties while the older call is up: the new call's leg, not the older one's.
    str second = make_c2d2_call(a201, str("201"), str("5550100"), str());
    EXPECT_NE(second, "old-leg");
    EXPECT_NE(second, first);
    EXPECT_NE(legs.find(str("cid"), second), older_leg);
    // A destination that cannot be reached: empty, no call object left.
    int before = cobjs.row_count();
    facility_log log(LOG_APP, 5);
    // 202 has no registration in this test, so the first leg cannot be placed. The row count
    // proves that the call object created for the attempt was removed again.
    EXPECT_TRUE(make_c2d_call(a201, str("202"), str("5550100"), str()).empty());
    EXPECT_EQ(log.count("c2d: create call failed"), 1);
    EXPECT_EQ(cobjs.row_count(), before);
    // Header bytes in the numbers never reach the parties' addresses.
    make_c2d_call(a201, str("201"), str("55\r\nX: y"), str());
    int last = cobjs.last_row_id();
    EXPECT_EQ(col(last, "from"), "<sip:55X:y@pbx.example>");
}

// Fixed clocks handed to the caller code as plain functions. Counted from midnight they are 28620
// and 86280 seconds, one shortly before a full hour and one shortly before the end of the day.
uint32_t at_0757() { return 1797235020; }   // 2026-12-14 07:57 UTC
uint32_t at_2358() { return 1797292680; }   // 2026-12-14 23:58 UTC

TEST_F(caller_test, a_wake_up_snooze_writes_the_next_wake_up_time) {
    struct row {
        uint32_t (*clock)();
        // The stored setting has a two-digit minute but an unpadded hour, unlike the text of
        // wakeup_snooze_time, which would be 8:2.
        const char* stored;
    } rows[] = {{at_0757, "8:02"}, {at_2358, "0:03"}};
    for (const row& r : rows) {
        for (int l : legs.select_all(1000000, 0, false)) legs.delete_row(l);
        registrations.delete_rows(str("tuser"), dec(a202));
        set_caller_clock(r.clock);
        int c = ringing("wakeup");
        caller(c, 0).on_answer(str("d1"));
        caller(c, 0).on_dtmf(str("1"));
        // The clock is taken out before the check, so it does not stay installed for later tests
        // whatever the comparison gives.
        set_caller_clock(nullptr);
        EXPECT_EQ(S(get_extension_setting(a201, str("wakeup"))), r.stored);
    }
}

}  // namespace
