// The mailbox handler: write-back of its columns, entry and first state,
// entering states (recording, timers), ends of prompts, timers and
// hang-ups, storing and copying a message, and the prompt of each state.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "../common/spoken_keys.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "core/time.h"
#include "messaging/account_events.h"
#include "messaging/mailbox.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// Milliseconds. The time stands still unless a test adds to it, which makes recording lengths
// exact: adding 4500 gives a duration of 4.
uint64_t clock_now = 1700000000000ull;
void read_clock(uint64_t& ms) { ms = clock_now; }

// An ofstream creates no directories, so they are made first. The temporary stream is closed at
// the end of its statement, so the file is complete when the function returns.
void put_file(const std::string& path, const std::string& body) {
    make_directories(str::from(path));
    std::ofstream(path, std::ios::binary) << body;
}

// Each test writes columns of the call's row, builds a short-lived mailbox handler on it and fires
// one event. The handler takes its columns when it is built and writes changes back when it is
// destroyed, so results are read after its scope has closed.
class mailbox_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_test_base::SetUp();
        clock_now = 1700000000000ull;
        // The clock hook is global and outlives the fixture object, which is why TearDown takes it
        // out again.
        timestamp::set_wall_clock(read_clock);
        // A call of 201 handed to the mailbox of 202.
        cobjs.set(call, str("type"), str("mailbox"), false, false);
        cobjs.set(call, str("iu"), dec(a202), false, false);
        legs.set(primary, str("ext"), dec(a201), false, false);
        // Commands and requests caused by the setup are dropped, so the tests count only what
        // their own event causes. sent() empties the list it returns.
        sent();
        messaging_requests.clear();
    }
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        cobjs.set_change_callback(nullptr);
        routing_test_base::TearDown();
    }
    // Reads the table and not the handler, so a change made by a handler still in scope may not
    // show yet.
    std::string col(const char* column) { return S(cobjs.get(call, str(column))); }
    void set_col(const char* column, const char* value) { cobjs.set(call, str(column), str(value), false, false); }
    // Counts exact matches, so a request made twice gives 2 and fails a test that expects one.
    int notes(const std::string& note) {
        int n = 0;
        for (const str& s : messaging_requests) n += S(s) == note;
        return n;
    }
    // Gives the text form of a logged request. A request with one number has 0 as its second, so
    // note("update_mwi", 7) is "update_mwi 7 0".
    std::string note(const char* what, int a, int b = 0) {
        return std::string(what) + " " + std::to_string(a) + " " + std::to_string(b);
    }
    int add_message(int account, const char* is_new, const char* type = "vmail") {
        int row = create_message(call, account, str(type));
        messages.set(row, str("new"), str(is_new), true, false);
        // The file is put where the new row's "filename" points, so the message has something to
        // play or delete.
        put_file(S(messages.get(row, str("filename"))), "RIFF....WAVE");
        return row;
    }
    // Runs the state's entry on a fresh handler and answers the commands sent.
    std::vector<std::string> enter(const char* state, const char* from_state = "") {
        // The old state has to be stored before the handler is built, as the handler works on the
        // columns it read at that moment.
        set_col("is", from_state);
        {
            mailbox m(call, 0);
            m.set_state(str(state));
        }
        return sent();
    }
    std::string prompt_of(const char* state) {
        // The state is only written into the column, so none of the entry actions of set_state
        // run. The column keeps this state after the call.
        set_col("is", state);
        mailbox m(call, 0);
        return S(m.state_prompt());
    }
};

// ---- the handler object ----------------------------------------------------

TEST_F(mailbox_test, write_back_only_of_changed_columns_and_never_a_removed_row) {
    const char* columns[] = {"is", "if", "i1", "i2", "i3", "i4", "i5"};
    const char* values[] = {"menu", "", "3:1", "12", "1 0 0 0", "0", "1"};
    for (int i = 0; i < 7; i++) set_col(columns[i], values[i]);
    // What another writer stores during the event survives an event that
    // changed nothing: nothing is written back.
    {
        // From here on the handler holds its own copy of the seven columns. The writes below it
        // play the other writer, and the destructor runs at the closing brace.
        mailbox m(call, 0);
        for (int i = 0; i < 7; i++) set_col(columns[i], "other");
    }
    for (int i = 0; i < 7; i++) EXPECT_EQ(col(columns[i]), "other") << columns[i];
    for (int i = 0; i < 7; i++) set_col(columns[i], values[i]);
    // The current message 0 over an empty i4 is written as "0", and only it.
    set_col("i4", "");
    {
        // The empty "i4" is taken in as message 0, whose text "0" differs from the stored "". That
        // is the one difference the destructor finds, so the foreign value in "is" stays.
        mailbox m(call, 0);
        set_col("is", "other");
    }
    EXPECT_EQ(col("i4"), "0");
    EXPECT_EQ(col("is"), "other");
    set_col("is", "menu");
    // Only "is" had to be put back: "i4" was written as "0", which is also its value in the list.
    for (int i = 0; i < 7; i++) EXPECT_EQ(col(columns[i]), values[i]) << columns[i];
    // A row removed during the event stays removed.
    {
        mailbox m(call, 0);
        // The new state gives the destructor something to write, so the removed row would come
        // back if it wrote without looking.
        m.set_state(str("thanks"));
        cobjs.delete_row(call);
    }
    EXPECT_FALSE(cobjs.has_row(call));
}

