// Attendant greeting recordings: file names, the web operations on them and
// the greeting guarded by a service flag.
#include "voice/attendant_greetings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "../config/config_fixture.h"
#include "config/table.h"

namespace {

// Lets EXPECT_EQ compare a str with a plain literal and print it as text on a mismatch.
std::string S(const str& s) { return s.to_string(); }

// att and row are two numbers for one attendant: recording files are named after the account id
// att, while its cells are read and written under the record's row.
struct greetings_test : config_test {
    int d = 0, att = 0, row = 0, flag = 0;
    void SetUp() override {
        config_test::SetUp();
        // The ofstream in put creates no directories, so recordings/ has to exist first. The
        // result is not checked, since a directory that is already there serves as well.
        mkdir("recordings", 0755);
        d = add_domain("pbx.example");
        att = add_account(d, "700", "attendants");
        row = record_of(att);
        flag = add_account(d, "night", "srvflags");
    }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the code under test looks at the file. Empty bytes leave a file of length zero.
    void put(const char* path, const char* bytes) { std::ofstream(path) << bytes; }
    bool exists(const char* path) { return std::ifstream(path).good(); }
    void cell(const char* column, const char* value) { attendants.set(row, str(column), str(value), false, false); }
};

TEST_F(greetings_test, names_and_files) {
    // The key comes before the account: account 5 with key 3 gives att3_5, not att5_3.
    EXPECT_EQ(S(attendant_prompt_file(5, str("3"))), "recordings/att3_5.wav");
    EXPECT_EQ(S(attendant_greeting_file(5)), "recordings/att5.wav");
    struct name_case {
        const char* name;
        bool recording;
        const char* file;  // for account 5
    } cases[] = {
        {"wavfile", true, "recordings/att5.wav"},
        {"wf3", true, "recordings/att3_5.wav"},
        {"wf7", true, "recordings/att7_5.wav"},     // any integer text, same account
        {"wf-1", true, "recordings/att-1_5.wav"},
        {"wf", false, ""},
        {"wav", false, ""},
        {"wfa", false, ""},
        {"wf1x", false, ""},
        {"wf../1", false, ""},
        {"WAVFILE", false, ""},
    };
    for (const name_case& r : cases) {
        EXPECT_EQ(is_attendant_recording_name(str(r.name)), r.recording) << r.name;
        // Only names with an expected file get one. The files outlast the loop, and the links
        // check for wf3 further down needs recordings/att3_5.wav to be there still.
        if (*r.file) put(r.file, "RIFF");
        EXPECT_EQ(S(attendant_recording_path(5, str(r.name))), r.file) << r.name;
        EXPECT_EQ(S(read_attendant_recording(5, str(r.name))), *r.file ? "RIFF" : "") << r.name;
    }
    // Empty or missing files give no path and no links.
    put("recordings/att5.wav", "");
    // The same name gave a path in the loop; only the file's length has changed since, so a length
    // of zero alone takes the path away.
    EXPECT_EQ(S(attendant_recording_path(5, str("wavfile"))), "");
    EXPECT_EQ(S(attendant_recording_links(5, str("wavfile"), str("att.htm"))), "");
    EXPECT_EQ(S(attendant_recording_path(6, str("wf3"))), "");
    EXPECT_EQ(S(attendant_recording_links(5, str("wf3"), str("att.htm"))),
              "<a href=\"playback.wav?file=wf3\" target=\"_blank\"><img src=\"img/speaker.gif\"/></a>"
              "<a href=\"att.htm?deletewav=true&file=wf3\" onclick=\"return confirm_delete();\">"
              "<img src=\"img/delete.gif\" /></a>");
}

TEST_F(greetings_test, delete_clears_the_file_and_the_cell) {
    // The files carry the account id, while the cells below name x.wav, y.wav and z.wav. The
    // deletion therefore has to build the name from its arguments, not take it from the cell.
    std::string main_file = "recordings/att" + std::to_string(att) + ".wav";
    std::string wf2 = "recordings/att2_" + std::to_string(att) + ".wav";
    put(main_file.c_str(), "RIFF");
    put(wf2.c_str(), "RIFF");
    cell("wavfile", "recordings/x.wav");
    cell("wf2", "recordings/y.wav");
    cell("wf3", "recordings/z.wav");
    delete_attendant_recording(att, str("wf2"));
    EXPECT_FALSE(exists(wf2.c_str()));
    EXPECT_EQ(S(attendants.get(row, str("wf2"))), "");
    EXPECT_EQ(S(attendants.get(row, str("wf3"))), "recordings/z.wav");
    // Not a recording name: nothing happens.
    for (const char* name : {"wf", "wav", "wf 2x", "wc1"}) {
        delete_attendant_recording(att, str(name));
        EXPECT_EQ(S(attendants.get(row, str("wf3"))), "recordings/z.wav") << name;
    }
    EXPECT_TRUE(exists(main_file.c_str()));
    // A missing file is logged; the cell is cleared all the same.
    delete_attendant_recording(att, str("wf3"));
    EXPECT_EQ(S(attendants.get(row, str("wf3"))), "");
    // A column the table lacks writes no cell.
    delete_attendant_recording(att, str("wf7"));
    // Still -1, so the deletion did not add the missing column in order to clear it.
    EXPECT_EQ(attendants.column_index(str("wf7")), -1);
    // users.id 0: the file goes, no row changes.
    int zero = users.create_row(false);
    users.set(zero, str("type"), str("attendants"), false, false);
    users.set(zero, str("id"), str("0"), false, false);
    // The file is named after the row id passed to the call, while that row's id cell reads 0. The
    // file can thus be deleted although no attendant record belongs to the account.
    std::string zero_file = "recordings/att" + std::to_string(zero) + ".wav";
    put(zero_file.c_str(), "RIFF");
    delete_attendant_recording(zero, str("wavfile"));
    EXPECT_FALSE(exists(zero_file.c_str()));
    EXPECT_EQ(S(attendants.get(row, str("wavfile"))), "recordings/x.wav");
    EXPECT_FALSE(attendants.has_row(0));
}

TEST_F(greetings_test, flagged_prompt_by_guard_and_flag_state) {
    int flag_row = record_of(flag);
    struct flag_case {
        const char* prompt;
        const char* guard_column;
        const char* guard;
        const char* state;
        bool hit;
    } cases[] = {
        {"recordings/g.wav", "", "", "", true},            // no guard column
        {"", "", "", "", false},                           // empty prompt
        {"recordings/g.wav", "wc1", "night", "true", true},
        {"recordings/g.wav", "wc1", "night", "false", false},
        {"recordings/g.wav", "wc1", "night", "", false},
        {"recordings/g.wav", "wc1", "", "true", false},    // empty guard: never chosen
        {"recordings/g.wav", "wc1", "nosuch", "true", false},
        {"recordings/g.wav", "wc1", "700", "true", false}, // not a flag
    };
    // The rows share one attendant and one flag, so each round writes prompt, guard and state
    // anew. With guard "night" only the state "true" lets the prompt through; "false" and empty
    // both miss.
    for (const flag_case& r : cases) {
        cell("wf1", r.prompt);
        cell("wc1", r.guard);
        srvflags.set(flag_row, str("state"), str(r.state), false, false);
        // The preset text tells a miss that leaves out alone from one that overwrites it with an
        // empty string.
        str out("unchanged");
        EXPECT_EQ(attendant_flagged_prompt(d, row, str("wf1"), str(r.guard_column), out), r.hit)
            << r.prompt << " " << r.guard << " " << r.state;
        EXPECT_EQ(S(out), r.hit ? r.prompt : "unchanged");
    }
}

}  // namespace
