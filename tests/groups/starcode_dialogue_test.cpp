// The star-code dialogue: the prompt list of every state, the playback
// item by item, what follows the end of a played file, the greeting
// recording, and the keys in each state (hot desking, the PIN and its
// guessing limit, wake-up times, group redirection, clean-up).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../common/spoken_keys.h"
#include "starcode_fixture.h"
#include "messaging/pin_guard.h"

namespace {

using namespace starcode_fixture;

// Wrong PINs are counted outside the call, so the guard is reset before each test. Several tests
// call SetUp again to start over with a new call; calling the base class's SetUp directly starts
// over too but keeps the wrong PINs counted so far.
class starcode_dialogue_test : public starcode_test_base {
protected:
    void SetUp() override {
        starcode_test_base::SetUp();
        reset_pin_guard();
    }
    // Puts the state and the entry straight into the handler and asks for the list, without going
    // through set_state. The tables can thus go over every state without playing or recording
    // anything.
    std::string prompts_of(const char* s, const char* entry_text = "") {
        std::string out;
        run([&](starcode& h) {
            h.state = str(s);
            h.entry = str(entry_text);
            out = S(h.state_prompts());
            h.cobj = 0;
        });
        return out;
    }
    // Goes through the handler's own set_state, which also carries out what belongs to entering
    // the state, such as playing the first item or starting the recording. The entry already
    // stored with the call stays in place.
    void enter(const char* s) {
        run([&](starcode& h) { h.set_state(str(s)); });
    }
    // Sends each character as a key press of its own. A key may change the state, so the rest of
    // the text is handled in the new one: "202" in cfr1 can end in cfr2 on its last digit.
    void keys(const std::string& ks) {
        for (char k : ks) key(std::string(1, k).c_str());
    }
};

TEST_F(starcode_dialogue_test, the_prompt_list_of_every_state) {
    // The tail shared by the four states that ask for a forwarding number. It starts with a space
    // because it is appended to the opening prompt, and the items of a list are separated by
    // spaces.
    const std::string ask_fw = " $a/code_cf1.wav space10 $a/mb_to_delete.wav $a/bi_press_star.wav";
    struct {
        const char* state;
        // Only the states that say a number back use this. They turn each key into one file, so
        // "42" gives bi_4 and then bi_2, whereas the credit further down is said as whole numbers.
        const char* entry;
        std::string prompts;
    } cases[] = {
        {"trace", "", "$a/code_trace.wav"},
        {"bcidd", "", "$a/code_bcidd.wav"},
        {"bcide", "", "$a/code_bcide.wav"},
        {"cfad", "", "$a/code_cfad.wav"},
        {"cfbd", "", "$a/code_cfbd.wav"},
        {"cfnd", "", "$a/code_cfnd.wav"},
        {"dndd", "", "$a/code_dndd.wav"},
        {"dnde", "", "$a/code_dnde.wav"},
        {"agent_login", "", "$a/code_agent_login.wav"},
        {"agent_logout", "", "$a/code_agent_logout.wav"},
        {"clrvm", "", "$a/code_clrvm.wav"},
        {"banoe", "", "$a/code_banoe.wav"},
        {"banod", "", "$a/code_banod.wav"},
        {"vme", "", "$a/code_vme.wav"},
        {"vmd", "", "$a/code_vmd.wav"},
        {"cfr1", "", "$a/ex_enter_extension_number.wav space50"},
        {"ie", "", "$a/aa_enter_extension_number.wav space50"},
        {"pe", "", "$a/aa_enter_extension_number.wav space50"},
        {"re", "", "$a/aa_enter_extension_number.wav space50"},
        {"cfr2", "", "$a/ex_enter_access_code.wav space50"},
        {"cfr3", "", "$a/bi_active.wav"},
        {"cfr4", "", "$a/bi_inactive.wav"},
        {"cfr5", "", "$a/code_unavailable.wav"},
        {"cfr6", "", "$a/ex_wrong_pin_try_again.wav space20"},
        {"cfae", "", "$a/code_cfae.wav" + ask_fw},
        {"cfbe", "", "$a/code_cfbe.wav" + ask_fw},
        {"cfne", "", "$a/code_cfne.wav" + ask_fw},
        {"cfaa", "", "$a/aa_welcome_auto.wav $a/code_cfae.wav" + ask_fw},
        {"cfae1", "", "$m/noise.wav"},
        {"cfbe1", "", "$m/noise.wav"},
        {"cfne1", "", "$m/noise.wav"},
        {"cfaa1", "", "$m/noise.wav"},
        {"cfae2", "42", "$a/code_cf2.wav $a/bi_4.wav $a/bi_2.wav"},
        {"cfbe2", "7", "$a/code_cf3.wav $a/bi_7.wav"},
        {"cfne2", "7", "$a/code_cf4.wav $a/bi_7.wav"},
        {"park", "71", "$a/code_park.wav $a/bi_7.wav $a/bi_1.wav"},
        {"park_failed", "", "$a/code_park_failed.wav"},
        {"retrieve_failed", "", "$a/code_pickup_failed.wav"},
        {"not_exist", "", "$a/aa_not_existing.wav"},
        {"not_allowed", "", "$a/ex_permission.wav"},
        {"cleanup", "", "$a/code_pound_confirm.wav space20"},
        {"prerec", "", "$a/code_record_start.wav $a/mb_to_delete.wav $a/bi_press_star.wav $m/mb_beep.wav"},
        {"record", "", ""},
        {"deleted", "", "$a/mb_message_deleted.wav"},
        {"tap", "", ""},
        {"trans", "", "$a/code_transfered.wav"},
        {"black", "123", "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/code_blacklist.wav"},
        {"white", "123", "$a/bi_1.wav $a/bi_2.wav $a/bi_3.wav $a/code_whitelist.wav"},
        {"wkw", "", "$a/wk_welcome.wav $a/wk_enter_time.wav $a/wk_enter_cancel.wav $a/bi_press_star.wav space50"},
        {"wko", "", "$a/wk_off.wav"},
        {"pin", "", "$a/ex_enter_access_code.wav space20"},
        {"wrongpin", "", "$a/mb_wrong_pin.wav space10"},
        {"unavail", "", "$a/code_unavailable.wav"},
        {"no such state", "", "$a/code_unavailable.wav"},
        {"", "", "$a/code_unavailable.wav"},
    };
    for (auto& c : cases) EXPECT_EQ(prompts_of(c.state, c.entry), c.prompts) << c.state;
    // The wake-up time is said back as a clock time.
    std::string wkc = prompts_of("wkc", "8:45");
    // Only the opening file is fixed, and the size check then asks that something follows it. The
    // files that make up the spoken time are left open.
    EXPECT_EQ(wkc.rfind("$a/wk_on.wav ", 0), 0u) << wkc;
    EXPECT_GT(wkc.size(), std::string("$a/wk_on.wav ").size());
}

// The dialogues that offer a choice say each of its keys once, in the words
// of the shipped catalogues: a forwarding number ends with "#" or "*"
// clears it, a recording is dropped with "*", the wake-up call is cancelled
// with "*", the clean-up is confirmed with "#".
TEST_F(starcode_dialogue_test, every_choice_says_its_keys) {
    struct {
        const char* state;
        std::vector<std::string> keys;
    } cases[] = {
        {"cfae", {"#", "*"}}, {"cfbe", {"#", "*"}}, {"cfne", {"#", "*"}}, {"cfaa", {"#", "*"}},
        {"prerec", {"*"}},    {"wkw", {"*"}},       {"cleanup", {"#"}},
    };
    for (auto& c : cases) spoken_keys::expect_keys(prompts_of(c.state), c.keys, c.state);
}

TEST_F(starcode_dialogue_test, the_credit_is_said_whole_part_dot_fraction) {
    struct {
        const char* credit;
        // The parts on both sides of the dot are said as numbers, so "12.50" becomes 12, dot, 50.
        // Without a fraction there is no dot, and an empty text or one that is no number is said
        // as 0.
        const char* said;  // after "$a/ex_your_credit.wav "
    } cases[] = {
        {"3.5", "$a/bi_3.wav $a/bi_dot.wav $a/bi_5.wav"},
        {"7", "$a/bi_7.wav"},
        {"", "$a/bi_0.wav"},
        {"abc", "$a/bi_0.wav"},
        {"12.50", "$a/bi_12.wav $a/bi_dot.wav $a/bi_50.wav"},
    };
    for (auto& c : cases) {
        users.set(a201, str("credit"), str(c.credit), false, false);
        EXPECT_EQ(prompts_of("credit"), std::string("$a/ex_your_credit.wav ") + c.said) << c.credit;
    }
    // Bad texts say something and never crash.
    for (const char* bad : {"-1.5", "1.2.3", ".", "99999999999999999999", "1.", ".5"}) {
        // The twenty nines do not fit into 64 bits, and the others have a sign, a second dot or an
        // empty part. Just the opening file is required, so what is said for the amount may change
        // freely.
        users.set(a201, str("credit"), str(bad), false, false);
        EXPECT_EQ(prompts_of("credit").rfind("$a/ex_your_credit.wav", 0), 0u) << bad;
    }
}

TEST_F(starcode_dialogue_test, items_play_one_by_one_and_only_the_noise_loops) {
    enter("cfr1");
    auto st = commands(sent(), "SetDialogState");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]["PlayFile"], "audio_en/ex_enter_extension_number.wav");
    EXPECT_EQ(st[0]["PlayLoop"], "false");
    EXPECT_EQ(st[0]["PlayAlert"], "true");
    EXPECT_EQ(st[0]["StateCode"], "200");
    // The first item has gone out and the rest of the list waits in "if". Each end of a file takes
    // the next item from there, and once the column is empty the end of the list is handled.
    EXPECT_EQ(col(call, "if"), "space50");
    eof();
    st = commands(sent(), "SetDialogState");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(col(call, "if"), "");
    // Used up: the request is repeated.
    eof();
    st = commands(sent(), "SetDialogState");
    ASSERT_EQ(st.size(), 1u);
    EXPECT_EQ(st[0]["PlayFile"], "audio_en/ex_enter_extension_number.wav");
    EXPECT_EQ(state(), "cfr1");
    // In these states the caller is keying a number, so the noise has to go on until a key
    // arrives. Everything else is played once, because its end is what moves the dialogue on.
    for (const char* collecting : {"cfae1", "cfbe1", "cfne1", "cfaa1"}) {
        enter(collecting);
        st = commands(sent(), "SetDialogState");
        ASSERT_EQ(st.size(), 1u);
        EXPECT_EQ(st[0]["PlayLoop"], "true") << collecting;
        EXPECT_EQ(st[0]["PlayAlert"], "false") << collecting;
    }
}