TEST_F(mailbox_test, leg_zero_means_the_primary_leg_and_inactivity_adds_300_seconds) {
    // The timer is (seconds + 300) * 1000 in milliseconds: 30 gives 330000 and 3300 gives 3600000.
    struct { int seconds; const char* expires; } cases[] = {{0, "300000"}, {30, "330000"}, {3300, "3600000"}};
    for (auto& c : cases) {
        { mailbox(call, 0).arm_inactivity(c.seconds); }
        auto t = commands(sent(), "SetDialogTimeout");
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0]["CallID"], "5");
        EXPECT_EQ(t[0]["Arg1"], "inactive");
        EXPECT_EQ(t[0]["Expires"], c.expires);
    }
}

TEST_F(mailbox_test, playback_with_a_speed_plays_one_file_at_a_time) {
    set_col("is", "read_env");
    set_col("i5", "2");
    // The doubled and the trailing space are on purpose. Taking the first file leaves the inner
    // gap as it is and drops the trailing space.
    set_col("if", "recordings/a.wav recordings/b.wav  recordings/c.wav ");
    {
        mailbox m(call, 0);
        EXPECT_TRUE(m.play_prompt());
    }
    auto p = commands(sent(), "SetPlayfile");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0]["PlayFile"], "recordings/a.wav");
    EXPECT_EQ(p[0]["Speed"], "2");
    EXPECT_EQ(col("if"), "recordings/b.wav  recordings/c.wav");
    // Without a speed, or in another state, the whole list goes at once.
    set_col("is", "menu");
    {
        mailbox m(call, 0);
        EXPECT_TRUE(m.play_prompt());
        // The first call emptied the list, so the second has nothing to play, returns false and
        // sends no further command.
        EXPECT_FALSE(m.play_prompt());
    }
    auto s = commands(sent(), "SetDialogState");
    ASSERT_EQ(s.size(), 1u);
    // The gap of two spaces in the column has become one in the command.
    EXPECT_EQ(s[0]["PlayFile"], "recordings/b.wav recordings/c.wav");
    EXPECT_EQ(s[0]["PlayAlert"], "true");
    EXPECT_EQ(s[0]["StateCode"], "200");
    EXPECT_EQ(col("if"), "");
}

// ---- entering the mailbox ----------------------------------------------------

TEST_F(mailbox_test, a_domain_with_external_voicemail_hands_the_call_to_it) {
    domains.set(d, str("voicemail"), str("sip:vm-{ext}@vm.example"), false, false);
    // The log has to be listening before start() runs, or the redirect line is missed.
    facility_log log(LOG_APP, 6);
    { mailbox(call, 0).start(false); }
    EXPECT_EQ(col("type"), "extcall");
    // The state stays empty because the call leaves the mailbox before a first state is entered.
    EXPECT_EQ(col("is"), "");
    int n = 0;
    for (const std::string& l : log.lines())
        n += l.rfind("Redirecting to external voicemail account 202 destination sip:", 0) == 0;
    EXPECT_EQ(n, 1);
}

