// The recordings an extension's owner manages from the user pages: upload,
// delete, read and offer personal greetings, the name and the ring-back
// recording, with the settings that list them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "../calls/routing_fixture.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/file.h"
#include "messaging/mailbox_greetings.h"
#include "messaging/voice_messages.h"

namespace {

using incoming_fixture::set_ext;
using link_test::S;

// Appends the low bytes of v, least significant first, which RIFF fields need whatever the byte
// order of the host: le(out, 8000, 4) adds 40 1F 00 00.
void le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out += char((v >> (8 * i)) & 0xff);
}

// A RIFF/WAVE file with one "fmt " and one "data" chunk.
std::string wav(int format, int channels, int rate, const std::string& samples) {
    std::string fmt;
    le(fmt, format, 2);
    le(fmt, channels, 2);
    le(fmt, rate, 4);
    // The byte rate: frames per second times channels times two bytes a sample, so 8000 Hz mono
    // gives 16000. It has to agree with the 16 bits written below.
    le(fmt, rate * channels * 2, 4);
    le(fmt, channels * 2, 2);
    le(fmt, 16, 2);
    std::string body = "WAVEfmt ";
    le(body, fmt.size(), 4);
    body += fmt + "data";
    le(body, samples.size(), 4);
    body += samples;
    std::string out = "RIFF";
    // The RIFF size counts what follows it, "WAVE" included. For 1600 sample bytes that is 4 + 24
    // + 8 + 1600 = 1636, in a file of 1644 bytes.
    le(out, body.size(), 4);
    return out + body;
}

class greetings_test : public routing_fixture::routing_test_base {
protected:
    std::string ext(const char* column) { return S(get_extension_setting(a202, str(column))); }
    // Finds where the file of a selector belongs. Whatever is not the name or the ring-back is
    // taken as "personal" plus a number, and substr(8) cuts the word off: "personal2" gives "2". A
    // selector shorter than eight characters would make substr throw.
    std::string path(const char* selector) {
        std::string s = selector;
        if (s == "name") return S(name_recording_path(a202));
        if (s == "ringback") return S(ringback_recording_path(a202));
        return S(personal_greeting_path(a202, str::from(s.substr(8))));
    }
    bool upload(const char* selector, const std::string& data) {
        return store_greeting_upload(a202, str(selector), str::from(data));
    }
    // A tenth of a second of 16-bit mono at 8000 Hz: 1600 bytes are 800 samples. The tests below
    // use it as the recording that is accepted.
    const std::string good = wav(1, 1, 8000, std::string(1600, '\x11'));
};