TEST_F(starcode_dialogue_test, what_follows_the_end_of_a_played_list) {
    // A finished list has one of three results: a state that needs keys asks again, a state that
    // leads somewhere moves on, as cfr6 does to cfr2, and a state that only announced something
    // ends the call.
    struct {
        const char* from;
        const char* to;  // nullptr: the call ends 486
    } cases[] = {
        {"cfr1", "cfr1"},  {"cfr2", "cfr2"},   {"wkw", "wkw"},     {"pin", "pin"},     {"ie", "ie"},
        {"pe", "pe"},      {"cleanup", "cleanup"}, {"re", "re"},   {"cfr6", "cfr2"},   {"cfae", "cfae1"},
        {"cfbe", "cfbe1"}, {"cfne", "cfne1"}, {"cfaa", "cfaa1"},   {"prerec", "record"}, {"wrongpin", "pin"},
        {"dnde", nullptr}, {"unavail", nullptr}, {"trace", nullptr}, {"cfr3", nullptr}, {"deleted", nullptr},
        {"wkc", nullptr},  {"tap", nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        // Some rows end the call, so each case needs a new one. The fixture's set_state leaves no
        // items waiting, which is why a single eof already counts as the end of the whole list.
        SetUp();
        set_state(c.from);
        eof();
        auto out = sent();
        if (c.to) {
            EXPECT_EQ(state(), c.to);
            EXPECT_EQ(ended(out), "");
        } else {
            EXPECT_EQ(ended(out), "486 Busy Here");
        }
    }
}

TEST_F(starcode_dialogue_test, greeting_recording_states) {
    int record = record_of(a201);
    set_ext(a201, "personal_greetings", "1");
    // Five words: the table, the row, the file to record, the column to change and its value once
    // recording starts, then the value after a deletion. A "+" stands for a space within a value,
    // so "1+2" is stored as "1 2".
    std::string description =
        "extensions " + std::to_string(record) + " recordings/personal" + std::to_string(a201) +
        "-2.wav personal_greetings 1+2 1";
    // The description travels in the entry. It is stored under another state first, and the
    // following changes of state must hand it on untouched for "record" to find its file.
    set_state("cfr1", description.c_str());
    enter("prerec");
    EXPECT_EQ(col(call, "st"), "dw");
    sent();
    enter("record");
    EXPECT_EQ(col(call, "st"), "dt");
    auto out = sent();
    auto rec = commands(out, "SetRecording");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["ID"], "prompt");
    EXPECT_EQ(rec[0]["RecordFile"], "recordings/personal" + std::to_string(a201) + "-2.wav");
    // The column changes as soon as recording starts and not when it ends, so greeting 2 is
    // already listed while the caller is still speaking.
    EXPECT_EQ(ext(a201, "personal_greetings"), "1 2");
    // Nothing is played in "record"; leaving it stops the recording first.
    for (auto& st : commands(out, "SetDialogState")) EXPECT_EQ(st["PlayFile"], "");
    enter("deleted");
    EXPECT_EQ(col(call, "st"), "dw");
    out = sent();
    rec = commands(out, "SetRecording");
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["RecordFile"], "");
    // Descriptions naming no table, row 0 or no file record nothing.
    for (const char* bad : {"nosuch 1 f.wav wavfile", "legs 1 f.wav x", "extensions 0 f.wav x",
                            "extensions 1", "", "extensions abc f.wav x"}) {
        set_state("prerec", bad);
        enter("record");
        EXPECT_TRUE(commands(sent(), "SetRecording").empty()) << bad;
        // A description that cannot be used stops the recording only. The state is still entered,
        // so the dialogue goes on as usual.
        EXPECT_EQ(state(), "record");
    }
}

