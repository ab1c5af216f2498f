// The keypad dialogue of a voicemail call: the reaction of every state to
// its keys, PIN entry and its limits, playback control, deleting and
// saving a message with its copies, the owner's menus, and forwarding.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/time.h"
#include "messaging/account_events.h"
#include "messaging/mailbox.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"
#include "messaging/pin_guard.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

void put_file(const std::string& path, const std::string& body) {
    make_directories(str::from(path));
    std::ofstream(path, std::ios::binary) << body;
}

// The names of the commands queued, in order.
std::vector<std::string> command_names(const std::vector<std::string>& envelopes) {
    // Takes each envelope apart by eating elements off the front of the remaining text: first the
    // children of the envelope, then those of its Body. Both loops end because the text gets
    // shorter with every element taken.
    std::vector<std::string> out;
    for (const std::string& e : envelopes) {
        str rest = xml_node::parse(link_test::B(e), true).raw_content();
        while (!rest.empty()) {
            xml_node body = xml_node::parse(xml_take_element(rest), false);
            // Other children of the envelope, such as a header, hold no commands.
            if (strip_name_prefix(body.name()) != "Body") continue;
            str list = body.raw_content();
            while (!list.empty()) {
                xml_node m = xml_node::parse(xml_take_element(list), false);
                // Prefixes are stripped so that tests can compare bare names; an element without a
                // name is passed over.
                if (!m.name().empty()) out.push_back(S(strip_name_prefix(m.name())));
            }
        }
    }
    return out;
}

// Drives the dialogue one key at a time. A test writes the state and its data into the columns of
// the call, presses a key through key(), and then checks three things: the columns, the commands
// returned, and the messages or settings changed. Nothing is kept in a handler object between
// keys, so a test can start in the middle of the dialogue just by setting columns.
class keypad_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        // The failures counted by the PIN guard are not part of the call's row, so they would
        // outlast a test. They are cleared both before and after each one.
        reset_pin_guard();
        // A call of 201 in the mailbox of 202.
        cobjs.set(call, str("type"), str("mailbox"), false, false);
        cobjs.set(call, str("iu"), dec(a202), false, false);
        legs.set(primary, str("ext"), dec(a201), false, false);
        legs.set(primary, str("cid"), str("call-1@host"), false, false);
        // "en" has the long forwarding prompts, "xx" lacks them.
        put_file("audio_en/mb_to_move2.wav", "RIFF");
        // The prompt is written as a file and also announced for "en". Tests that want the short
        // forwarding form switch the call to "xx", for which neither is done.
        note_audio_prompt(str("en"), str("mb_to_move2"));
        cobjs.set(call, str("lang"), str("en"), false, false);
        // Drops the commands and requests that the setup itself caused, so that the first key of a
        // test returns only its own.
        sent();
        messaging_requests.clear();
    }
    void TearDown() override {
        reset_pin_guard();
        routing_test_base::TearDown();
    }
    std::string col(const char* column) { return S(cobjs.get(call, str(column))); }
    void set_col(const char* column, const std::string& value) {
        cobjs.set(call, str(column), str::from(value), false, false);
    }
    std::string ext(int account, const char* column) { return S(get_extension_setting(account, str(column))); }
    // One key on a fresh handler; the commands sent.
    std::vector<std::string> key(const char* k) {
        { mailbox(call, 0).on_dtmf(str(k)); }
        // The inner block destroys the handler before the commands are read. The next key
        // therefore works from what was stored, as it would for a key arriving later in a real
        // call.
        return sent();
    }
    // Lets create_message make the row and choose the file name, then overrides the new flag and
    // the Call-ID. Most tests need a Call-ID of their own, because messages with the same one are
    // treated as copies of each other.
    int add_message(int account, const char* call_id, const char* is_new = "true", const char* type = "vmail") {
        int row = create_message(call, account, str(type));
        messages.set(row, str("new"), str(is_new), false, false);
        messages.set(row, str("callid"), str(call_id), true, false);
        // The row number at the end makes the content of every file different, so a copy can be
        // matched to its original.
        put_file(S(messages.get(row, str("filename"))), "RIFF....WAVEdata" + std::to_string(row));
        return row;
    }
    std::string msg(int row, const char* column) { return S(messages.get(row, str(column))); }
    // Queues a single message in the form "id:position" and makes it the current one. With 0 the
    // queue is "0:1", an entry that names no message.
    void play_queue(int message) {
        set_col("i1", std::to_string(message) + ":1");
        set_col("i4", std::to_string(message));
    }
};

// ---- the state and key table -------------------------------------------------

