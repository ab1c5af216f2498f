// Language fall-backs, durations, wiper files and the small text helpers.
#include "admin/text_helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../config/config_fixture.h"
#include "config/domain_language.h"
#include "admin/durations.h"
#include "config/settings_catalogue.h"
#include "config/wipers.h"

namespace {

// Takes config_test as it stands, which gives these tests the configuration tables and helpers
// such as add_domain and set_setting_raw; the duration test needs neither and is a plain TEST.
class admin_text : public config_test {};

// std::ofstream creates no directories, so the parent is made first. A bare name such as
// "outside.wav" has an empty parent path and skips that step. The temporary stream closes at the
// end of its statement, so the file exists on return.
void touch(const std::string& path) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream(path) << "x";
}

TEST(parse_duration_test, units_capitals_and_bare_units) {
    const struct {
        const char* text;
        int seconds;
    } rows[] = {
        {"90", 90},     {"90s", 90},        {"90m", 5400},      {"2h", 7200},   {"2d", 172800},
        {"2w", 1209600}, {"2H", 2},         {"", 0},            {"m", 0},       {" 5m \r\n", 300},
        {"-3m", -180},  {"12x", 12},        {"7 d", 604800},
    };
    // Units are case-sensitive: "2H" counts as 2 seconds, just as "12x" gives 12, while "2h" gives
    // 7200. Blanks around the text or before the unit do not matter ("7 d" is 7 * 86400 = 604800),
    // a sign is kept, and a unit without digits gives 0.
    for (auto& r : rows) EXPECT_EQ(parse_duration(str(r.text)), r.seconds) << r.text;
}

TEST_F(admin_text, language_fall_backs) {
    int d = add_domain("a.example");
    // With both settings empty and no language on the domain, the built-in "en" is the last
    // resort.
    set_setting_raw(s_language_audio, str());
    set_setting_raw(s_language_tones, str());
    EXPECT_EQ(get_domain_audio_language(d).to_string(), "en");
    EXPECT_EQ(get_domain_tone_language(d).to_string(), "en");
    set_setting_raw(s_language_audio, str("de"));
    set_setting_raw(s_language_tones, str("fr"));
    EXPECT_EQ(get_domain_audio_language(d).to_string(), "de");
    EXPECT_EQ(get_domain_tone_language(d).to_string(), "fr");
    // The domain's own column wins over the global setting. Audio and tones get different values
    // at each level, so a mix-up between the two lookups would show.
    domains.set(d, str("lang_audio"), str("it"), false, false);
    domains.set(d, str("lang_tones"), str("nl"), false, false);
    EXPECT_EQ(get_domain_audio_language(d).to_string(), "it");
    EXPECT_EQ(get_domain_tone_language(d).to_string(), "nl");
    int u = add_account(d, "40");
    EXPECT_EQ(get_account_domain_audio_language(u).to_string(), "it");
    // Account 0 belongs to no domain, so the lookup falls through to the global "de" instead of
    // the "it" of domain d.
    EXPECT_EQ(get_account_domain_audio_language(0).to_string(), "de");
}

TEST_F(admin_text, wiper_files_and_the_record_context) {
    touch("conf/a.wav");
    touch("conf/b.wav");
    touch("recordings/r.wav");
    touch("outside.wav");
    add_wiper_file(str("c:1"), str("conf/a.wav"));
    add_wiper_file(str("c:2"), str("conf/b.wav"));
    add_wiper_file(str("c:2"), str("conf/a.wav"));   // moves to c:2, one row
    add_wiper_file(str("record"), str("recordings/r.wav"));
    add_wiper_file(str("c:3"), str("../outside.wav"));
    add_wiper_file(str("c:3"), str("/etc/hostname"));
    EXPECT_EQ(wipers.select(str("name"), str("conf/a.wav"), 10, 0, false).size(), 1u);
    // conf/a.wav was registered again under c:2, so c:1 no longer owns a row and deleting it must
    // leave the file alone.
    delete_wiper_files(str("c:1"));
    EXPECT_TRUE(std::filesystem::exists("conf/a.wav"));
    delete_wiper_files(str("c:2"));
    EXPECT_FALSE(std::filesystem::exists("conf/a.wav"));
    EXPECT_FALSE(std::filesystem::exists("conf/b.wav"));
    // Paths leaving the working directory are never removed; their rows go.
    delete_wiper_files(str("c:3"));
    EXPECT_TRUE(std::filesystem::exists("outside.wav"));
    EXPECT_TRUE(std::filesystem::exists("/etc/hostname"));
    touch("conf/c.wav");
    add_wiper_file(str("c:4"), str("conf/c.wav"));
    // Clears whatever contexts are left: c:4 loses its row and its file, but "record" loses only
    // its row, so the recording stays on disk.
    clean_wiper_files();
    EXPECT_EQ(wipers.select_all(10, 0, false).size(), 0u);
    EXPECT_FALSE(std::filesystem::exists("conf/c.wav"));
    EXPECT_TRUE(std::filesystem::exists("recordings/r.wav"));
}

TEST_F(admin_text, text_helpers) {
    EXPECT_EQ(escape_single_quotes(str("'")).to_string(), "\\'");
    // The carriage return is dropped, the line feed becomes a backslash and an n, and the
    // backslash is doubled.
    EXPECT_EQ(escape_single_quotes(str("a\r\nb\\c")).to_string(), "a\\nb\\\\c");
    EXPECT_EQ(format_name_with_detail(str("Alice"), str()).to_string(), "Alice");
    EXPECT_EQ(format_name_with_detail(str("Alice"), str("40")).to_string(), "Alice (40)");
    // A file name made only of white space is refused; otherwise the name is trimmed, so the next
    // two calls append to the same file.
    EXPECT_FALSE(append_to_named_file(str(" \t\r\n"), str("x")));
    EXPECT_TRUE(append_to_named_file(str(" logs/cdr.txt\n"), str("one\n")));
    EXPECT_TRUE(append_to_named_file(str("logs/cdr.txt"), str("two\n")));
    std::ifstream in("logs/cdr.txt");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "one\ntwo\n");

    int never = cdrt.create_row(false);
    cdrt.set(never, str("s"), str("1000"), false, false);
    int talked = cdrt.create_row(false);
    cdrt.set(talked, str("s"), str("1000"), false, false);
    cdrt.set(talked, str("c"), str("1010"), false, false);
    cdrt.set(talked, str("e"), str("1075"), false, false);
    // The preset text shows whether get_cdr_times writes to duration at all; for a row without "c"
    // and "e" it must not.
    str start, duration("unset");
    get_cdr_times(never, start, duration);
    EXPECT_EQ(start.to_string(), "1000");
    EXPECT_EQ(duration.to_string(), "unset");
    get_cdr_times(talked, start, duration);
    // 65 is "e" minus "c" (1075 - 1010); counting from "s" would give 75.
    EXPECT_EQ(duration.to_string(), "65");
}

}  // namespace