// --- Keys ---------------------------------------------------------------------------

TEST_F(starcode_dialogue_test, star_pound_and_digit_keys_by_state) {
    // Each row is one key press. The same key depends on what was keyed before it: "*" in cfae1
    // with "55" only empties the entry, while "*" with no digits clears the forward and goes to
    // cfad. For cfaa that clearing ends in not_allowed, since 201 has no "predir" permission here.
    struct {
        const char* state;
        // In prerec, record and cleanup the entry holds a description or an account row and not
        // keyed digits. A digit must therefore leave it alone, or the wrong row or file would be
        // changed later.
        const char* entry;
        const char* key;
        const char* next_state;
        // In ie, pe and re a number is given up as soon as no account can match: "9" fails at
        // once, while "2" may still become 201 to 203. "20" and then "2" completes 202, where re
        // finds no call to retrieve.
        const char* next_entry;
    } cases[] = {
        // "*"
        {"cfr1", "12", "*", "cfr1", ""},
        {"cfr2", "1", "*", "cfr2", ""},
        {"ie", "2", "*", "ie", ""},
        {"pe", "2", "*", "pe", ""},
        {"re", "2", "*", "re", ""},
        {"pin", "1", "*", "pin", ""},
        {"wrongpin", "1", "*", "pin", ""},
        {"wkw", "7", "*", "wko", ""},
        {"cfae1", "55", "*", "cfae1", ""},
        {"cfae", "", "*", "cfad", ""},
        {"cfbe1", "", "*", "cfbd", ""},
        {"cfne", "", "*", "cfnd", ""},
        {"cfaa", "", "*", "not_allowed", ""},
        {"dnde", "x", "*", "dnde", ""},
        // "#"
        {"cfr1", "12", "#", "cfr1", ""},
        {"pin", "1", "#", "wrongpin", ""},
        {"wrongpin", "1", "#", "pin", ""},
        {"wkw", "99", "#", "wkw", ""},
        {"wkw", "215", "#", "wkc", "2:15"},
        {"cfae", "", "#", "cfae", ""},
        {"record", "d", "#", "record", "d"},
        // digits
        {"cfae", "", "5", "cfae1", "5"},
        {"cfbe", "", "5", "cfbe1", "5"},
        {"cfne", "", "5", "cfne1", "5"},
        {"cfaa", "", "5", "cfaa1", "5"},
        {"cfae1", "5", "6", "cfae1", "56"},
        {"wrongpin", "99", "4", "pin", "4"},
        {"ie", "", "9", "not_exist", "9"},
        {"ie", "", "2", "ie", "2"},
        {"pe", "", "9", "not_exist", "9"},
        {"re", "", "9", "not_exist", "9"},
        {"re", "20", "2", "retrieve_failed", "202"},
        {"prerec", "extensions 1 f.wav c", "5", "prerec", "extensions 1 f.wav c"},
        {"record", "extensions 1 f.wav c", "5", "record", "extensions 1 f.wav c"},
        {"cleanup", "7", "3", "cleanup", "7"},
        {"dnde", "", "A", "dnde", "A"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " '" + c.entry + "' " + c.key);
        SetUp();
        // The forwards start out set, so the rows that clear one have a value to remove.
        set_ext(a201, "cfa", "300");
        set_ext(a201, "cfb", "300");
        set_ext(a201, "cfn", "300");
        set_state(c.state, c.entry);
        key(c.key);
        EXPECT_EQ(state(), c.next_state);
        EXPECT_EQ(entry(), c.next_entry);
    }
    // The forward states: "#" stores the keys, "*" before any key clears.
    set_state("cfae1", "555");
    key("#");
    EXPECT_EQ(ext(a201, "cfa"), "555");
    EXPECT_EQ(state(), "cfae2");
    set_state("cfae", "");
    key("*");
    EXPECT_EQ(ext(a201, "cfa"), "");
    set_state("cfbe1", "7");
    key("#");
    EXPECT_EQ(ext(a201, "cfb"), "7");
    EXPECT_EQ(state(), "cfbe2");
    // A caller who never stops keying does not grow the entry without end.
    set_state("cfr1", "");
    for (int i = 0; i < 200; i++) key("9");
    EXPECT_LE(entry().size(), 32u);
}