TEST_F(keypad_test, state_and_key_table) {
    // One row is one key pressed in one state, with no message queued. Rows do not build on each
    // other, since the loop below sets every column they depend on again. A row for a new state or
    // key can go anywhere in the table.
    struct row {
        const char* state;
        // "A" is a valid key but no digit. Over the greeting it stops the prompt and starts PIN
        // entry with nothing typed, and in cc1 it leaves for move_mb2.
        const char* key;
        const char* digits;
        // The PIN decides what a digit over the greeting means. With "1234" a 5 starts PIN entry;
        // with "1" or no PIN at all it is ignored, though "*" still asks for one. The entry is
        // judged when it is as long as the PIN: "123" and 4 log in without "#", "123" and 5 fail,
        // and "#" after "12" fails early.
        const char* pin;
        const char* to_state;
        // Not every change of state clears the digits. "*" in starcode returns to the menu with
        // "*5" still there, and mm1 goes back to move_mb2 with its "4", so a state that collects
        // digits cannot count on finding none.
        const char* to_digits;
        const char* command;  // sent after the inactivity timer; "" none at all
    } rows[] = {
        // Caller leaving a message.
        {"announcement", "*", "12", "1234", "ask_pin", "", "SetDialogState"},
        {"announcement", "#", "", "1234", "announcement", "", "SetDialogState"},
        {"announcement", "5", "", "1234", "wait_pin", "5", "SetDialogState"},
        {"announcement", "0", "", "1234", "wait_pin", "0", "SetDialogState"},
        {"announcement", "A", "", "1234", "wait_pin", "", "SetDialogState"},
        {"announcement", "5", "", "1", "announcement", "", ""},
        {"announcement", "5", "", "", "announcement", "", ""},
        {"announcement", "*", "", "1", "ask_pin", "", "SetDialogState"},
        {"full", "*", "3", "1234", "ask_pin", "", "SetDialogState"},
        {"full", "1", "", "1234", "full", "", ""},
        {"announcement3", "#", "", "1234", "announcement3", "", ""},
        {"thanks", "1", "", "1234", "thanks", "", ""},
        {"thanks2", "*", "", "1234", "thanks2", "", ""},
        {"message_deleted", "1", "", "1234", "message_deleted", "", ""},
        // Login.
        {"ask_pin", "1", "", "1234", "ask_pin", "1", "SetDialogState"},
        {"wait_pin", "3", "12", "1234", "wait_pin", "123", ""},
        {"wait_pin", "4", "123", "1234", "menu", "", "SetDialogState"},
        {"wait_pin", "5", "123", "1234", "wrong_pin", "", "SetDialogState"},
        {"wait_pin", "#", "12", "1234", "wrong_pin", "", "SetDialogState"},
        {"ask_pin", "#", "", "1234", "wrong_pin", "", "SetDialogState"},
        {"wait_pin", "*", "12", "1234", "wait_pin", "", ""},
        {"wrong_pin", "7", "", "1234", "wait_pin", "7", ""},
        {"wrong_pin", "#", "9", "1234", "wait_pin", "", ""},
        // Owner menus.
        {"menu", "1", "", "", "read_messages", "", "SetDialogState"},
        {"menu", "2", "", "", "pin_greet", "", "SetDialogState"},
        {"menu", "3", "", "", "name_prerec", "", "SetDialogState"},
        {"menu", "4", "", "", "greet_prerec", "", "SetDialogState"},
        {"menu", "5", "", "", "rec1", "", "SetDialogState"},
        {"menu", "9", "", "", "greet_list", "", "SetDialogState"},
        {"menu", "*", "", "", "starcode", "*", "SetDialogState"},
        {"menu", "7", "", "", "menu", "", ""},
        {"read_messages", "*", "", "", "menu", "", "SetDialogState"},
        {"read_messages", "#", "", "", "menu", "", "SetDialogState"},
        {"starcode", "5", "*", "", "starcode", "*5", ""},
        {"starcode", "*", "*5", "", "menu", "*5", "SetDialogState"},
        {"starcode", "#", "", "", "starcode", "", ""},
        {"pin_greet", "7", "", "", "pin_enter", "7", ""},
        {"pin_greet", "*", "", "", "menu", "", "SetDialogState"},
        {"pin_greet", "#", "", "", "pin_greet", "", ""},
        {"pin_enter", "2", "12", "", "pin_enter", "122", ""},
        {"pin_enter", "2", "123", "", "pin_verify", "1232", "SetDialogState"},
        {"pin_enter", "*", "123", "", "pin_greet", "123", "SetDialogState"},
        {"pin_verify", "*", "1232", "5555", "menu", "", "SetDialogState"},
        {"name_greet", "1", "", "", "name_prerec", "", "SetDialogState"},
        {"name_prerec", "1", "", "", "name_prerec", "", ""},
        {"greet_prerec", "#", "", "", "greet_prerec", "", ""},
        {"rec1", "*", "", "", "rec1", "", ""},
        {"name_rec", "#", "", "", "name_postrec", "", "SetRecording"},
        {"name_postrec", "1", "", "", "name_play", "", "SetDialogState"},
        {"name_postrec", "3", "", "", "name_prerec", "", "SetDialogState"},
        {"name_postrec", "#", "", "", "name_postrec", "", ""},
        {"name_play", "#", "", "", "name_postrec", "", "SetDialogState"},
        {"greet_rec", "*", "", "", "greet_postrec", "", "SetRecording"},
        {"greet_postrec", "1", "", "", "greet_play", "", "SetDialogState"},
        {"greet_play", "*", "", "", "greet_postrec", "", "SetDialogState"},
        {"greet_list", "3", "", "", "greet_list", "", ""},
        {"greet_list", "*", "", "", "menu", "", "SetDialogState"},
        // Playback with no message queued.
        {"read_short", "*", "", "", "menu", "", "SetDialogState"},
        {"next_message", "#", "", "", "menu", "", "SetDialogState"},
        {"next_message", "2", "", "", "next_message", "", ""},
        {"next_message", "4", "", "", "read_short", "", ""},
        {"read_env", "5", "", "", "read_env", "", "SetPlaybackSpeed"},
        {"call_back", "*", "201", "", "next_message", "201", "SetDialogState"},
        // Forwarding.
        {"move_mb2", "1", "9", "", "mm1", "", "SetDialogState"},
        {"move_mb2", "2", "9", "", "cc1", "", "SetDialogState"},
        {"move_mb2", "3", "", "", "move_rec1", "", "SetDialogState"},
        {"mm1", "4", "", "", "mm1", "4", "SetDialogState"},
        {"mm1", "*", "4", "", "move_mb2", "4", "SetDialogState"},
        {"mm2", "1", "", "", "mm2", "", ""},
        {"cc1", "*", "12", "", "cc1", "", "SetDialogState"},
        {"cc1", "A", "12", "", "move_mb2", "12", "SetDialogState"},
        {"move_rec1", "*", "", "", "move_mb2", "", "SetDialogState"},
        {"move_mailbox", "*", "", "", "next_message", "", "SetDialogState"},
        {"move_mailbox", "*", "4", "", "move_mailbox", "", "SetDialogState"},
        {"move_mailbox", "#", "", "", "move_mailbox", "", "SetDialogState"},
        {"move_confirm", "*", "203", "", "next_message", "", "SetDialogState"},
        {"move_confirm", "2", "203", "", "move_rec1", "203", "SetDialogState"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.state) + " key " + r.key + " digits " + r.digits);
        set_col("is", r.state);
        set_col("i2", r.digits);
        // With an empty queue, leaving a message has nowhere to go but the menu, which is what the
        // playback rows expect.
        set_col("i1", "");
        set_col("i4", "0");
        // Three rows end in a wrong PIN, and three wrong PINs end a call. Clearing this column and
        // the guard lets every row start without earlier failures.
        set_col("i6", "");
        reset_pin_guard();
        set_ext(a202, "mb_pin", r.pin);
        std::vector<std::string> out = key(r.key);
        EXPECT_EQ(col("is"), r.to_state);
        EXPECT_EQ(col("i2"), r.to_digits);
        std::vector<std::string> names = command_names(out);
        // Every key restarts the inactivity timer at 300 s first.
        ASSERT_GE(names.size(), 1u);
        EXPECT_EQ(names[0], "SetDialogTimeout");
        auto timer = commands(out, "SetDialogTimeout");
        EXPECT_EQ(timer[0]["Arg1"], "inactive");
        EXPECT_EQ(timer[0]["Expires"], "300000");
        // A row without a command allows the timer and nothing else, so an unexpected prompt or
        // playback command fails here.
        if (std::string(r.command).empty()) {
            EXPECT_EQ(names.size(), 1u) << names.back();
        } else {
            bool found = false;
            // The command only has to be somewhere after the timer. Others may come with it, and
            // their order is left to the tests of the single features.
            for (size_t i = 1; i < names.size(); i++) found |= names[i] == r.command;
            EXPECT_TRUE(found) << r.command;
        }
    }
}