TEST_F(mailbox_test, a_caller_enters_with_the_greeting_answered_and_fax_detection_on) {
    // Emptied so that the "mailbox" found below can only come from start().
    legs.set(primary, str("type"), str(), false, false);
    { mailbox(call, 0).start(false); }
    // Fetched once and kept, since a second sent() would come back without these commands.
    std::vector<std::string> out = sent();
    EXPECT_EQ(col("is"), "announcement");
    EXPECT_EQ(col("state"), "connected");
    EXPECT_EQ(S(legs.get(primary, str("type"))), "mailbox");
    EXPECT_EQ(S(legs.get(primary, str("state"))), "connected");
    auto fax = commands(out, "FaxDetection");
    ASSERT_EQ(fax.size(), 1u);
    EXPECT_EQ(fax[0]["Fax"], "true");
    auto play = commands(out, "SetDialogState");
    ASSERT_EQ(play.size(), 1u);
    // Answer and greeting travel in one command: the 200 and the files to play belong to the same
    // SetDialogState.
    EXPECT_EQ(play[0]["StateCode"], "200");
    EXPECT_NE(play[0]["PlayFile"].find("mb_this_is_the_mailbox_of.wav"), std::string::npos);
    EXPECT_NE(play[0]["PlayFile"].find("audio_moh/mb_beep.wav"), std::string::npos);
    EXPECT_EQ(col("if"), "");
    EXPECT_GE(commands(out, "ClearDialogTimeout").size(), 1u);
    auto timers = commands(out, "SetDialogTimeout");
    // Exactly one timer, with the bare 300 seconds that arm_inactivity(0) gives. A caller who is
    // still hearing the greeting has no stop timer.
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_EQ(timers[0]["Expires"], "300000");
}

TEST_F(mailbox_test, owner_first_state) {
    // The PIN comes first: it is asked if one is set and "mb_enter_pin" is not "false", even with
    // messages waiting. Next, an empty "name_use" leads to name_greet. Once it holds "true" or
    // "false", a message leads to read_messages and an empty box to menu.
    struct {
        const char* enter_pin;
        const char* pin;
        const char* name_use;
        bool message;
        const char* state;
    } cases[] = {
        {"", "1234", "", false, "ask_pin"},      {"true", "1234", "true", true, "ask_pin"},
        {"false", "1234", "", false, "name_greet"}, {"", "", "", true, "name_greet"},
        {"", "", "true", false, "menu"},         {"false", "9", "false", true, "read_messages"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.enter_pin) + "/" + c.pin + "/" + c.name_use);
        messages.clear();
        if (c.message) add_message(a202, "true");
        domains.set(d, str("mb_enter_pin"), str(c.enter_pin), false, false);
        set_ext(a202, "mb_pin", c.pin);
        set_ext(a202, "name_use", c.name_use);
        // Built after the settings of the case are in place, and first_state(true) asks as the
        // owner.
        mailbox m(call, 0);
        EXPECT_EQ(S(m.first_state(true)), c.state);
    }
}

TEST_F(mailbox_test, caller_first_state_makes_room_or_finds_the_box_full) {
    // The extension's size counts if it is a number, then the domain's; with "abc" in both there
    // is no limit. Heard messages are deleted until the count is below the size: with size 2,
    // three messages shrink to 1. A size of 0 or less is always full and sends no e-mail.
    struct {
        const char* ext_size;
        const char* domain_size;
        std::vector<const char*> stored;  // "new", "heard", or a type
        const char* state;
        int left;      // messages left afterwards
        bool mail;     // the mailbox-full e-mail
        int deleted;   // "Deleting saved message" lines
    } cases[] = {
        {"", "", {"new", "heard"}, "announcement", 2, false, 0},
        {"2", "", {"new", "new"}, "full", 2, true, 0},
        {"2", "", {"heard", "new", "heard"}, "announcement", 1, false, 2},
        {"abc", "1", {"new"}, "full", 1, true, 0},
        {"abc", "abc", {"new", "new"}, "announcement", 2, false, 0},
        {"0", "5", {}, "full", 0, false, 0},
        {"-3", "", {"new"}, "full", 1, false, 0},
        {"1", "", {"rec"}, "full", 1, true, 0},
        {"2", "", {"msg", "heard"}, "announcement", 1, false, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.ext_size) + "/" + c.domain_size + " -> " + c.state);
        messages.clear();
        messaging_requests.clear();
        std::vector<int> rows;
        for (const char* kind : c.stored) {
            // "new" and "heard" set the "new" column of a voicemail. Other words are taken as the
            // message type and stored as new, so "rec" and "msg" fill the box without being
            // deleted.
            std::string k = kind;
            rows.push_back(k == "new" || k == "heard" ? add_message(a202, k == "new" ? "true" : "false")
                                                      : add_message(a202, "true", kind));
        }
        set_ext(a202, "mb_size", c.ext_size);
        domains.set(d, str("mb_size"), str(c.domain_size), false, false);
        facility_log log(LOG_APP, 6);
        {
            mailbox m(call, 0);
            EXPECT_EQ(S(m.first_state(false)), c.state);
        }
        EXPECT_EQ(messages.count(str("user"), dec(a202)), c.left);
        // The second number of the request is the count of messages, so the full box with two new
        // messages expects a 2 there.
        EXPECT_EQ(notes(note("send_mailbox_full_email", a202, (int)c.stored.size())), c.mail ? 1 : 0);
        int deleted = 0;
        for (const std::string& l : log.lines()) deleted += l.rfind("Deleting saved message ", 0) == 0;
        EXPECT_EQ(deleted, c.deleted);
        // The lowest heard message goes first.
        if (c.deleted) {
            // A case with deletions must contain a "heard" entry, or this search runs past the end
            // of the list.
            size_t first = 0;
            while (std::string(c.stored[first]) != "heard") first++;
            EXPECT_EQ(log.lines().at(0),
                      "Deleting saved message " + std::to_string(rows[first]) + " to make room for new one");
        }
    }
}