TEST_F(starcode_dialogue_test, wake_up_times) {
    struct {
        // Three keys are enough when the first cannot begin a two-digit hour: "845" is 8:45 at
        // once. After a 1 or 2 a fourth key is awaited, so "215" stays in wkw because it may
        // become 21:5x. "2500", "2400" and "0760" fail on the hour or the minutes, and nothing is
        // stored.
        const char* keys;
        const char* state;
        const char* stored;  // the settings writer drops a leading zero
    } cases[] = {
        {"845", "wkc", "8:45"},  {"0615", "wkc", "6:15"}, {"930", "wkc", "9:30"}, {"2500", "wkw", ""},
        {"2400", "wkw", ""},     {"215", "wkw", ""},       {"0760", "wkw", ""},    {"99", "wkw", ""},
        {"2359", "wkc", "23:59"}, {"1A30", "wkw", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.keys);
        SetUp();
        set_state("wkw");
        keys(c.keys);
        EXPECT_EQ(state(), c.state);
        EXPECT_EQ(ext(a201, "wakeup"), c.stored);
    }
    // The time is said back as keyed.
    set_state("wkw");
    keys("0615");
    EXPECT_EQ(entry(), "06:15");
    // 2, 1, 5 waits for a fourth key; "#" confirms it.
    set_state("wkw");
    keys("215");
    EXPECT_EQ(entry(), "215");
    key("#");
    EXPECT_EQ(ext(a201, "wakeup"), "2:15");
    EXPECT_EQ(state(), "wkc");
    // "*" cancels.
    set_state("wkw", "1");
    // The 2:15 stored just above is still set, so this removes a real wake-up time, and the "1"
    // already keyed does not stand in the way.
    key("*");
    EXPECT_EQ(ext(a201, "wakeup"), "");
    EXPECT_EQ(state(), "wko");
    struct {
        const char* keys;
        bool plain;
        // True means that "#" was pressed, so no further key can come. "130" is then 1:30, while
        // without "#" it may still go on to 13:0x and is not accepted yet. Too few or too many
        // digits, and minutes such as 70, fail either way.
        bool confirmed;
    } valid[] = {{"730", true, true}, {"130", false, true}, {"0730", true, true}, {"2400", false, false},
                 {"73", false, false}, {"07300", false, false}, {"", false, false}, {"770", false, false}};
    for (auto& v : valid) {
        EXPECT_EQ(is_valid_wakeup_time(str(v.keys), false), v.plain) << v.keys;
        EXPECT_EQ(is_valid_wakeup_time(str(v.keys), true), v.confirmed) << v.keys;
    }
}