TEST_F(keypad_test, other_key_texts_are_logged_or_start_fax) {
    set_col("is", "menu");
    {
        facility_log log(LOG_APP, 0);
        // Neither text is a key, so not even the inactivity timer is restarted.
        for (const char* k : {"12", ""}) EXPECT_TRUE(key(k).empty()) << k;
        EXPECT_EQ(log.count("Received unknown DTMF 12"), 1);
    }
    for (const char* state : {"menu", "record", "announcement"}) {
        for (const char* k : {"F", "f"}) {
            set_col("is", state);
            std::vector<std::string> names = command_names(key(k));
            // The timer restart and the switch to T.38 fax, nothing more. The state stays as it
            // was, even in the middle of a recording.
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[1], "StartT38");
            EXPECT_EQ(col("is"), state);
        }
    }
}

// ---- caller ------------------------------------------------------------------------

TEST_F(keypad_test, the_owner_types_the_pin_over_the_greeting_without_hash) {
    set_ext(a202, "mb_pin", "1234");
    // A waiting message changes where the login leads: to read_messages here, to the menu in the
    // table above, where the mailbox is empty.
    add_message(a202, "other@host");
    set_col("is", "announcement");
    std::vector<std::string> first = key("1");
    auto stop = commands(first, "SetDialogState");
    ASSERT_EQ(stop.size(), 1u);
    // An empty file to play is what silences the greeting. The digit that did so also counts as
    // the first of the PIN, so only three more are needed.
    EXPECT_EQ(stop[0]["PlayFile"], "");
    for (const char* k : {"2", "3"}) key(k);
    EXPECT_EQ(col("is"), "wait_pin");
    key("4");
    EXPECT_EQ(col("is"), "read_messages");
    EXPECT_EQ(col("i2"), "");
}

TEST_F(keypad_test, hash_over_the_greeting_plays_the_beep_and_then_records) {
    set_col("is", "announcement");
    auto beep = commands(key("#"), "SetDialogState");
    // "#" only changes what is played; the state remains announcement. Recording starts once the
    // end of the beep is reported by on_eof, so the two steps must not be merged.
    ASSERT_EQ(beep.size(), 1u);
    EXPECT_EQ(beep[0]["PlayFile"], "audio_moh/mb_beep.wav");
    EXPECT_EQ(beep[0]["StateCode"], "200");
    { mailbox(call, 0).on_eof(); }
    EXPECT_EQ(col("is"), "record");
}

TEST_F(keypad_test, zero_leaves_for_the_escape_only_when_there_is_one) {
    // With this PIN alone a 0 would be its first digit, as in the table. Both settings are present
    // to show that the escape goes first.
    set_ext(a202, "mb_pin", "1234");
    set_ext(a202, "mailbox_escape", "203");
    set_col("is", "announcement");
    std::vector<std::string> out = key("0");
    // The call has left the mailbox for 203 (unreachable: its own mailbox)
    // with fax detection off first.
    EXPECT_EQ(col("iu"), std::to_string(a203));
    auto fax = commands(out, "FaxDetection");
    ASSERT_GE(fax.size(), 1u);
    EXPECT_EQ(fax[0]["Fax"], "false");
    // The 0 was used up by the escape and must not remain as a typed digit.
    EXPECT_NE(col("i2"), "0");
}

TEST_F(keypad_test, hash_or_star_end_the_recording_and_s_ends_the_call) {
    for (const char* k : {"#", "*", "S"}) {
        SCOPED_TRACE(k);
        set_col("is", "announcement");
        { mailbox(call, 0).set_state(str("record")); }
        // Entering the record state creates the message, and its id is then in this column. It has
        // to be read before the key, because a hang-up deletes the row.
        int m = std::stoi(col("i4"));
        // Forgets what starting the recording sent, so the timers checked below belong to the key
        // alone.
        sent();
        messaging_requests.clear();
        std::vector<std::string> out = key(k);
        auto timers = commands(out, "SetDialogTimeout");
        if (std::string(k) == "S") {
            // A hang-up: the message (too short here) goes, the call ends.
            EXPECT_FALSE(messages.has_row(m));
            auto end = commands(out, "SetDialogState");
            // The last SetDialogState counts, since others may precede the one that ends the call.
            ASSERT_GE(end.size(), 1u);
            EXPECT_EQ(end.back()["StateCode"], "486");
            continue;
        }
        // The first timer is the 300 s restart that every key causes. The second replaces it with
        // 30 s for the choice after the recording.
        ASSERT_GE(timers.size(), 2u);
        EXPECT_EQ(timers[1]["Arg1"], "inactive");
        EXPECT_EQ(timers[1]["Expires"], "30000");
        EXPECT_EQ(col("is"), "after_recording");
        // Kept whatever its length.
        ASSERT_TRUE(messages.has_row(m));
        EXPECT_EQ(msg(m, "type"), "vmail");
        // The Call-ID is that of the caller's leg, set in SetUp. It is what later ties copies of
        // this message together.
        EXPECT_EQ(msg(m, "callid"), "call-1@host");
    }
}