// ---- entering states -----------------------------------------------------------

TEST_F(mailbox_test, recording_starts_with_a_com_message_and_its_timers) {
    // Without a positive limit the inactivity timer is 3600000, which is 3300 + 300 seconds, and
    // there is no stop timer (nullptr). A limit of 60 gives (60 + 300) * 1000 = 360000 for
    // inactivity and 60000 for stop, so the stop timer fires first.
    struct { const char* max; const char* inactivity; const char* stop; } cases[] = {
        {"", "3600000", nullptr}, {"0", "3600000", nullptr}, {"-1", "3600000", nullptr}, {"60", "360000", "60000"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.max);
        domains.set(d, str("max_mb_duration"), str(c.max), false, false);
        std::vector<std::string> out = enter("record", "announcement");
        // Entering "record" creates the message and leaves its row number in "i4". An empty column
        // makes stoi throw, which fails the test.
        int message = std::stoi(col("i4"));
        ASSERT_TRUE(messages.has_row(message));
        EXPECT_EQ(S(messages.get(message, str("type"))), "com");
        // The file may be reported written before the hang-up arrives.
        EXPECT_EQ(messages.get(message, str("callid")), legs.get(primary, str("cid")));
        // Two empty values would also pass the comparison above.
        EXPECT_FALSE(messages.get(message, str("callid")).empty());
        EXPECT_EQ(col("is"), "record");
        auto answer = commands(out, "SetDialogState");
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["PlayFile"], "");
        EXPECT_EQ(answer[0]["StateCode"], "200");
        auto rec = commands(out, "SetRecording");
        ASSERT_EQ(rec.size(), 1u);
        EXPECT_EQ(rec[0]["ID"], "mailbox");
        EXPECT_EQ(rec[0]["RecordFile"], "recordings/msg" + std::to_string(message) + ".wav");
        EXPECT_EQ(rec[0]["RecordCompress"], "true");
        auto timers = commands(out, "SetDialogTimeout");
        // The size is asserted first because timers[1] is read only when a stop timer is due.
        ASSERT_EQ(timers.size(), c.stop ? 2u : 1u);
        EXPECT_EQ(timers[0]["Arg1"], "inactive");
        EXPECT_EQ(timers[0]["Expires"], c.inactivity);
        if (c.stop) {
            EXPECT_EQ(timers[1]["Arg1"], "stop");
            EXPECT_EQ(timers[1]["Expires"], c.stop);
        }
        EXPECT_EQ(col("dw").empty() && col("st") == "dt", true);
        // Cleared so that the next round has to write "dt" again and cannot pass on the old value.
        set_col("st", "");
    }
}

TEST_F(mailbox_test, final_prompts_end_the_call_with_487) {
    for (const char* state : {"full", "thanks", "thanks2"}) {
        set_col("is", state);
        // With "if" empty no file is left to play, so the end of the file is the end of the whole
        // prompt.
        set_col("if", "");
        { mailbox(call, 0).on_eof(); }
        auto s = commands(sent(), "SetDialogState");
        ASSERT_EQ(s.size(), 1u) << state;
        EXPECT_EQ(s[0]["StateCode"], "487");
        EXPECT_EQ(s[0]["StateReason"], "Temporarily Unavailable");
        EXPECT_EQ(s[0]["AnalyseDTMF"], "false");
        EXPECT_EQ(s[0]["PlayFile"], "");
    }
}