TEST_F(starcode_dialogue_test, hot_desking) {
    set_ext(a202, "mb_pin", "1234");
    // The telephone is 201's and needs a registration, as the message-waiting notifications
    // checked further down are sent to it.
    add_registration(a201, "sip:201@192.0.2.1:5060", "r1");
    // The telephone's own number clears its hot desking, without a PIN.
    set_ext(a201, "cfr", "203");
    set_state("cfr1");
    facility_log log(LOG_APP, 5);
    keys("201");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(ext(a201, "cfr"), "");
    EXPECT_EQ(count_containing(log, "Extension 201 cleared hot seating"), 1);
    // An extension without a PIN cannot be hot-desked.
    set_state("cfr1");
    // 203 has no PIN until later in this test, so keying its number leads straight to the refusal
    // and never asks for one.
    keys("203");
    EXPECT_EQ(state(), "cfr5");
    // The PIN is compared once it is as long as the stored one.
    set_state("cfr1");
    keys("202");
    EXPECT_EQ(state(), "cfr2");
    // The number keyed in cfr1 is resolved once: "i2" keeps the PIN to compare with and "i3" the
    // account row, while the entry is freed for the PIN digits.
    EXPECT_EQ(col(call, "i2"), "1234");
    EXPECT_EQ(col(call, "i3"), std::to_string(a202));
    keys("123");
    EXPECT_EQ(state(), "cfr2");
    // The fourth key makes the entry as long as the stored PIN and triggers the comparison: "1235"
    // is wrong. The entry is emptied, and the next attempt may start in cfr6 without waiting for
    // the prompt to end.
    key("5");
    EXPECT_EQ(state(), "cfr6");
    EXPECT_EQ(entry(), "");
    keys("1234");
    EXPECT_EQ(state(), "cfr3");
    // The setting is kept at the extension being moved and names the telephone, so 202 points to
    // 201 and nothing is written at 201.
    EXPECT_EQ(ext(a202, "cfr"), "201");
    EXPECT_EQ(count_containing(log, "Extension 202 sets hot desking to 201"), 1);
    // A second extension at the same telephone replaces the first one: its
    // cfr is cleared and the telephone's own MWI restored before 203's is
    // sent.
    set_ext(a203, "mb_pin", "77");
    set_state("cfr1");
    keys("203");
    sent();
    keys("77");
    EXPECT_EQ(state(), "cfr3");
    EXPECT_EQ(ext(a202, "cfr"), "");
    EXPECT_EQ(ext(a203, "cfr"), "201");
    EXPECT_EQ(count_containing(log, "Hot desking for extension 203 is being replaced"), 1);
    // The message-waiting bodies sent to the telephone, in order: its own
    // account's first, then 203's.
    std::vector<std::string> accounts;
    auto hd_out = sent();
    // The account is looked for in the value of every field, so the test does not depend on which
    // field carries the body. The order of the matches is what counts: if 201's own state came
    // last, it would overwrite 203's at the telephone.
    for (auto& n : commands(hd_out, "SendNotify"))
        for (auto& [k, v] : n)
            if (v.find("Message-Account: sip:201@") != std::string::npos) accounts.push_back("201");
            else if (v.find("Message-Account: sip:203@") != std::string::npos) accounts.push_back("203");
    EXPECT_EQ(accounts, (std::vector<std::string>{"201", "203"}));
    // With several allowed the first one stays.
    set_setting(s_multiple_hot_destking, str("true"), false);
    set_state("cfr1");
    keys("202");
    keys("1234");
    EXPECT_EQ(ext(a202, "cfr"), "201");
    EXPECT_EQ(ext(a203, "cfr"), "201");
    // Keying the PIN of an extension hot-desked here clears it.
    set_state("cfr1");
    keys("202");
    keys("1234");
    EXPECT_EQ(state(), "cfr4");
    EXPECT_EQ(ext(a202, "cfr"), "");
    EXPECT_EQ(count_containing(log, "Extension 202 cleared hot desking"), 1);
}