TEST_F(keypad_test, after_recording_keys) {
    // 1 and 2 both discard the message, but 1 ends with thanks while 2 leads to a new
    // announcement. 3 and 4 mark it and stay for another choice, 9 finishes, and 5 has no meaning
    // here.
    struct {
        const char* key;
        const char* state;
        bool kept;
        const char* urgent;
    } cases[] = {{"1", "thanks2", false, ""},   {"2", "announcement3", false, ""}, {"3", "after_recording", true, "urgent"},
                 {"4", "after_recording", true, "private"}, {"9", "thanks", true, ""},   {"5", "after_recording", true, ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.key);
        int m = add_message(a202, "call-1@host");
        set_col("is", "after_recording");
        set_col("i4", std::to_string(m));
        // Requests of the previous case would otherwise still be in the list.
        messaging_requests.clear();
        std::vector<std::string> out = key(c.key);
        EXPECT_EQ(col("is"), c.state);
        EXPECT_EQ(messages.has_row(m), c.kept);
        if (c.kept) {
            EXPECT_EQ(msg(m, "urgent"), c.urgent);
        }
        int mails = 0;
        // The comparison adds 1 for each exact match, so a mail queued twice fails as well. Only 9
        // may queue one: marking a message as urgent or private does not send it yet.
        for (const str& n : messaging_requests) mails += S(n) == "send_voicemail_email " + std::to_string(m) + " 0";
        EXPECT_EQ(mails, std::string(c.key) == "9" ? 1 : 0);
    }
}

// ---- PIN limits ----------------------------------------------------------------

TEST_F(keypad_test, three_wrong_pins_end_the_call_with_486) {
    set_ext(a202, "mb_pin", "1234");
    facility_log log(LOG_APP, 3);
    for (int attempt = 1; attempt <= 3; attempt++) {
        SCOPED_TRACE(attempt);
        // Puts the call back one digit before a full entry: "999" and 9 make the wrong PIN 9999.
        // Unlike the table test, this loop clears no failures, so they add up to the third, which
        // ends the call.
        set_col("is", "wait_pin");
        set_col("i2", "999");
        std::vector<std::string> out = key("9");
        auto end = commands(out, "SetDialogState");
        if (attempt < 3) {
            EXPECT_EQ(col("is"), "wrong_pin");
            continue;
        }
        ASSERT_GE(end.size(), 1u);
        EXPECT_EQ(end.back()["StateCode"], "486");
    }
    EXPECT_EQ(log.count("Mailbox: 3 wrong PINs for mailbox 202, ending the call"), 1);
}

TEST_F(keypad_test, ten_failures_block_the_mailbox_for_five_minutes) {
    set_ext(a202, "mb_pin", "1234");
    int64_t now = rtimestamp::now().to_ms();
    // Nine failures go straight to the guard, as if from earlier calls, because a single call
    // would be ended after three. The tenth comes from the key below and is the one that sets the
    // block and writes the log line.
    for (int i = 0; i < 9; i++) record_pin_failure(a202, now);
    facility_log log(LOG_APP, 3);
    set_col("is", "wait_pin");
    set_col("i2", "123");
    key("5");
    EXPECT_EQ(log.count("Mailbox: PIN entry of mailbox 202 blocked for 5 minutes after repeated wrong PINs"), 1);
    // The right PIN is refused while the block lasts; another mailbox is free.
    set_col("is", "wait_pin");
    set_col("i2", "123");
    key("4");
    // The correct PIN gets the same answer as a wrong one, so the caller does not learn that it
    // was right.
    EXPECT_EQ(col("is"), "wrong_pin");
    EXPECT_TRUE(pin_entry_blocked(a202, now));
    // The block belongs to one account; a second mailbox is still open at the same moment.
    EXPECT_FALSE(pin_entry_blocked(a203, now));
    reset_pin_guard();
    // The two refused entries above also count against this call, so its own column is cleared
    // along with the guard before the PIN is tried again.
    set_col("i6", "");
    set_col("is", "wait_pin");
    set_col("i2", "123");
    key("4");
    EXPECT_EQ(col("is"), "menu");
}

// ---- playback ------------------------------------------------------------------------