TEST_F(mailbox_test, the_stop_timer_ends_recording_and_inactivity_ends_the_call) {
    enter("record", "announcement");
    int message = std::stoi(col("i4"));
    // The recording lasts 4.5 seconds, stored as 4 because parts of a second are cut off.
    clock_now += 4500;
    { mailbox(call, 0).on_timeout(str("stop"), str()); }
    // This empties the command list, so the check for silence after the two ignored timers is
    // meaningful.
    std::vector<std::string> out = sent();
    EXPECT_EQ(col("is"), "after_recording");
    auto timers = commands(out, "SetDialogTimeout");
    ASSERT_GE(timers.size(), 1u);
    EXPECT_EQ(timers[0]["Arg1"], "inactive");
    // Shorter than the 300 seconds of arm_inactivity(0): a caller who says nothing after recording
    // is let go after 30.
    EXPECT_EQ(timers[0]["Expires"], "30000");
    // The stop timer already turns the "com" message into "vmail"; the e-mail for it is expected
    // only from the inactivity timeout further down.
    EXPECT_EQ(S(messages.get(message, str("type"))), "vmail");
    EXPECT_EQ(S(messages.get(message, str("duration"))), "4");
    // The stop timer means nothing outside "record"; other kinds nothing anywhere.
    { mailbox(call, 0).on_timeout(str("stop"), str()); }
    { mailbox(call, 0).on_timeout(str("comment"), str()); }
    EXPECT_EQ(col("is"), "after_recording");
    EXPECT_TRUE(sent().empty());
    messaging_requests.clear();
    // Taken before the timeout, to show that the recount really changed the value.
    str indicator = get_extension_setting(a202, str("vm_indicator"));
    { mailbox(call, 0).on_timeout(str("inactive"), str()); }
    out = sent();
    EXPECT_EQ(notes(note("send_voicemail_email", message)), 1);
    // The recount writes the new state, which announces itself once; the
    // hang-up finds nothing changed and announces nothing more.
    EXPECT_EQ(S(get_extension_setting(a202, str("vm_indicator"))), "1/0 (0/0)");
    EXPECT_NE(S(indicator), "1/0 (0/0)");
    EXPECT_EQ(notes(note("update_mwi", a202)), 1);
    auto end = commands(out, "SetDialogState");
    ASSERT_EQ(end.size(), 1u);
    // Inactivity ends the call with 486, unlike the 487 after a final prompt.
    EXPECT_EQ(end[0]["StateCode"], "486");
    EXPECT_EQ(end[0]["StateReason"], "Busy Here");
}

// ---- hang-up -------------------------------------------------------------

TEST_F(mailbox_test, hang_up_while_recording_keeps_or_discards_by_length) {
    int a203_name_alias = a203;
    set_ext(a202, "mailbox_access", "203 202 nobody 203");
    // The limit is one second: 999 is discarded and 1000 is kept.
    struct { int ms; bool kept; } cases[] = {{500, false}, {999, false}, {1000, true}, {3200, true}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.ms);
        messages.clear();
        messaging_requests.clear();
        enter("record", "announcement");
        int message = std::stoi(col("i4"));
        // Read before the hang-up, because a discarded message takes its row with it and the name
        // is needed for the DeleteFile check.
        std::string file = S(messages.get(message, str("filename")));
        clock_now += c.ms;
        facility_log log(LOG_APP, 5);
        str indicator = get_extension_setting(a202, str("vm_indicator"));
        { mailbox(call, 0).on_hangup(); }
        std::vector<std::string> out = sent();
        auto rec = commands(out, "SetRecording");
        ASSERT_EQ(rec.size(), 1u);
        // An empty file name in SetRecording ends the recording, and this happens whether the
        // message is kept or not.
        EXPECT_EQ(rec[0]["RecordFile"], "");
        EXPECT_EQ(messages.has_row(message), c.kept);
        // One announcement per change of the state, none without one.
        bool changed = get_extension_setting(a202, str("vm_indicator")) != indicator;
        // The indicator is an extension setting and can outlast messages.clear(). A round that
        // starts and ends with "1/0 (0/0)" expects no update_mwi, so the number is worked out from
        // the value before the hang-up.
        EXPECT_EQ(notes(note("update_mwi", a202)), changed ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(S(get_extension_setting(a202, str("vm_indicator"))), "1/0 (0/0)");
        }
        if (!c.kept) {
            EXPECT_EQ(log.count("Voicemail from \"Al\" <sip:201@pbx.example>;tag=a1 to 202 too short, discarding it"),
                      1);
            EXPECT_EQ(log.count("Voice mail message " + std::to_string(message) +
                                " may be too short, not sending MWI"),
                      1);
            auto del = commands(out, "DeleteFile");
            ASSERT_EQ(del.size(), 1u);
            EXPECT_EQ(del[0]["Name"], file);
            EXPECT_EQ(messages.row_count(), 0);
            EXPECT_EQ(notes(note("send_voicemail_email", message)), 0);
            // The checks that follow read the message's row, which is gone in this case.
            continue;
        }
        EXPECT_EQ(S(messages.get(message, str("type"))), "vmail");
        EXPECT_EQ(S(messages.get(message, str("duration"))), std::to_string(c.ms / 1000));
        EXPECT_EQ(S(messages.get(message, str("callid"))), "abc@host");
        // One copy for 203: the box itself, an unknown name and a repeat give none.
        std::vector<int32_t> copies = messages.select(str("user"), dec(a203_name_alias), 10, 0, false);
        ASSERT_EQ(copies.size(), 1u);
        // The caller's message and its one copy.
        EXPECT_EQ(messages.row_count(), 2);
        // "user" is left out because it is the column in which the copy must differ. The copy
        // names the same file, which is one more reason why no DeleteFile may be sent for a kept
        // message.
        for (const char* column : {"from", "start", "duration", "filename", "new", "urgent", "type", "callid"})
            EXPECT_EQ(S(messages.get(copies[0], str(column))), S(messages.get(message, str(column)))) << column;
        EXPECT_EQ(notes(note("send_voicemail_email", copies[0])), 1);
        EXPECT_EQ(notes(note("update_vm_indicator", a203)), 1);
        EXPECT_EQ(notes(note("send_voicemail_email", message)), 1);
        EXPECT_EQ(notes(note("update_vm_indicator", a202)), 1);
        EXPECT_EQ(notes(note("call_cell_phones_for_mwi", a202)), 1);
        EXPECT_TRUE(commands(out, "DeleteFile").empty());
    }
}