TEST_F(starcode_dialogue_test, wrong_pins_end_the_call_and_block_the_account) {
    set_ext(a202, "mb_pin", "1234");
    facility_log log(LOG_APP, 3);
    // Hot desking: the third wrong PIN ends the call busy.
    set_state("cfr1");
    keys("202");
    keys("0000");
    keys("1111");
    EXPECT_EQ(state(), "cfr6");
    // Drops the answers to the first two attempts, so that the busy ending found next must come
    // from the third wrong PIN.
    sent();
    keys("2222");
    EXPECT_EQ(ended(sent()), "486 Busy Here");
    EXPECT_EQ(count_containing(log, "wrong PINs"), 1);
    // The caller's own PIN after a greeting code: likewise.
    SetUp();
    set_ext(a201, "mb_pin", "4321");
    // 201 has a PIN, so the greeting code is held back and the PIN is asked for first. The state
    // wrongpin takes new digits directly, as the second attempt shows.
    run([](starcode& s) { s.on_code(str("*98*2"), false); });
    EXPECT_EQ(state(), "pin");
    keys("1111");
    EXPECT_EQ(state(), "wrongpin");
    keys("2222");
    sent();
    keys("3333");
    EXPECT_EQ(ended(sent()), "486 Busy Here");
    // The right PIN runs the code that asked for it.
    SetUp();
    set_ext(a201, "mb_pin", "4321");
    run([](starcode& s) { s.on_code(str("*98*2"), false); });
    keys("4321");
    EXPECT_EQ(state(), "prerec");
    // Once the PIN is accepted, the entry no longer holds its digits but the description of the
    // greeting to record.
    EXPECT_EQ(entry().rfind("extensions ", 0), 0u);
    // Ten wrong PINs of one account within minutes, over several calls,
    // block its PIN entry: even the right PIN then ends the call.
    for (int call_no = 0; call_no < 4; call_no++) {
        starcode_test_base::SetUp();  // the guard remembers across calls
        set_ext(a202, "mb_pin", "1234");
        set_state("cfr1");
        keys("202");
        for (int i = 0; i < 3; i++) keys("9999");
    }
    starcode_test_base::SetUp();
    set_ext(a202, "mb_pin", "1234");
    facility_log blocked(LOG_APP, 3);
    set_state("cfr1");
    keys("202");
    sent();
    keys("1234");
    EXPECT_EQ(ended(sent()), "486 Busy Here");
    // The correct PIN must have no effect while the account is blocked, so besides the ended call
    // the hot desking itself is checked to be unset.
    EXPECT_EQ(ext(a202, "cfr"), "");
    EXPECT_GE(count_containing(blocked, "blocked"), 1);
}