TEST_F(keypad_test, playback_speed_keys) {
    // 2 switches between stop (0) and normal speed (1), and an empty column counts as normal. 3
    // goes one step faster, and from a stop it starts at 2: "331" from 0 gives 2, 3 and then -1,
    // because 1 turns a forward speed directly into -1. Further presses of 1 go on to -2 and -3.
    struct {
        const char* start;
        const char* keys;
        std::vector<std::string> speeds;
    } cases[] = {
        {"1", "222", {"0", "1", "0"}},
        {"", "2", {"0"}},
        {"0", "331", {"2", "3", "-1"}},
        {"-1", "11", {"-2", "-3"}},
        {"5", "3", {"6"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " " + c.keys);
        set_col("is", "read_short");
        set_col("i5", c.start);
        for (size_t i = 0; c.keys[i]; i++) {
            char k[2] = {c.keys[i], 0};
            auto set = commands(key(k), "SetPlaybackSpeed");
            ASSERT_EQ(set.size(), 1u);
            EXPECT_EQ(set[0]["Speed"], c.speeds[i]);
            // The speed has to be stored in the call, since the next key starts from it with a new
            // handler.
            EXPECT_EQ(col("i5"), c.speeds[i]);
            EXPECT_EQ(col("is"), "read_short");
        }
    }
}

TEST_F(keypad_test, help_list_and_the_forwarding_form_follow_the_language) {
    // The same key 6 leads to two different forms. Where the long prompt exists, as SetUp arranges
    // for "en", it opens move_mb2; otherwise the caller gets move_mailbox.
    struct {
        const char* lang;
        const char* move_prompt;
        const char* state;
    } cases[] = {{"en", "$a/mb_to_move2.wav", "move_mb2"}, {"xx", "$a/mb_to_move.wav", "move_mailbox"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.lang);
        cobjs.set(call, str("lang"), str(c.lang), false, false);
        set_col("is", "next_message");
        std::vector<std::string> out = key("0");
        auto play = commands(out, "SetDialogState");
        ASSERT_EQ(play.size(), 1u);
        std::string want;
        // The position in this list is the key: the first entry is announced with 1, the ninth
        // with 9. Only the sixth, the forwarding prompt, differs between the languages.
        const char* items[] = {"$a/mb_reverse.wav",    "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
                               "$a/mb_to_repeat.wav",  "$a/mb_to_envelope.wav",   c.move_prompt,
                               "$a/mb_to_delete.wav",  "$a/mb_to_callback.wav",   "$a/mb_to_save.wav"};
        for (int i = 0; i < 9; i++)
            want += std::string(items[i]) + " $a/bi_press_" + std::to_string(i + 1) + ".wav ";
        want += "space20";
        // Expanded into the call's language.
        std::string expanded;
        for (char ch : want) expanded += ch;
        size_t pos;
        // Ends because the replacement, for example "audio_en/", does not contain "$a/" itself.
        while ((pos = expanded.find("$a/")) != std::string::npos)
            expanded.replace(pos, 3, std::string("audio_") + c.lang + "/");
        EXPECT_EQ(play[0]["PlayFile"], expanded);
        EXPECT_EQ(col("is"), "next_message");
        // Old digits are planted so that the check below can tell that forwarding starts with an
        // empty number.
        set_col("i2", "77");
        key("6");
        EXPECT_EQ(col("is"), c.state);
        EXPECT_EQ(col("i2"), "");
    }
}

TEST_F(keypad_test, delete_and_save_reach_every_copy_of_the_call_only) {
    // 7 deletes and 9 saves. With a Call-ID the action reaches the copy in the other mailbox. An
    // empty one identifies no call, so only the caller's own message may change, even though
    // another mailbox holds messages with an empty Call-ID too.
    struct {
        const char* key;
        const char* call_id;
    } cases[] = {{"7", "shared@host"}, {"9", "shared@host"}, {"7", ""}, {"9", ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " '" + c.call_id + "'");
        messages.clear();
        int mine = add_message(a202, c.call_id);
        int copy = add_message(a203, c.call_id);
        int other = add_message(a203, "");
        int next = add_message(a202, "later@host");
        set_col("i1", std::to_string(mine) + ":1 " + std::to_string(next) + ":2");
        set_col("is", "next_message");
        // A marker no recount could produce. If it survives, the indicator of this mailbox was not
        // written at all.
        set_ext(a203, "vm_indicator", "untouched");
        key(c.key);
        bool deleted = std::string(c.key) == "7";
        bool shared = std::string(c.call_id) != "";
        EXPECT_EQ(messages.has_row(mine), !deleted);
        EXPECT_EQ(messages.has_row(copy), !(deleted && shared));
        if (!deleted) {
            EXPECT_EQ(msg(mine, "new"), "false");
            // Saving clears the new flag, on the copy only when the Call-ID is shared.
            EXPECT_EQ(msg(copy, "new"), shared ? "false" : "true");
        }
        // Neither another mailbox's message without a Call-ID nor the next one is touched.
        ASSERT_TRUE(messages.has_row(other));
        EXPECT_EQ(msg(other, "new"), "true");
        EXPECT_EQ(msg(next, "new"), "true");
        // Each owner recounted.
        EXPECT_EQ(ext(a202, "vm_indicator"), deleted ? "1/0 (0/0)" : "1/1 (0/0)");
        EXPECT_EQ(ext(a203, "vm_indicator"), shared ? (deleted ? "1/0 (0/0)" : "1/1 (0/0)") : "untouched");
        // Deleting is confirmed with an announcement first, while saving goes on to the next
        // message at once.
        EXPECT_EQ(col("is"), deleted ? "message_deleted" : "read_short");
        // The entry dealt with leaves the queue and the next one keeps its position number 2.
        EXPECT_EQ(col("i1"), std::to_string(next) + ":2");
    }
    // An id 0 queue changes no message.
    int keep = add_message(a202, "");
    for (const char* k : {"7", "9"}) {
        // This message has an empty Call-ID, so it would be hit if an entry without a message were
        // looked up by that.
        set_col("i1", "0:1");
        set_col("is", "next_message");
        key(k);
        EXPECT_TRUE(messages.has_row(keep));
        EXPECT_EQ(msg(keep, "new"), "true");
    }
}

TEST_F(keypad_test, delete_messages_of_call_keeps_files_still_named) {
    int a = add_message(a202, "x@host");
    // A second row for another mailbox, naming the same file and the same call as the first.
    int b = messages.create_row(false);
    for (const char* column : {"filename", "callid", "type", "new"})
        messages.set(b, str(column), messages.get(a, str(column)), false, false);
    messages.set(b, str("user"), dec(a203), true, false);
    int other = add_message(a203, "y@host");
    std::string file = msg(a, "filename");
    // An empty Call-ID must delete nothing, or it would take every message that lacks one.
    delete_messages_of_call(str());
    EXPECT_EQ(messages.count(str("callid"), str("x@host")), 2);
    sent();
    delete_messages_of_call(str("x@host"));
    EXPECT_FALSE(messages.has_row(a));
    EXPECT_FALSE(messages.has_row(b));
    EXPECT_TRUE(messages.has_row(other));
    // The shared file goes once, with the last row that named it.
    auto del = commands(sent(), "DeleteFile");
    // Two rows are gone but only one file is deleted. Removing it with the first row would have
    // left the second naming a missing recording.
    ASSERT_EQ(del.size(), 1u);
    EXPECT_EQ(del[0]["Name"], file);
}

TEST_F(keypad_test, call_back_only_a_dial_string_sender) {
    // The number comes from the user part of the sender's address. "4711" can be dialled; "bob"
    // cannot, so that key changes nothing.
    struct {
        const char* from;
        const char* state;
        const char* digits;
    } cases[] = {{"\"Bo\" <sip:4711@pbx.example>", "call_back", "4711"},
                 {"<sip:bob@pbx.example>", "next_message", ""}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        int m = add_message(a202, "");
        messages.set(m, str("from"), str(c.from), true, false);
        set_col("i1", std::to_string(m) + ":1");
        set_col("is", "next_message");
        set_col("i2", "");
        key("8");
        EXPECT_EQ(col("is"), c.state);
        EXPECT_EQ(col("i2"), c.digits);
        // Preparing to call back counts as having heard the message, and a refused call-back
        // leaves it new.
        EXPECT_EQ(msg(m, "new"), std::string(c.digits).empty() ? "true" : "false");
    }
}

// ---- owner menus --------------------------------------------------------------------

TEST_F(keypad_test, a_new_pin_has_the_domain_length_and_needs_confirming) {
    // An empty size and 0 both mean four digits. The new PIN is complete at that length without
    // "#", and the key after it decides: "24681" is 2468 confirmed with 1, while "*" keeps the old
    // PIN.
    struct {
        const char* size;
        const char* keys;
        const char* pin;
    } cases[] = {{"", "24681", "2468"}, {"0", "13571", "1357"}, {"6", "1234561", "123456"}, {"", "1234*", "old"}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.keys);
        domains.set(d, str("mb_pinsize"), str(c.size), false, false);
        set_ext(a202, "mb_pin", "old");
        set_col("is", "pin_greet");
        set_col("i2", "");
        // The digits typed so far have to survive in the call from key to key, as each one gets a
        // new handler.
        for (size_t i = 0; c.keys[i]; i++) {
            char k[2] = {c.keys[i], 0};
            key(k);
        }
        EXPECT_EQ(col("is"), "menu");
        EXPECT_EQ(ext(a202, "mb_pin"), c.pin);
    }
}

