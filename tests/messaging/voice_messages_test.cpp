// The message store: message rows and their files, the listing of a
// mailbox with its counters and clean-up, heard marks, durations, the
// recording paths and the escape destination.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "config/table.h"
#include "core/file.h"
#include "core/time.h"
#include "messaging/account_events.h"
#include "messaging/mailbox.h"
#include "messaging/voice_messages.h"

namespace {

using incoming_fixture::commands;
using incoming_fixture::facility_log;
using link_test::S;

// Exercises the message store against a clock that stands still until a test moves it, so start
// times and ages are exact numbers. The fixture creates rows through create_message and writes
// their files to disk; the tests then list, mark or delete messages. Results are read from three
// places: the message rows, the commands collected by sent(), and the notes in messaging_requests.
// The last two pile up while messages are set up, so a test that counts them empties them just
// before the step it checks.
uint64_t clock_now = 1700000000000ull;
void read_clock(uint64_t& ms) { ms = clock_now; }

// Tells only whether the file can be opened, so an empty file exists too.
bool file_exists(const str& path) { return std::ifstream(S(path)).good(); }

// The directories come first because ofstream does not create them. An existing file is replaced,
// which lets a test empty it by writing "".
void put_file(const std::string& path, const std::string& body) {
    make_directories(str::from(path));
    std::ofstream(path, std::ios::binary) << body;
}

class store_test : public routing_fixture::routing_test_base {
protected:
    // Resets the clock for each test, since an earlier one may have moved it.
    void SetUp() override {
        routing_test_base::SetUp();
        clock_now = 1700000000000ull;
        timestamp::set_wall_clock(read_clock);
    }
    // Takes the test clock out again so that later tests do not run on the fixed time.
    void TearDown() override {
        timestamp::set_wall_clock(nullptr);
        routing_test_base::TearDown();
    }
    // A message of the account with its file written (or not).
    int add_message(int account, const char* is_new, const char* urgent = "", const char* type = "vmail",
                    bool with_file = true, const char* callid = "") {
        int row = create_message(call, account, str(type));
        messages.set(row, str("new"), str(is_new), false, false);
        messages.set(row, str("urgent"), str(urgent), false, false);
        messages.set(row, str("callid"), str(callid), true, false);
        if (with_file) put_file(S(messages.get(row, str("filename"))), "RIFF....WAVE");
        return row;
    }
    // Reading sent() also empties it, so each call returns just the deletions ordered since the
    // previous read. Some tests call sent() alone to drop what the set-up produced.
    std::vector<std::string> deleted_files() {
        std::vector<std::string> out;
        for (auto& m : commands(sent(), "DeleteFile")) out.push_back(m["Name"]);
        return out;
    }
    // Counts exact matches of the whole note, so a test can tell one request from a repeated one.
    int notes(const std::string& note) {
        int n = 0;
        for (const str& s : messaging_requests) n += S(s) == note;
        return n;
    }
};

TEST_F(store_test, create_message_names_the_file_after_the_row_whatever_the_type) {
    for (const char* type : {"com", "msg", "rec", "page"}) {
        int row = create_message(call, a202, str(type));
        EXPECT_EQ(S(messages.get(row, str("filename"))), "recordings/msg" + std::to_string(row) + ".wav") << type;
        EXPECT_EQ(S(messages.get(row, str("type"))), type);
        EXPECT_EQ(S(messages.get(row, str("user"))), std::to_string(a202));
        EXPECT_EQ(S(messages.get(row, str("from"))), "\"Al\" <sip:201@pbx.example>;tag=a1");
        EXPECT_EQ(S(messages.get(row, str("to"))), "<sip:202@pbx.example>");
        // The clock's 1700000000000 ms are stored as seconds with a fraction.
        EXPECT_EQ(S(messages.get(row, str("start"))), "1700000000.0");
        EXPECT_EQ(S(messages.get(row, str("new"))), "true");
        for (const char* empty : {"duration", "urgent", "comment", "callid"})
            EXPECT_EQ(S(messages.get(row, str(empty))), "") << empty;
        // The row is already saved when create_message returns, but the file is only named at that
        // point; whoever records has to write it.
        EXPECT_FALSE(messages.has_unsaved_rows()) << type;
        EXPECT_FALSE(file_exists(messages.get(row, str("filename"))));
    }
}

TEST_F(store_test, listing_orders_unheard_first_counts_and_skips_recordings) {
    int m3 = add_message(a202, "true");
    int m5 = add_message(a202, "false");
    int m8 = add_message(a202, "true", "urgent");
    add_message(a202, "true", "", "rec");
    int m10 = add_message(a202, "false", "private");
    add_message(a202, "true", "", "msg");
    add_message(a201, "true");  // another mailbox
    message_counts c;
    str list = load_message_list(a202, c);
    auto e = [](int id, int n) { return std::to_string(id) + ":" + std::to_string(n); };
    // Each entry is the row and its position among the mailbox's listed messages in the order of
    // creation. Unheard ones move to the front but keep their position, so m8 stays 3 although it
    // comes second. The "rec" and "msg" rows use up no position.
    EXPECT_EQ(S(list), e(m3, 1) + " " + e(m8, 3) + " " + e(m5, 2) + " " + e(m10, 4));
    EXPECT_EQ(c.new_count, 2);
    EXPECT_EQ(c.heard, 2);
    EXPECT_EQ(c.new_urgent, 1);
    EXPECT_EQ(c.heard_urgent, 0);
    EXPECT_EQ(c.new_private, 0);
    EXPECT_EQ(c.heard_private, 1);
    // Only one group: no stray blank.
    EXPECT_EQ(S(load_message_list(a201, c)), std::to_string(messages.last_row_id()) + ":1");
    EXPECT_EQ(S(load_message_list(a203, c)), "");
    // The same counters were filled by the calls before, so this also shows that the listing
    // starts them from zero.
    EXPECT_EQ(c.new_count + c.heard, 0);
}

// The age decides, not the missing file alone: a recording may still be on its way to disk. An
// empty file counts as missing, and a start in the future gives a negative age, which keeps the
// row. Types that are not listed are cleaned up all the same.
TEST_F(store_test, a_row_whose_file_is_missing_goes_only_after_a_minute) {
    struct {
        const char* name;
        const char* type;
        int64_t age_ms;  // clock minus start
        bool empty_file;
        bool kept;
    } cases[] = {
        {"61 s", "vmail", 61000, false, false}, {"30 s", "vmail", 30000, false, true},
        {"empty file", "vmail", 61000, true, false}, {"recording", "rec", 90000, false, false},
        {"start in the future", "vmail", -3600000, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_now = 1700000000000ull;
        int row = add_message(a203, "true", "", c.type, c.empty_file);
        if (c.empty_file) put_file(S(messages.get(row, str("filename"))), "");
        // The row was created at the base time, so moving the clock now gives it exactly the age
        // of the case.
        clock_now = 1700000000000ull + c.age_ms;
        facility_log log(LOG_APP, 5);
        message_counts counts;
        str list = load_message_list(a203, counts);
        EXPECT_EQ(messages.has_row(row), c.kept);
        std::string line = "Message file recordings/msg" + std::to_string(row) + ".wav was removed (age=" +
                           std::to_string(c.age_ms / 1000) + "), removing associated message";
        // The age is logged in whole seconds, 61 for 61000 ms.
        EXPECT_EQ(log.count(line), c.kept ? 0 : 1);
        bool listed_kind = std::string(c.type) == "vmail";
        EXPECT_EQ(S(list), c.kept && listed_kind ? std::to_string(row) + ":1" : "");
        EXPECT_EQ(counts.new_count, c.kept && listed_kind ? 1 : 0);
        EXPECT_TRUE(deleted_files().empty());
        // Removes a row that was kept, so the next case lists only its own message in this
        // mailbox.
        messages.delete_row(row);
    }
}

TEST_F(store_test, heard_marks_reach_every_copy_of_the_call_and_recount_each_owner) {
    int a = add_message(a202, "true", "", "vmail", true, "call-1");
    int b = add_message(a203, "true", "", "vmail", true, "call-1");
    int other = add_message(a202, "true", "", "vmail", true, "call-2");
    int blank = add_message(a201, "true");
    messaging_requests.clear();
    mark_messages_heard(str("call-1"));
    EXPECT_EQ(S(messages.get(a, str("new"))), "false");
    EXPECT_EQ(S(messages.get(b, str("new"))), "false");
    EXPECT_EQ(S(messages.get(other, str("new"))), "true");
    // One request for each owner. The trailing 0 is not the number of unheard messages, as this
    // mailbox still holds the new message of call-2.
    EXPECT_EQ(notes("update_vm_indicator " + std::to_string(a202) + " 0"), 1);
    EXPECT_EQ(notes("update_vm_indicator " + std::to_string(a203) + " 0"), 1);
    // No Call-ID: unrelated messages without one stay new.
    messaging_requests.clear();
    mark_messages_heard(str());
    EXPECT_EQ(S(messages.get(blank, str("new"))), "true");
    EXPECT_TRUE(messaging_requests.empty());
}

TEST_F(store_test, a_shared_file_goes_with_the_last_row_that_names_it) {
    int first = add_message(a202, "false");
    int copy = messages.create_row(false);
    messages.set(copy, str("user"), dec(a203), false, false);
    messages.set(copy, str("filename"), messages.get(first, str("filename")), true, false);
    std::string file = S(messages.get(first, str("filename")));
    // Drops earlier commands, so that the checks below see only what the deletions order.
    sent();
    delete_voicemail_message(first);
    EXPECT_FALSE(messages.has_row(first));
    // The copy still names the file, so deleting the first row must leave the file alone.
    EXPECT_TRUE(deleted_files().empty());
    delete_voicemail_message(copy);
    EXPECT_FALSE(messages.has_row(copy));
    EXPECT_EQ(deleted_files(), std::vector<std::string>{file});
    // No file name: only the row; an unknown row: nothing.
    int bare = messages.create_row(true);
    delete_voicemail_message(bare);
    EXPECT_FALSE(messages.has_row(bare));
    delete_voicemail_message(99999);
    EXPECT_TRUE(deleted_files().empty());
}

// The flag selects how an unnamed file goes: true sends a DeleteFile command and leaves the file
// on disk, false removes it directly and sends nothing. A file named by a row survives both.
TEST_F(store_test, check_references_deletes_only_unnamed_files) {
    int row = add_message(a202, "true");
    str named = messages.get(row, str("filename"));
    put_file("recordings/loose.wav", "x");
    sent();
    mailbox::check_references(named, true);
    mailbox::check_references(named, false);
    EXPECT_TRUE(file_exists(named));
    EXPECT_TRUE(deleted_files().empty());
    mailbox::check_references(str("recordings/loose.wav"), true);
    EXPECT_EQ(deleted_files(), std::vector<std::string>{"recordings/loose.wav"});
    EXPECT_TRUE(file_exists(str("recordings/loose.wav")));
    mailbox::check_references(str("recordings/loose.wav"), false);
    EXPECT_FALSE(file_exists(str("recordings/loose.wav")));
    EXPECT_TRUE(deleted_files().empty());
}

TEST_F(store_test, durations_paths_and_escape) {
    // Hours appear only from 3600 s on and without a leading zero: 3725 is 1 h, 2 min and 5 s,
    // hence "1:02:05". Negative values are shown as zero.
    struct { int s; const char* text; } durations[] = {
        {0, "00:00"}, {125, "02:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {-5, "00:00"}};
    for (auto& d : durations) EXPECT_EQ(S(duration_text(d.s)), d.text) << d.s;
    EXPECT_EQ(S(comment_recording_path(7)), "recordings/comment7.wav");
    EXPECT_EQ(S(personal_greeting_path(12, str("3"))), "recordings/personal12-3.wav");
    EXPECT_EQ(S(ringback_recording_path(12)), "recordings/ringback12.wav");
    EXPECT_EQ(S(name_recording_path(12)), "recordings/name12.wav");
    // The extension's own value wins and the domain's is used only when that is empty. "0" is a
    // value like others, so it hides the domain's "100".
    struct { const char* ext; const char* domain; const char* result; } escapes[] = {
        {"", "", ""}, {"", "100", "100"}, {"0", "100", "0"}, {"200", "", "200"}};
    for (auto& e : escapes) {
        incoming_fixture::set_ext(a202, "mailbox_escape", e.ext);
        domains.set(d, str("mailbox_escape"), str(e.domain), false, false);
        EXPECT_EQ(S(get_mailbox_escape(d, a202)), e.result) << e.ext << "/" << e.domain;
    }
}

}  // namespace