TEST_F(mailbox_test, hang_up_elsewhere_stores_nothing) {
    // A hang-up in a greeting or in "full" counts as a missed call. In "menu" and "thanks" it does
    // not.
    struct { const char* state; bool missed; } cases[] = {
        {"announcement", true}, {"announcement3", true}, {"full", true}, {"menu", false}, {"thanks", false}};
    set_ext(a202, "mwi", "false");
    for (auto& c : cases) {
        SCOPED_TRACE(c.state);
        messaging_requests.clear();
        // A message of type "msg" still lying in the box has to be gone after the hang-up,
        // whatever the state.
        int unsent = add_message(a202, "true", "msg");
        set_col("is", c.state);
        { mailbox(call, 0).on_hangup(); }
        EXPECT_EQ(notes(note("send_missed_call_email", a202, call)), c.missed ? 1 : 0);
        EXPECT_EQ(notes(note("update_mwi", a202)), 0);
        EXPECT_FALSE(messages.has_row(unsent));
        EXPECT_EQ(messages.row_count(), 0);
    }
}

// ---- prompts -----------------------------------------------------------------

TEST_F(mailbox_test, prompts_by_state) {
    // The name file, the digits and the spoken numbers are built with the program's own functions,
    // so the cases test which parts are chosen and in what order, not how a number is spoken.
    std::string name_file = S(name_recording_path(a202));
    std::string greeting = "recordings/personal" + std::to_string(a202) + "-2.wav";
    std::string digits = S(speak_digits(str("202")));
    // The prompts keep their $a and $m prefixes, unlike the sent PlayFile, which holds real paths
    // such as audio_moh/mb_beep.wav. A personal greeting replaces the name part, "name_use" of
    // "false" drops the name even if one is recorded, and "mailbox_escape" adds the words for key
    // 0.
    struct {
        const char* state;
        std::map<std::string, std::string> ext;     // extension columns
        std::map<std::string, std::string> domain;  // domain columns
        bool name_recorded;
        std::string prompt;
    } cases[] = {
        {"announcement", {}, {}, false,
         "$a/mb_this_is_the_mailbox_of.wav " + digits + " $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", {{"name_use", "false"}}, {}, true,
         "$a/mb_you_have_reached.wav $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", {}, {{"mailbox_escape", "100"}}, true,
         "$a/mb_this_is_the_mailbox_of.wav " + name_file +
             " $a/mb_leave_msg_after_tone.wav $a/mb_connect_operator.wav $a/bi_press_0.wav space20 $m/mb_beep.wav"},
        {"announcement", {{"personal", greeting}}, {}, false,
         greeting + " $a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"announcement", {{"personal", greeting}}, {{"record_annoucement", "false"}}, false,
         greeting + " $m/mb_beep.wav"},
        {"announcement3", {}, {}, false, "$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav"},
        {"full", {}, {}, false, "$a/mb_full.wav"},
        {"record", {}, {}, false, ""},
        {"after_recording", {{"name_use", "TRUE"}}, {{"mailbox_escape", "100"}}, true,
         "$a/mb_after_recording.wav $a/mb_connect_operator.wav $a/bi_press_0.wav space10 $a/mb_to_send.wav " +
             name_file + " $a/bi_press_9.wav space20"},
        {"after_recording", {}, {}, false,
         "$a/mb_after_recording.wav space10 $a/mb_to_send.wav " + digits + " $a/bi_press_9.wav space20"},
        {"thanks", {}, {}, false, "$a/mb_thank_you_for_message.wav"},
        {"thanks2", {}, {}, false, "$a/mb_message_deleted.wav"},
        {"ask_pin", {}, {}, false, "$a/ex_enter_access_code.wav"},
        {"wait_pin", {}, {}, false, ""},
        {"wrong_pin", {}, {}, false, "$a/mb_wrong_pin.wav space20"},
        {"read_messages", {}, {}, false, "$a/mb_you_have.wav " + S(speak_number(0)) + " $a/mb_messages.wav space20"},
        {"name_prerec", {}, {}, false, "$a/mb_record_name_start.wav $m/mb_beep.wav"},
        {"name_play", {}, {}, false, name_file},
        {"call_back", {}, {}, false,
         "$a/mb_callback_number.wav $a/mb_confirm.wav $a/bi_press_1.wav $a/mb_cancel.wav $a/bi_press_star.wav "
         "space20"},
        {"mm3", {}, {}, false, "space10"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " " + c.prompt);
        // The cases share one extension and one domain, so each column a case may set is emptied
        // first. A case that uses a further column needs it added here or in the loop below.
        for (const char* column : {"name_use", "personal", "mailbox_escape"}) set_ext(a202, column, "");
        for (const char* column : {"mailbox_escape", "record_annoucement"})
            domains.set(d, str(column), str(), false, false);
        for (auto& [k, v] : c.ext) set_ext(a202, k.c_str(), v.c_str());
        for (auto& [k, v] : c.domain) domains.set(d, str::from(k), str::from(v), false, false);
        // Whether the name file exists decides between the recorded name and the spoken digits, so
        // the file is also removed for cases without one.
        if (c.name_recorded)
            put_file(name_file, "RIFF....WAVE");
        else
            remove_file(str::from(name_file), true);
        EXPECT_EQ(prompt_of(c.state), c.prompt);
    }
    // Opened after the loop, so the count of 1 belongs to the unknown state alone.
    facility_log log(LOG_APP, 0);
    EXPECT_EQ(prompt_of("no_such_state"), "");
    EXPECT_EQ(log.count("Mailbox: Illegal state no_such_state"), 1);
}