TEST_F(keypad_test, greeting_choice_and_the_recorded_name_and_greeting) {
    std::string g1 = S(personal_greeting_path(a202, str("1")));
    // "x" is put into both settings before each case, so an expected "x" means that the key left
    // the setting alone. In the list, 0 picks the recorded name, 9 neither name nor personal
    // greeting, and another digit the greeting of that number if it is listed. 3 is not, so the
    // call stays in greet_list.
    struct {
        const char* state;
        const char* key;
        const char* listed;
        const char* to_state;
        const char* personal;  // nullptr: unchanged
        const char* name_use;
        const char* greetings;
    } cases[] = {
        {"greet_list", "0", "1 2", "menu", "", "true", "1 2"},
        {"greet_list", "9", "1 2", "menu", "", "false", "1 2"},
        {"greet_list", "2", "1 2", "menu", "recordings/personal?-2.wav", "x", "1 2"},
        {"greet_list", "3", "1 2", "greet_list", "x", "x", "1 2"},
        {"name_greet", "2", "", "menu", "x", "false", ""},
        {"name_postrec", "2", "", "menu", "x", "true", ""},
        {"name_play", "4", "", "menu", "x", "false", ""},
        {"name_postrec", "*", "", "menu", "x", "x", ""},
        {"greet_postrec", "2", "1", "menu", "recordings/personal?-1.wav", "x", "1"},
        {"greet_play", "4", "2 1 3", "menu", "x", "x", "2 3"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.key);
        set_ext(a202, "personal", "x");
        set_ext(a202, "name_use", "x");
        set_ext(a202, "personal_greetings", c.listed);
        // Written anew for every case, because one of them deletes it.
        put_file(g1, "RIFF");
        set_col("is", c.state);
        key(c.key);
        EXPECT_EQ(col("is"), c.to_state);
        std::string personal = c.personal;
        size_t q = personal.find('?');
        // The path contains the account's id, which is known only at run time; "?" keeps its place
        // in the table.
        if (q != std::string::npos) personal.replace(q, 1, std::to_string(a202));
        EXPECT_EQ(ext(a202, "personal"), personal);
        EXPECT_EQ(ext(a202, "name_use"), c.name_use);
        EXPECT_EQ(ext(a202, "personal_greetings"), c.greetings);
        // 4 also discards in name_play, but there it concerns the name, so the greeting file must
        // remain. Only the greet_play case removes it.
        bool removed = std::string(c.state).rfind("greet_", 0) == 0 && std::string(c.key) == "4";
        EXPECT_EQ(file_not_empty(str::from(g1)), !removed);
    }
}

TEST_F(keypad_test, star_code_and_hash_leave_the_mailbox_as_the_owner) {
    set_col("is", "starcode");
    set_col("i2", "*");
    for (const char* k : {"7", "8"}) key(k);
    // The code is kept with its leading "*", and "#" ends it without being added.
    EXPECT_EQ(col("i2"), "*78");
    std::vector<std::string> out = key("#");
    auto fax = commands(out, "FaxDetection");
    ASSERT_EQ(fax.size(), 1u);
    // Fax detection is switched off before the call is handed on, as it is for the escape key.
    EXPECT_EQ(fax[0]["Fax"], "false");
    // Handed on: the mailbox writes nothing back over the new handler.
    EXPECT_NE(col("type"), "mailbox");
}

// ---- forwarding -------------------------------------------------------------------------

class forwarding_test : public keypad_test {
protected:
    void SetUp() override {
        // The base has to run first, since it sets up the domain the two accounts are added to.
        keypad_test::SetUp();
        // 40 is also the beginning of 401. The pair shows whether a number is taken as soon as it
        // matches or only after "#".
        a40 = add_account(d, "40");
        a401 = add_account(d, "401");
    }
    int a40 = 0, a401 = 0;
};