TEST_F(starcode_dialogue_test, group_redirection) {
    int att = add_account(d, "300", "attendants");
    int hunt = add_account(d, "600", "hunts");
    int row = record_of(att), hrow = record_of(hunt);
    // The words of "flag" and "night" belong together by position: "#1" goes with 400. A
    // redirection puts "#t" and its number in front of both lists, and clearing takes both front
    // words off again, so they must stay equally long.
    attendants.set(row, str("flag"), str("#1"), false, false);
    attendants.set(row, str("night"), str("400"), false, false);
    // Without permission nothing changes.
    set_state("cfaa1", "555");
    key("#");
    EXPECT_EQ(state(), "not_allowed");
    EXPECT_EQ(S(attendants.get(row, str("flag"))), "#1");
    // The permission is a list of patterns over group numbers. "3*" lets 201 redirect 300, while
    // the hunt group 600 has to stay unchanged in the same run.
    set_ext(a201, "predir", "3*");
    facility_log log(LOG_APP, 6);
    set_state("cfaa1", "555");
    key("#");
    EXPECT_EQ(state(), "cfae2");
    EXPECT_EQ(S(attendants.get(row, str("flag"))), "#t #1");
    EXPECT_EQ(S(attendants.get(row, str("night"))), "555 400");
    EXPECT_EQ(S(hunts.get(hrow, str("flag"))), "");  // 600 is not in 3*
    EXPECT_EQ(count_containing(log, "Setting redirection for 300 in domain pbx.example to 555"), 1);
    // Changed: the front destination only.
    set_state("cfaa1", "556");
    key("#");
    // A redirection is already in front, so no second "#t" may be added. Otherwise one clearing
    // would not bring back the original lists.
    EXPECT_EQ(S(attendants.get(row, str("flag"))), "#t #1");
    EXPECT_EQ(S(attendants.get(row, str("night"))), "556 400");
    EXPECT_EQ(count_containing(log, "Changing redirection for 300"), 1);
    // Cleared with "*" before any digit.
    set_state("cfaa1", "");
    key("*");
    EXPECT_EQ(state(), "cfad");
    EXPECT_EQ(S(attendants.get(row, str("flag"))), "#1");
    EXPECT_EQ(S(attendants.get(row, str("night"))), "400");
    EXPECT_EQ(count_containing(log, "Clearing redirection for 300"), 1);
    // One named group only; another type counts nothing.
    set_ext(a201, "predir", "*");
    // With a group named in "i2" the redirection is limited to it, although "*" would now permit
    // all of them. 600 gets the 9 and 300 keeps its 400.
    cobjs.set(call, str("i2"), str("600"), false, false);
    set_state("cfaa1", "9");
    key("#");
    EXPECT_EQ(S(hunts.get(hrow, str("night"))), "9");
    EXPECT_EQ(S(attendants.get(row, str("night"))), "400");
    cobjs.set(call, str("i2"), str("202"), false, false);
    set_state("cfaa1", "9");
    key("#");
    // 202 is an extension and not a group that can be redirected, so nothing was changed. No
    // change at all is answered like a lack of permission, even though "*" permits every number.
    EXPECT_EQ(state(), "not_allowed");
}