// Every menu of the mailbox says each of its keys once, in the words of the
// shipped catalogues: the key is in the prompt's own words or in the
// "press" prompt after it.
TEST_F(mailbox_test, every_menu_says_its_keys) {
    struct {
        const char* state;
        std::map<std::string, std::string> domain;   // domain columns
        std::vector<std::string> keys;
    } cases[] = {
        {"menu", {}, {"1", "2", "3", "4", "9"}},
        {"after_recording", {}, {"1", "2", "3", "4", "9"}},
        {"after_recording", {{"mailbox_escape", "100"}}, {"1", "2", "3", "4", "0", "9"}},
        {"announcement", {{"mailbox_escape", "100"}}, {"0"}},
        {"name_greet", {}, {"1", "2"}},
        {"name_postrec", {}, {"1", "2"}},
        {"greet_postrec", {}, {"1", "2"}},
        {"pin_verify", {}, {"1", "*"}},
        {"call_back", {}, {"1", "*"}},
        {"next_message", {}, {"4", "7", "8", "0"}},
        {"move_confirm", {}, {"1", "2", "3"}},
        {"move_mb2", {}, {"1", "2", "3"}},
        {"greet_list", {}, {"0", "9"}},
    };
    // Some of these menus deal with a message, so one is stored and named both as first in the
    // queue "i1", in the form row:1, and as the current message in "i4".
    int message = add_message(a202, "true");
    set_col("i1", (std::to_string(message) + ":1").c_str());
    set_col("i4", std::to_string(message).c_str());
    for (auto& c : cases) {
        // Reset for each case, or the key 0 of an earlier case would turn up in menus that do not
        // expect it.
        domains.set(d, str("mailbox_escape"), str(), false, false);
        for (auto& [k, v] : c.domain) domains.set(d, str::from(k), str::from(v), false, false);
        spoken_keys::expect_keys(prompt_of(c.state), c.keys, c.state);
    }
}