TEST_F(forwarding_test, short_form_selects_40_at_once_and_moves_or_copies) {
    cobjs.set(call, str("lang"), str("xx"), false, false);
    struct {
        const char* confirm_key;
        bool moved;
    } cases[] = {{"1", true}, {"3", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.confirm_key);
        messages.clear();
        // Stored as already heard, so that "true" after the move can only come from the move
        // itself.
        int m = add_message(a202, "call@host", "false");
        int next = add_message(a202, "n@host");
        set_col("i1", std::to_string(m) + ":1 " + std::to_string(next) + ":2");
        set_col("i4", std::to_string(m));
        set_col("is", "next_message");
        key("6");
        EXPECT_EQ(col("is"), "move_mailbox");
        // No account is called "4", so the form waits for more digits.
        key("4");
        EXPECT_EQ(col("is"), "move_mailbox");
        key("0");
        // "40" is an existing number and is taken without "#", although 401 would still be
        // possible. In this form the longer number cannot be reached by typing it.
        EXPECT_EQ(col("is"), "move_confirm");
        EXPECT_EQ(col("i2"), "40");
        auto play = commands(key(c.confirm_key), "SetDialogState");
        if (c.moved) {
            // A move hands over the row itself and marks it new for its new owner. The message
            // thereby leaves this queue, and the next one comes first.
            EXPECT_EQ(msg(m, "user"), std::to_string(a40));
            EXPECT_EQ(msg(m, "new"), "true");
            EXPECT_EQ(col("i1"), std::to_string(next) + ":2");
            ASSERT_EQ(play.size(), 1u);
            EXPECT_EQ(play[0]["PlayFile"], "audio_xx/mb_moving.wav");
            EXPECT_EQ(ext(a40, "vm_indicator"), "1/0 (0/0)");
        } else {
            EXPECT_EQ(msg(m, "user"), std::to_string(a202));
            // A copy leaves the original and the queue as they were, and the form opens again with
            // no digits for a further recipient.
            EXPECT_EQ(col("i1"), std::to_string(m) + ":1 " + std::to_string(next) + ":2");
            EXPECT_EQ(col("is"), "move_mailbox");
            EXPECT_EQ(col("i2"), "");
            EXPECT_EQ(messages.count(str("user"), dec(a40)), 1);
        }
    }
}

TEST_F(forwarding_test, unknown_destinations_are_announced_and_nothing_moves) {
    // What happens to an unknown number depends on the state: mm1 goes to mm2, while the other two
    // stay and play a prompt. In the last case the number exists, but the queue names message 0,
    // so there is nothing to move.
    struct {
        const char* lang;
        const char* state;
        const char* keys;
        const char* to_state;
        const char* played;  // nullptr: the state's own prompt
    } cases[] = {
        {"xx", "move_mailbox", "99#", "move_mailbox", "audio_xx/mb_move_noexist.wav"},
        {"en", "mm1", "99#", "mm2", nullptr},
        {"en", "cc1", "99#", "cc1", "audio_en/aa_not_existing.wav"},
        {"en", "mm1", "201#", "mm1", nullptr},  // found, not in this queue: id 0
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.keys);
        cobjs.set(call, str("lang"), str(c.lang), false, false);
        messages.clear();
        int m = add_message(a202, "call@host");
        play_queue(std::string(c.keys) == "201#" ? 0 : m);
        set_col("is", c.state);
        set_col("i2", "");
        std::vector<std::string> out;
        for (size_t i = 0; c.keys[i]; i++) {
            char k[2] = {c.keys[i], 0};
            // Overwritten by each key, so that only what "#" sent is looked at afterwards.
            out = key(k);
        }
        EXPECT_EQ(col("is"), c.to_state);
        if (c.played) {
            auto play = commands(out, "SetDialogState");
            ASSERT_GE(play.size(), 1u);
            EXPECT_EQ(play.back()["PlayFile"], c.played);
        }
        EXPECT_EQ(msg(m, "user"), std::to_string(a202));
        EXPECT_EQ(messages.count(str("user"), dec(a40)), 0);
    }
}

TEST_F(forwarding_test, long_form_move_and_copy_with_the_recipient_named) {
    int m = add_message(a202, "call@host");
    play_queue(m);
    set_col("is", "mm1");
    for (const char* k : {"4", "0"}) key(k);
    auto play = commands(key("#"), "SetDialogState");
    ASSERT_GE(play.size(), 1u);
    // This recipient has no recorded name in use, so the extension is read out digit by digit.
    EXPECT_EQ(play.back()["PlayFile"],
              "audio_en/mb_moving.wav audio_en/bi_to.wav audio_en/aa_extension.wav audio_en/bi_4.wav "
              "audio_en/bi_0.wav");
    EXPECT_EQ(msg(m, "user"), std::to_string(a40));
    // The only message was moved away, so the queue is empty and no digits remain.
    EXPECT_EQ(col("i1"), "");
    EXPECT_EQ(col("i2"), "");
    { mailbox(call, 0).on_eof(); }
    EXPECT_EQ(col("is"), "mm3");

    int c = add_message(a202, "c@host");
    play_queue(c);
    // The setting alone makes the prompt name the recording, and it is accepted in capitals. No
    // such file is written here.
    set_ext(a401, "name_use", "TRUE");
    set_col("is", "cc1");
    // The long form waits for "#", so 401 can be typed although 40 exists.
    for (const char* k : {"4", "0", "1"}) key(k);
    play = commands(key("#"), "SetDialogState");
    ASSERT_GE(play.size(), 1u);
    EXPECT_EQ(play.back()["PlayFile"],
              "audio_en/mb_copied.wav audio_en/bi_to.wav recordings/name" + std::to_string(a401) + ".wav");
    EXPECT_EQ(messages.count(str("user"), dec(a401)), 1);
    EXPECT_EQ(msg(c, "user"), std::to_string(a202));
    // Copying stays in cc1 so that more recipients can follow; the empty digits are what makes the
    // next "#" mean leaving.
    EXPECT_EQ(col("is"), "cc1");
    // "#" with nothing typed goes back to the menu for a stored message.
    key("#");
    EXPECT_EQ(col("is"), "menu");
}