TEST_F(greetings_test, personal_greetings_keep_their_list_in_step) {
    struct step {
        const char* op;  // "upload" or "delete"
        const char* selector;
        const char* list_after;
    };
    // A new number goes to the end of the list, even of an empty one (" 4", with a leading space),
    // and a second upload adds nothing. After a delete the expected list has no duplicates and
    // stands in text order, so "12" comes before "3", also when the number was not listed: "3 1 1"
    // becomes "1 3".
    struct {
        const char* list;
        std::vector<step> steps;
    } cases[] = {
        {"1 3", {{"upload", "personal2", "1 3 2"}, {"delete", "personal3", "1 2"}}},
        {"12 5 3", {{"delete", "personal5", "12 3"}}},
        {"", {{"upload", "personal4", " 4"}, {"upload", "personal4", " 4"}}},
        {"3 1 1", {{"delete", "personal2", "1 3"}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.list);
        // Only the list is reset between cases; the files stay. The personal2 left by the first
        // case is what the last one deletes.
        set_ext(a202, "personal_greetings", c.list);
        for (const step& s : c.steps) {
            SCOPED_TRACE(std::string(s.op) + " " + s.selector);
            if (std::string(s.op) == "upload") {
                EXPECT_TRUE(upload(s.selector, good));
                EXPECT_EQ(S(read_file(str::from(path(s.selector)))), good);
                EXPECT_EQ(S(greeting_file_if_present(a202, str(s.selector))), path(s.selector));
            } else {
                delete_greeting_file(a202, str(s.selector));
                EXPECT_FALSE(file_not_empty(str::from(path(s.selector))));
                EXPECT_EQ(S(greeting_file_if_present(a202, str(s.selector))), "");
            }
            EXPECT_EQ(ext("personal_greetings"), s.list_after);
        }
    }
}

TEST_F(greetings_test, presence_needs_content_and_a_listed_number_but_reading_does_not) {
    set_ext(a202, "personal_greetings", "1 2");
    // An ofstream does not create missing directories, so the directory has to exist before the
    // two files are opened.
    make_directories(str::from(path("personal1")));
    std::ofstream(path("personal1"), std::ios::binary);  // empty
    std::ofstream(path("personal3"), std::ios::binary) << good;  // not listed
    EXPECT_EQ(S(greeting_file_if_present(a202, str("personal1"))), "");
    EXPECT_EQ(S(greeting_file_if_present(a202, str("personal3"))), "");
    EXPECT_EQ(S(greeting_links_html(a202, str("personal3"), str("greetings.htm"))), "");
    EXPECT_EQ(S(read_greeting_file(a202, str("personal3"))), good);
    // Number 2 is listed but has no file, and reading it gives empty text rather than a failure.
    EXPECT_EQ(S(read_greeting_file(a202, str("personal2"))), "");
}

TEST_F(greetings_test, name_and_ringback_set_their_settings) {
    set_ext(a202, "name_use", "");
    ASSERT_TRUE(upload("name", good));
    EXPECT_EQ(ext("name_use"), "true");
    delete_greeting_file(a202, str("name"));
    // Deleting writes "false" and does not bring back the empty value from before the upload.
    EXPECT_EQ(ext("name_use"), "false");
    EXPECT_FALSE(file_not_empty(name_recording_path(a202)));

    ASSERT_TRUE(upload("ringback", good));
    // The ring-back is recorded as a path in the users table instead of a flag, and deleting it
    // empties that column.
    EXPECT_EQ(S(users.get(a202, str("rf"))), path("ringback"));
    EXPECT_EQ(S(read_greeting_file(a202, str("ringback"))), good);
    delete_greeting_file(a202, str("ringback"));
    EXPECT_EQ(S(users.get(a202, str("rf"))), "");
}

TEST_F(greetings_test, links_of_a_present_recording) {
    ASSERT_TRUE(upload("name", good));
    // The page name passed in is the target of the delete link only; the playback link is the same
    // for every page.
    EXPECT_EQ(S(greeting_links_html(a202, str("name"), str("user_greetings.htm"))),
              "<a href=\"playback.wav?file=name\" class=\"cText\" target=\"_blank\"><img "
              "src=\"img/speaker.gif\"/></a><a href=\"user_greetings.htm?deletewav=true&file=name\" "
              "onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\" /></a>");
    EXPECT_EQ(S(greeting_links_html(a202, str("ringback"), str("user_greetings.htm"))), "");
}

TEST_F(greetings_test, bad_uploads_selectors_and_accounts_change_nothing) {
    int hunt = add_account(d, "500", "hunts");
    std::string stereo16k = wav(1, 2, 16000, std::string(1600, '\x11'));
    // The first four cases fail by their data, the next eight by their selector and the last three
    // by their account. Cutting the good file at 30 bytes ends it inside the "fmt " chunk, which
    // covers bytes 20 to 35. Numbers 0 and 6 are both refused.
    struct {
        int account;
        const char* selector;
        std::string data;
    } cases[] = {
        {a202, "personal2", stereo16k},
        {a202, "personal2", good.substr(0, 30)},
        {a202, "personal2", ""},
        {a202, "personal2", "not a wav file at all"},
        {a202, "personal 3", good},
        {a202, "personal-1", good},
        {a202, "personal", good},
        {a202, "personal0", good},
        {a202, "personal6", good},
        {a202, "personal12", good},
        {a202, "personal2/../../x", good},
        {a202, "greeting", good},
        {hunt, "personal2", good},
        {hunt, "name", good},
        {0, "name", good},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.selector) + " bytes " + std::to_string(c.data.size()));
        // Number 2 is left out of the list on purpose. The first four cases have a valid selector,
        // so the delete below does act on it, and the list can stay "1" only if 2 was not in it.
        set_ext(a202, "personal_greetings", "1");
        set_ext(a202, "name_use", "false");
        // Comparing the directory before and after shows a stray file as well as a missing one.
        std::string listing = S(list_directory(str("recordings"), false));
        EXPECT_FALSE(store_greeting_upload(c.account, str(c.selector), str::from(c.data)));
        delete_greeting_file(c.account, str(c.selector));
        EXPECT_EQ(S(read_greeting_file(c.account, str(c.selector))), "");
        EXPECT_EQ(S(greeting_file_if_present(c.account, str(c.selector))), "");
        EXPECT_EQ(S(greeting_links_html(c.account, str(c.selector), str("p.htm"))), "");
        EXPECT_EQ(S(list_directory(str("recordings"), false)), listing);
        EXPECT_EQ(ext("personal_greetings"), "1");
        EXPECT_EQ(ext("name_use"), "false");
    }
}

}  // namespace