TEST_F(mailbox_test, message_counts_in_the_prompt) {
    // A count of zero is left out together with its word. One message is spoken as bi_1f and takes
    // the singular; 1 new and 3 saved end in the plural.
    struct { int fresh, saved; std::string prompt; } cases[] = {
        {1, 0, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_message.wav"},
        {0, 1, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_saved.wav $a/mb_message.wav"},
        {1, 3, "$a/mb_you_have.wav $a/bi_1f.wav $a/mb_new.wav $a/mb_and.wav " + S(speak_number(3)) +
                   " $a/mb_saved.wav $a/mb_messages.wav"},
    };
    for (auto& c : cases) {
        // The counts come from the messages table, so leftovers of the case before would be spoken
        // too.
        messages.clear();
        for (int i = 0; i < c.fresh; i++) add_message(a202, "true");
        for (int i = 0; i < c.saved; i++) add_message(a202, "false");
        EXPECT_EQ(prompt_of("read_messages"), c.prompt) << c.fresh << "/" << c.saved;
    }
}

TEST_F(mailbox_test, greeting_list_cleans_only_greeting_numbers) {
    int a = a202;
    // The greeting name goes into the path as it is, which is why only numbers may lead to a file
    // being deleted: "x" and ".." would name files as well.
    auto path = [&](const char* g) { return "recordings/personal" + std::to_string(a) + "-" + g + ".wav"; };
    put_file(path("2"), "RIFF");
    put_file(path("7"), "RIFF");
    put_file(path("x"), "RIFF");
    // Of these five, only 2 survives: it is a greeting number with a file. 3 gets no file in this
    // test, 7 has a file but is out of range, and "x" and ".." are no numbers.
    set_ext(a202, "personal_greetings", "7 x 2 3 ..");
    set_ext(a202, "name_use", "false");
    // Asking for the prompt is what cleans the setting and the files, so it has to come before the
    // checks below.
    std::string prompt = prompt_of("greet_list");
    EXPECT_EQ(prompt, "$a/aa_for.wav " + path("2") +
                          " $a/bi_press_2.wav space10 $a/aa_for.wav $a/mb_this_is_the_mailbox_of.wav " +
                          S(speak_digits(str("202"))) +
                          " $a/bi_press_0.wav space10 $a/aa_for.wav $a/mb_you_have_reached.wav $a/bi_press_9.wav "
                          "space50");
    EXPECT_EQ(S(get_extension_setting(a202, str("personal_greetings"))), "2");
    // 7 is a greeting number out of range: its file goes; "x" only leaves the set.
    EXPECT_FALSE(std::ifstream(path("7")).good());
    EXPECT_TRUE(std::ifstream(path("x")).good());
    EXPECT_TRUE(std::ifstream(path("2")).good());
}

}  // namespace

namespace {

TEST_F(mailbox_test, a_message_prompt_needs_a_real_first_message) {
    int m = add_message(a202, "true");
    messages.set(m, str("urgent"), str("urgent"), false, false);
    // The first queue entry decides. "x:y 5:2" plays nothing although a well-formed entry follows,
    // and message 0, an empty queue and a bare colon play nothing either.
    struct { const char* queue; const char* state; bool played; } cases[] = {
        {"x:y 5:2", "read_short", false}, {"0:1", "read_env", false}, {"", "read_short", false},
        {":", "read_env", false},         {"MSG:1", "read_short", true}, {"MSG:1", "read_env", true},
    };
    for (auto& c : cases) {
        std::string queue = c.queue;
        // The row number is known only at run time, so MSG stands in for it: "MSG:1" becomes the
        // row of m followed by ":1".
        if (queue.rfind("MSG", 0) == 0) queue = std::to_string(m) + queue.substr(3);
        SCOPED_TRACE(queue + " " + c.state);
        cobjs.set(call, str("i1"), str::from(queue), false, false);
        std::string prompt = prompt_of(c.state);
        if (!c.played) {
            EXPECT_EQ(prompt, "");
            continue;
        }
        std::string file = S(messages.get(m, str("filename")));
        // The message itself comes last, after all announcements. A prompt shorter than the file
        // name would make the subtraction wrap and substr throw.
        EXPECT_EQ(prompt.substr(prompt.size() - file.size()), file);
        EXPECT_NE(prompt.find("$a/mb_marked_urgent.wav"), std::string::npos);
        // Comparing two truth values covers both directions: read_short must begin with the
        // message number and read_env must not. The next line does the same the other way round
        // for the time of receipt.
        EXPECT_EQ(prompt.rfind("$a/mb_number.wav", 0) == 0, std::string(c.state) == "read_short");
        EXPECT_EQ(prompt.find("$a/bi_received.wav") != std::string::npos, std::string(c.state) == "read_env");
    }
}

}  // namespace