TEST_F(forwarding_test, a_message_recorded_to_send_uses_the_long_form_and_is_deleted_unsent) {
    // "xx" would normally get the short form. A message recorded for sending goes to move_mb2 all
    // the same.
    cobjs.set(call, str("lang"), str("xx"), false, false);
    set_col("is", "menu");
    key("5");
    EXPECT_EQ(col("is"), "rec1");
    { mailbox(call, 0).on_eof(); }
    EXPECT_EQ(col("is"), "rec2");
    // The recording begins when the prompt of rec1 ends, and only then is there an id to read.
    int m = std::stoi(col("i4"));
    // The type sets it apart from a voicemail left by a caller.
    ASSERT_EQ(msg(m, "type"), "msg");
    key("#");
    EXPECT_EQ(col("is"), "move_mb2");
    EXPECT_EQ(col("i1"), std::to_string(m) + ":1");
    key("4");
    EXPECT_EQ(msg(m, "urgent"), "urgent");
    key("*");
    EXPECT_EQ(col("is"), "menu");
    // Leaving without having sent it deletes the message, because it is in nobody's mailbox and
    // could not be found again.
    EXPECT_FALSE(messages.has_row(m));
}

TEST_F(forwarding_test, star_while_recording_a_comment_drops_it) {
    int m = add_message(a202, "call@host");
    play_queue(m);
    set_col("is", "move_rec1");
    key("#");
    EXPECT_EQ(col("is"), "move_rec2");
    std::string comment = S(comment_recording_path(m));
    // The path is stored as soon as the comment recording starts, not when it is finished.
    // Dropping the comment therefore has to clear the column as well as delete the file.
    EXPECT_EQ(msg(m, "comment"), comment);
    std::vector<std::string> out = key("*");
    EXPECT_EQ(msg(m, "comment"), "");
    EXPECT_EQ(col("is"), "move_mb2");
    auto del = commands(out, "DeleteFile");
    ASSERT_EQ(del.size(), 1u);
}

// ---- copies -------------------------------------------------------------------------------

TEST_F(forwarding_test, send_copy_by_recipient_type) {
    int a41 = add_account(d, "41");
    int hunt = add_account(d, "500", "hunts");
    int acd = add_account(d, "600", "acds");
    int other = add_account(d, "700", "conferences");
    // The stages of the hunt are read in order: 40 and 41, then 40 again, then 401. The unknown
    // name, the repeated 40 and the hunt's own number 500 add no copy, which leaves 40, 41 and
    // 401.
    hunts.set(record_of(hunt), str("st1_ext"), str("40 41"), false, false);
    hunts.set(record_of(hunt), str("st2_ext"), str("nobody 40 500"), false, false);
    hunts.set(record_of(hunt), str("st3_ext"), str("401"), false, false);
    // A repeated agent gets one copy, at the place of the first mention: 41, then 40.
    acds.set(record_of(acd), str("agents"), str("41 40 41"), false, false);
    // The result is false when nothing was copied: for a conference, for an empty number and for a
    // message whose file is missing.
    struct {
        int recipient;
        const char* number;
        bool result;
        std::vector<int> copied;
    } cases[] = {
        {a40, "40", true, {a40}},
        {hunt, "500", true, {a40, a41, a401}},
        {acd, "600", true, {a41, a40}},
        {other, "700", false, {}},
        {a40, "", false, {}},
        {a40, "40", false, {}},  // the message's file is gone
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.number);
        // Emptying the table makes the original the first row, which the index arithmetic below
        // relies on.
        messages.clear();
        messaging_requests.clear();
        int m = add_message(a202, "call@host", "false");
        messages.set(m, str("duration"), str("12"), false, false);
        messages.set(m, str("comment"), str("recordings/comment1.wav"), false, false);
        messages.set(m, str("urgent"), str("urgent"), true, false);
        // Picks the last case by its address in the array, so this index has to follow if cases
        // are added or reordered.
        if (&c == &cases[5]) remove_file(messages.get(m, str("filename")));
        std::string audio = S(read_file(messages.get(m, str("filename"))));
        EXPECT_EQ(mailbox::send_copy(c.recipient, a202, m, str(c.number)), c.result);
        std::vector<int32_t> rows = messages.select(str("type"), str("vmail"), 100, 0, false);
        // One row for the original and one for each copy. The original is rows[0], so copy i is
        // rows[i + 1].
        ASSERT_EQ(rows.size(), c.copied.size() + 1);
        for (size_t i = 0; i < c.copied.size(); i++) {
            int row = rows[i + 1];
            EXPECT_EQ(msg(row, "user"), std::to_string(c.copied[i]));
            // Every copy has a file named after its own row. Deleting or changing one message then
            // cannot affect another.
            std::string file = "recordings/msg" + std::to_string(row) + ".wav";
            EXPECT_EQ(msg(row, "filename"), file);
            EXPECT_EQ(S(read_file(str::from(file))), audio);
            // New for the recipient, although the original was already marked as heard.
            EXPECT_EQ(msg(row, "new"), "true");
            EXPECT_EQ(msg(row, "urgent"), "urgent");
            EXPECT_EQ(msg(row, "from"), msg(m, "from"));
            EXPECT_EQ(msg(row, "start"), msg(m, "start"));
            // These were filled in on the original and must not be taken over. Without a Call-ID,
            // deleting one copy does not delete the others.
            for (const char* empty : {"duration", "comment", "callid"}) EXPECT_EQ(msg(row, empty), "") << empty;
            // One new urgent message each.
            EXPECT_EQ(ext(c.copied[i], "vm_indicator"), "1/0 (1/0)");
            int mails = 0;
            for (const str& n : messaging_requests)
                mails += S(n) == "send_voicemail_email " + std::to_string(row) + " 0";
            EXPECT_EQ(mails, 1);
        }
        // A later append to the original leaves every copy as it was.
        append_file(str("more"), messages.get(m, str("filename")));
        // The original has just grown, so a copy that shared its file would now differ from the
        // audio read before.
        for (size_t i = 0; i < c.copied.size(); i++)
            EXPECT_EQ(S(read_file(messages.get(rows[i + 1], str("filename")))), audio);
    }
}

}  // namespace