TEST_F(starcode_dialogue_test, cleanup_and_greeting_deletion) {
    set_ext(a202, "dnd", "true");
    set_ext(a202, "mb_pin", "55");
    set_ext(a201, "dnd", "true");
    // Names the extensions that 201 may reset with the code. Both have "dnd" set, which shows
    // afterwards that only the target was reset and not the caller.
    set_ext(a201, "cleanup", "202");
    run([](starcode& s) { s.on_code(str("*84202"), false); });
    EXPECT_EQ(state(), "cleanup");
    // Digits do not change whose extension is reset.
    key("3");
    // The entry holds the account row of 202 and not its number. A digit appended to it would
    // point "#" at a different account.
    EXPECT_EQ(entry(), std::to_string(a202));
    sent();
    key("#");
    EXPECT_EQ(ext(a202, "dnd"), "");
    EXPECT_EQ(ext(a202, "mb_pin"), "55");  // kept
    EXPECT_EQ(ext(a201, "dnd"), "true");
    EXPECT_EQ(notes("update_mwi", a202), 1);
    EXPECT_EQ(ended(sent()), "486 Busy Here");

    // "*" while recording deletes the file and writes word 5.
    SetUp();
    // SetUp has built new tables, so the row is read again and not carried over from before.
    int record = record_of(a201);
    set_ext(a201, "personal_greetings", "1 2");
    std::string file = "recordings/personal" + std::to_string(a201) + "-2.wav";
    std::string description = "extensions " + std::to_string(record) + " " + file + " personal_greetings 1+2 1";
    for (const char* s : {"prerec", "record"}) {
        SCOPED_TRACE(s);
        // The first pass leaves the column at "1". Putting "1 2" back gives the second pass
        // something to change as well.
        set_ext(a201, "personal_greetings", "1 2");
        set_state(s, description.c_str());
        key("*");
        auto out = sent();
        EXPECT_EQ(ext(a201, "personal_greetings"), "1");
        auto del = commands(out, "DeleteFile");
        ASSERT_EQ(del.size(), 1u);
        EXPECT_EQ(del[0]["Name"], file);
        EXPECT_EQ(state(), "deleted");
    }
    // A description naming no table deletes nothing but still says so.
    set_state("record", "nosuch 1 x.wav c");
    key("*");
    EXPECT_TRUE(commands(sent(), "DeleteFile").empty());
    EXPECT_EQ(state(), "deleted");
}

}  // namespace
