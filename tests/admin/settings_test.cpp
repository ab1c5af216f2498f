// The settings store, the settings file, the catalogue, the audio folder
// scan and the music-on-hold texts.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "../config/config_fixture.h"
#include "core/log.h"
#include "config/branding.h"

namespace {

// Binary mode keeps the \r\n pairs that the format tests compare. A missing file reads as an empty
// string, so tests that must tell missing from empty also call exists.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces the file's whole content and creates its folder first. A bare name such as pbx.xml has
// an empty parent path, which is swapped for "." so that create_directories gets a usable
// argument.
void write_all(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path().empty()
                                            ? std::filesystem::path(".")
                                            : std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

std::string s(const str& v) { return v.to_string(); }

using settings_test = config_test;

// --- catalogue ----------------------------------------------------------------

struct catalogue_row {
    int index;
    std::string name;
    std::string default_text;   // as the catalogue table writes it
};

std::vector<catalogue_row> read_catalogue_fixture() {
    std::vector<catalogue_row> rows;
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/settings_catalogue.tsv");
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        std::vector<std::string> cols;
        size_t start = 0;
        // Splits at tabs by hand so that empty columns survive. The last column has no tab after
        // it, is taken up to the end of the line and ends the loop.
        for (;;) {
            size_t tab = line.find('\t', start);
            cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        // Rows may leave out trailing columns. Padding to three makes cols[1] and cols[2] valid
        // below, with absent ones reading as empty.
        cols.resize(3);
        rows.push_back({std::stoi(cols[0]), cols[1], cols[2]});
    }
    return rows;
}

TEST_F(settings_test, catalogue_matches_the_table) {
    std::vector<catalogue_row> rows = read_catalogue_fixture();
    // 252 named slots plus slot 23, which is listed without a name. Stopping here on a wrong count
    // avoids a long run of follow-on failures.
    ASSERT_EQ(rows.size(), 253u);
    std::set<int> listed;
    for (const catalogue_row& r : rows) {
        SCOPED_TRACE(r.index);
        listed.insert(r.index);
        EXPECT_EQ(s(get_setting_name(r.index)), r.name);
        if (!r.name.empty()) {
            EXPECT_EQ(find_setting(str::from(r.name)), r.index);
        }
        std::string expected;
        // The default column has several forms: the word empty, a quoted text whose quotes are
        // stripped, or a bare number taken as it stands. Anything else, including an empty column,
        // is only a description.
        if (r.default_text == "empty") {
            expected = "";
        } else if (r.default_text.size() >= 2 && r.default_text.front() == '"' && r.default_text.back() == '"') {
            expected = r.default_text.substr(1, r.default_text.size() - 2);
        } else if (!r.default_text.empty() && isdigit((unsigned char)r.default_text[0])) {
            expected = r.default_text;
        } else {
            // A default that the table only describes: any non-empty text.
            EXPECT_NE(s(get_setting(r.index)), "") << r.default_text;
            continue;
        }
        if (r.index == s_codec_preference) continue;                             // read expanded
        // Deliberate departure from the table: no address is trusted with
        // an administrator session until the administrator lists it.
        if (r.index == s_pw_trusted) expected = "";
        EXPECT_EQ(s(get_setting(r.index)), expected);
    }
    // The slots the table does not list are reserved: no name, no value.
    for (int i = 0; i < SETTINGS_COUNT; i++) {
        // With 259 slots and 253 of them listed, six are left for this loop to check.
        if (listed.count(i)) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(s(get_setting_name(i)), "");
        EXPECT_EQ(s(get_setting(i)), "");
    }
}

// Older installations saved the former default of pw_trusted into their
// file: it stays theirs; a file without the element gets the empty default.
TEST_F(settings_test, trusted_addresses_default_to_none_and_a_saved_list_stays) {
    write_all(s(settings_file_name), "<pbx-config><pw_trusted>127.0.0.1 [::1]</pw_trusted></pbx-config>\n");
    load_settings();
    EXPECT_EQ(s(get_setting(s_pw_trusted)), "127.0.0.1 [::1]");
    // The second file lacks the element, so the list loaded just before must not linger: loading
    // starts from the defaults, not from the current store.
    write_all(s(settings_file_name), "<pbx-config><log_level>5</log_level></pbx-config>\n");
    load_settings();
    EXPECT_EQ(s(get_setting(s_pw_trusted)), "");
}

TEST_F(settings_test, branding_defaults_come_from_the_branding_texts) {
    // Setting and branding text share the same number across 183 to 188, so renumbering either
    // side breaks the pairing.
    for (int id = 183; id <= 188; id++) EXPECT_EQ(s(get_setting(id)), s(get_brand_string(id))) << id;
    // The footer's third word is the year that the start-up check renews.
    EXPECT_EQ(s(get_setting(s_app_footer).word(2, ' ')), "2010");
    // The numbers just outside the range have no branding text and give an empty string.
    EXPECT_EQ(s(get_brand_string(182)), "");
    EXPECT_EQ(s(get_brand_string(189)), "");
}

TEST_F(settings_test, default_codec_preference_reads_as_the_same_numbers) {
    EXPECT_EQ(s(get_setting(s_codec_preference)), "0 8 9 18 2 3");
}

// --- store --------------------------------------------------------------------

TEST_F(settings_test, indexes_outside_the_store_are_ignored) {
    EXPECT_EQ(s(get_setting(-1)), "");
    EXPECT_EQ(s(get_setting(SETTINGS_COUNT)), "");
    EXPECT_EQ(s(get_setting_name(-1)), "");
    EXPECT_EQ(s(get_setting_name(SETTINGS_COUNT)), "");
    // The file is removed first, so that its absence at the end proves the ignored calls did not
    // save either, though two of them ask for it.
    std::filesystem::remove("pbx.xml");
    set_setting(SETTINGS_COUNT, str("x"), true);
    set_setting(-1, str("x"), true);
    set_setting_raw(SETTINGS_COUNT, str("x"));
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(settings_test, find_setting_ignores_case) {
    struct {
        const char* name;
        int index;
    } cases[] = {
        {"log_level", 0},         {"LOG_LEVEL", 0}, {"Log_Event_Web", 16},    {"log_event_web", 16},
        {"sip_log_collection", 258}, {"", 23},      {"no_such_setting", 259}, {"log_level ", 259},
        {"log_leve", 259},        {"log_level\r\n", 259},
    };
    // The result 259 equals SETTINGS_COUNT and means not found, so callers must compare before
    // using it as an index. Names must match in full: a trailing blank, a line end or a missing
    // letter fails. The empty name finds slot 23.
    for (const auto& c : cases) EXPECT_EQ(find_setting(str(c.name)), c.index) << c.name;
    EXPECT_EQ(s(get_setting(23)), "");
    EXPECT_EQ(s(get_setting_name(23)), "");
}

TEST_F(settings_test, side_effect_only_on_change_but_save_always_writes) {
    // The codec preference side effect rebuilds the codec list.
    set_setting(s_codec_preference, str("0"), false);
    // Only 0 was asked for; 101 is added at the end of the local list in each case here, though
    // the setting never names it.
    EXPECT_EQ(local_codec_preference(), (std::vector<int>{0, 101}));
    set_setting_raw(s_codec_preference, str("8"));
    EXPECT_EQ(local_codec_preference(), (std::vector<int>{0, 101}));   // raw: no effect

    std::filesystem::remove("pbx.xml");
    // The raw call already stored 8, so this counts as no change and the codec list keeps its old
    // 0. A raw write followed by an equal normal write therefore leaves the list behind the store.
    set_setting(s_codec_preference, str("8"), true);                   // equal: no effect
    EXPECT_EQ(local_codec_preference(), (std::vector<int>{0, 101}));
    EXPECT_TRUE(exists("pbx.xml"));                                     // but saved

    std::filesystem::remove("pbx.xml");
    // A changed value without saving: the names become 18 and 8 in the order given, and the file
    // removed above does not come back.
    set_setting(s_codec_preference, str("g729 alaw"), false);
    EXPECT_EQ(local_codec_preference(), (std::vector<int>{18, 8, 101}));
    EXPECT_FALSE(exists("pbx.xml"));
}

// Command-line port overrides serve this run but never reach the file,
// until the administrator sets the value again.
TEST_F(settings_test, overrides_for_the_run_are_not_saved) {
    set_setting(s_ip_http_port, str("8080"), true);
    set_setting_for_run(s_ip_http_port, str("9090"));
    EXPECT_EQ(get_setting(s_ip_http_port), "9090");
    // The run's value 9090 is what get_setting returns, but the save writes the 8080 beneath it.
    // The load then ends the override, which is why 8080 is read back.
    save_settings();
    load_settings();
    EXPECT_EQ(get_setting(s_ip_http_port), "8080");

    set_setting_for_run(s_ip_http_port, str("9090"));
    // An ordinary set replaces the override, so 7070 is saved and survives the load.
    set_setting(s_ip_http_port, str("7070"), true);
    load_settings();
    EXPECT_EQ(get_setting(s_ip_http_port), "7070");
}

TEST_F(settings_test, log_facility_switches) {
    // Level and log_up are global to the process. They are kept here and put back at the end so
    // that later tests log as before.
    int level = get_log_level();
    bool up = log_up;
    log_up = true;
    // At level 9 a level 5 message passes the level check, so log_enabled below depends on the
    // facility switch alone.
    set_log_level(9);
    struct {
        int index;
        const char* value;
        std::vector<int> facilities;
        bool on;
    } cases[] = {
        {s_log_event_sip, "false", {1}, false},     {s_log_event_sip, "False", {1}, true},
        {s_log_event_sip, "false", {1}, false},     {s_log_event_sip, "", {1}, true},
        {s_log_event_web, "false", {5, 11}, false}, {s_log_event_web, "true", {5, 11}, true},
        {s_log_event_ldap, "false", {14}, false},   {23, "false", {11}, false},
        {23, "yes", {11}, true},                     {s_log_event_tls, "false", {13}, false},
        {s_log_event_tls, "true", {13}, true},       {s_log_event_ldap, "true", {14}, true},
        {s_log_event_sip, "true", {1}, true},
    };
    // The cases run in order on one store. Each value differs from the one its slot held before,
    // because an equal value would trigger no side effect. Only the exact text false switches off;
    // False, an empty text and yes all switch on. Facility 11 is driven by both log_event_web and
    // slot 23.
    for (const auto& c : cases) {
        set_setting(c.index, str(c.value), false);
        for (int f : c.facilities) EXPECT_EQ(log_enabled(f, 5), c.on) << c.index << " " << c.value << " " << f;
    }
    set_setting(s_log_level, str("3"), false);
    EXPECT_EQ(get_log_level(), 3);
    set_log_level(level);
    log_up = up;
}

// --- settings file --------------------------------------------------------------

TEST_F(settings_test, file_format) {
    // This value is set without saving and reaches the file through the next call, because a save
    // writes the whole store and not just the changed setting.
    set_setting(s_log_level, str("7"), false);
    set_setting(s_sys_name, str("a<b&c'\"d>"), true);
    std::string text = read_all("pbx.xml");
    const std::string decl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    ASSERT_EQ(text.compare(0, decl.size(), decl), 0);
    std::string body = text.substr(decl.size());
    // After the declaration the body is a single line. Line ends inside a value would also show up
    // here, so the values in the store must have none at this point.
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    // rfind with position 0 can only match at the start, so this is a test for the beginning of
    // the body, fixing the order of the first two elements.
    EXPECT_EQ(body.rfind("<pbx-config><log_level>7</log_level><log_filename>log-$.txt</log_filename>", 0), 0u);
    EXPECT_NE(body.find("<sys_name>a&lt;b&amp;c&apos;&quot;d&gt;</sys_name>"), std::string::npos);
    // A setting with an empty value is written as a self-closing element instead of being left
    // out, so a load can tell empty from absent.
    EXPECT_NE(body.find("<reboot/>"), std::string::npos);
    EXPECT_NE(body.find("<log_event_tftp>true</log_event_tftp><log_event_pstn>"), std::string::npos);
    EXPECT_EQ(body.substr(body.size() - 13), "</pbx-config>");
    // The root and one element per named slot (259 less slot 23 and the six
    // reserved slots), up to the last catalogued one.
    size_t last = body.find("<sip_log_collection>");
    ASSERT_NE(last, std::string::npos);
    size_t count = 0;
    // Counts start tags by skipping each < that is followed by a slash. Values cannot add to the
    // count, since their own < is written as an entity. Stopping at the last catalogued element
    // leaves out secret settings, which are written after it.
    for (size_t p = 0; (p = body.find('<', p)) != std::string::npos && p <= last; p++)
        if (body[p + 1] != '/') count++;
    EXPECT_EQ(count, 1u + 252u);
}

TEST_F(settings_test, file_is_private_and_replaced_whole) {
    write_all("pbx.xml", "old");
    // The old file is made readable to others on purpose: the 0600 found afterwards shows that the
    // mode is not taken over from the file being replaced.
    chmod("pbx.xml", 0644);
    set_setting(s_pw_pass, str("secret"), true);
    struct stat st;
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left behind.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(".")) {
        (void)e;
        entries++;
    }
    // The count of one relies on the test running in a folder that held nothing else.
    EXPECT_EQ(entries, 1);
}

TEST_F(settings_test, failed_write_keeps_the_old_file_and_the_store) {
    write_all("pbx.xml", "<pbx-config><sys_name>old</sys_name></pbx-config>");
    write_all("blocker", "a file where a directory would be");
    // A regular file stands where a folder is needed, so opening this path fails whatever rights
    // the user has. Removing permissions instead would not stop a root user.
    settings_file_name = "blocker/pbx.xml";
    set_setting(s_sys_name, str("kept"), true);
    // The new value stays in the store although the write failed, so memory and disk may differ
    // until a later save succeeds.
    EXPECT_EQ(s(get_setting(s_sys_name)), "kept");
    settings_file_name = "pbx.xml";
    EXPECT_EQ(read_all("pbx.xml"), "<pbx-config><sys_name>old</sys_name></pbx-config>");
}

TEST_F(settings_test, round_trip) {
    set_setting(s_sys_name, str("<&>\"'"), false);
    // The default for this setting is not empty. Reading back an empty text shows that a
    // deliberately cleared value is not replaced by its default.
    set_setting(s_log_filename, str(""), false);
    set_setting(s_pw_pass, str("p&ss w<rd"), false);
    set_setting(s_codec_preference, str("g729 PCMU 8"), false);
    // The length of 11 is given because the text contains a zero byte, where a plain C string
    // would end. Control characters and outer blanks must come back byte for byte too.
    set_setting(s_ip_routing_list, str("\r\n a\tb \r\n\0c", 11), false);
    save_settings();
    load_settings();
    EXPECT_EQ(s(get_setting(s_ip_routing_list)), std::string("\r\n a\tb \r\n\0c", 11));
    EXPECT_EQ(s(get_setting(s_sys_name)), "<&>\"'");
    EXPECT_EQ(s(get_setting(s_log_filename)), "");
    EXPECT_EQ(s(get_setting(s_pw_pass)), "p&ss w<rd");
    // PCMU is not a known codec name here and is dropped when read, leaving g729 as 18 and the
    // literal 8.
    EXPECT_EQ(s(get_setting(s_codec_preference)), "18 8");
}

TEST_F(settings_test, reading_the_file) {
    struct {
        const char* name;
        const char* file;
        // Slot number to expected value. Only the listed slots are checked, and several cases list
        // a default such as log_level 5 to show that the file did not change it.
        std::map<int, const char*> expected;
    } cases[] = {
        {"names ignore case", "<pbx-config><Log_Level>7</Log_Level></pbx-config>", {{s_log_level, "7"}}},
        {"root name is exact", "<PBX-CONFIG><log_level>7</log_level></PBX-CONFIG>", {{s_log_level, "5"}}},
        {"declaration and comment", "<?xml version=\"1.0\"?>\r\n<!-- c --><pbx-config><log_keep>9</log_keep></pbx-config>",
         {{s_log_keep, "9"}}},
        {"later element wins", "<pbx-config><log_keep>1</log_keep><log_keep>2</log_keep></pbx-config>",
         {{s_log_keep, "2"}}},
        {"unknown elements ignored", "<pbx-config><nope>1</nope><log_keep>4</log_keep></pbx-config>",
         {{s_log_keep, "4"}}},
        {"empty element", "<pbx-config><log_filename/><log_keep></log_keep></pbx-config>",
         {{s_log_filename, ""}, {s_log_keep, ""}}},
        {"entities", "<pbx-config><sys_name>&lt;a&amp;b&gt;&quot;&apos;&#65;</sys_name></pbx-config>",
         {{s_sys_name, "<a&b>\"'&#65;"}}},
        {"truncated file keeps what came before",
         "<pbx-config><log_keep>8</log_keep><sys_name>abc</sys_name><log_level>9</log_l",
         {{s_log_keep, "8"}, {s_sys_name, "abc"}, {s_log_level, "5"}, {s_max_loop, "10"}}},
        {"garbage", "\x01\x02<<<>>>&&&", {{s_log_level, "5"}, {s_log_keep, "3"}}},
        {"empty file", "", {{s_log_level, "5"}}},
        {"no empty name reaches slot 23", "<pbx-config><!-- x --><log_keep>6</log_keep></pbx-config>",
         {{23, ""}, {s_log_keep, "6"}}},
        {"unclosed start tag", "<pbx-config><log_keep>6</log_keep><sys_name", {{s_log_keep, "6"}, {s_sys_name, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_all("pbx.xml", c.file);
        // Each load starts from the defaults, so no case inherits values from the one before. In
        // the truncated case log_keep 8 and sys_name abc are complete and count, while log_level 9
        // lacks its full end tag and stays at 5. Only the five named entities are decoded, so
        // &#65; remains as text.
        load_settings();
        for (const auto& e : c.expected) EXPECT_EQ(s(get_setting(e.first)), e.second) << e.first;
    }
}

TEST_F(settings_test, a_broken_file_is_kept_aside) {
    const std::string broken = "<pbx-config><log_keep>8</log_keep><sys_name>abc</sys_name><log_level>9</log_l";
    write_all("pbx.xml", broken);
    load_settings();
    EXPECT_EQ(read_all("pbx.xml.bad"), broken);
    struct stat st;
    ASSERT_EQ(stat("pbx.xml.bad", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Saving rewrites pbx.xml from the store, which would destroy the only copy of the damaged
    // text if it had not been put aside during the load.
    save_settings();
    EXPECT_EQ(read_all("pbx.xml.bad"), broken);

    // A whole file, or none, is not copied.
    std::filesystem::remove("pbx.xml.bad");
    // The line end after the root element does not count as damage.
    write_all("pbx.xml", "<pbx-config><log_keep>8</log_keep></pbx-config>\r\n");
    load_settings();
    EXPECT_FALSE(exists("pbx.xml.bad"));
    EXPECT_FALSE(settings_file_damaged);
    // An existing file that is empty or blank (a power cut between the
    // rename and the data reaching the disk) is damaged, not absent.
    for (const char* text : {"", "  \r\n"}) {
        // The previous copy is removed in each round, so the one found afterwards must come from
        // this load.
        std::filesystem::remove("pbx.xml.bad");
        write_all("pbx.xml", text);
        load_settings();
        // read_all gives an empty string for a missing file too, so the empty case needs this
        // check to prove that a copy was made.
        EXPECT_TRUE(exists("pbx.xml.bad")) << text;
        EXPECT_EQ(read_all("pbx.xml.bad"), text);
        EXPECT_TRUE(settings_file_damaged);
    }
    std::filesystem::remove("pbx.xml.bad");
    std::filesystem::remove("pbx.xml");
    // With no file there is nothing to copy, and the load simply gives the defaults.
    load_settings();
    EXPECT_FALSE(exists("pbx.xml.bad"));
    // Another root is not this exchange's settings file: kept aside too.
    write_all("pbx.xml", "<PBX-CONFIG><log_keep>8</log_keep></PBX-CONFIG>");
    load_settings();
    EXPECT_TRUE(exists("pbx.xml.bad"));
}

TEST_F(settings_test, reload_returns_absent_settings_to_their_defaults) {
    // The 99 is in both store and file until the file is replaced by one without max_loop. The
    // load must then return 10, not the 99 still in memory.
    set_setting(s_max_loop, str("99"), true);
    write_all("pbx.xml", "<pbx-config><log_keep>4</log_keep></pbx-config>");
    load_settings();
    EXPECT_EQ(s(get_setting(s_max_loop)), "10");
    std::filesystem::remove("pbx.xml");
    load_settings();
    EXPECT_EQ(s(get_setting(s_log_keep)), "3");
}

TEST_F(settings_test, old_record_keys) {
    write_all("pbx.xml",
              "<pbx-config><record_start>*41</record_start><record_end>*42</record_end>"
              "<mailbox_call>x</mailbox_call></pbx-config>");
    load_settings();
    // These three elements have no slot in the catalogue. The load puts them into separate
    // globals, where other code can pick them up, and the next save drops them from the file.
    EXPECT_TRUE(old_record_keys_seen);
    EXPECT_EQ(s(old_record_start), "*41");
    EXPECT_EQ(s(old_record_end), "*42");
    EXPECT_EQ(s(old_mailbox_call), "x");
    save_settings();
    std::string text = read_all("pbx.xml");
    EXPECT_EQ(text.find("record_start"), std::string::npos);
    EXPECT_EQ(text.find("mailbox_call"), std::string::npos);

    write_all("pbx.xml", "<pbx-config><mailbox_call>y</mailbox_call></pbx-config>");
    load_settings();
    // mailbox_call alone does not raise the flag, and the true left by the first load is cleared,
    // so the flag describes only the latest file.
    EXPECT_FALSE(old_record_keys_seen);
    EXPECT_EQ(s(old_mailbox_call), "y");
}

TEST_F(settings_test, file_name_comes_from_the_command_line) {
    settings_file_name = "other.xml";
    set_setting(s_log_keep, str("12"), true);
    EXPECT_TRUE(exists("other.xml"));
    write_all("other.xml", "<pbx-config><log_keep>13</log_keep></pbx-config>");
    load_settings();
    EXPECT_EQ(s(get_setting(s_log_keep)), "13");
    // The name is a global, so it is put back for the tests that follow. The checks above use
    // EXPECT, which does not leave the test early, so this line is reached even when one fails.
    settings_file_name = "pbx.xml";
}

// --- codec preference -----------------------------------------------------------

TEST(codec_preference, expansion) {
    struct {
        const char* preferred;
        const char* list;
        const char* expected;
    } cases[] = {
        {"", "g729 PCMU 8 101 alaw 3 3", "18 8 8 3 3"},
        {"", "0 8 9 18 2 3", "0 8 9 18 2 3"},
        {"", "ULAW Alaw GSM g726 G722", "0 8 3 2 9"},
        {"", "   8    0  ", "8 0"},
        {"", "-1 19 13 101 99999999999999999999", ""},
        {"", "8,0 8\t0 g729a", ""},
        {"18", "0 8 18 9", "18 0 8 9"},
        {"8", "0 8 9 8", "8 8 0 9"},
        {"x", "0 8", "0 8"},
        {"", "-0", "0"},
    };
    // Names match without regard to case, and numbers must be one of the supported codecs: 101, 19
    // and an overflowing number are dropped. Only blanks separate entries, so "8,0" and "8\t0" are
    // each one unknown word. Repeats are kept. A preferred codec moves all its entries to the
    // front: 8 with "0 8 9 8" gives "8 8 0 9".
    for (const auto& c : cases)
        EXPECT_EQ(s(expand_codec_preference(str(c.preferred), str(c.list))), c.expected) << c.list;
}

TEST_F(settings_test, empty_codec_preference_expands_to_empty) {
    set_setting_raw(s_codec_preference, str());
    EXPECT_EQ(s(get_setting(s_codec_preference)), "");
    set_setting_raw(s_codec_preference, str("alaw"));
    // An empty list argument stands for the stored setting, so the alaw set above is expanded to
    // 8.
    EXPECT_EQ(s(expand_codec_preference(str(), str())), "8");
}

// --- export ------------------------------------------------------------------------

TEST_F(settings_test, export_to_map) {
    set_setting_raw(23, str("slot23"));
    set_setting_raw(s_sys_name, str("pbx1"));
    std::map<str, str> out;
    export_settings_to_map(out);
    // The size is checked before the lookups below, because operator[] on a map adds an entry for
    // a key that is missing. The reserved slots have no name either, yet they add no entry and do
    // not overwrite slot 23's value.
    EXPECT_EQ(out.size(), 253u);   // 252 names and the empty key of slot 23
    EXPECT_EQ(s(out[str()]), "slot23");
    EXPECT_EQ(s(out[str("sys_name")]), "pbx1");
    EXPECT_EQ(s(out[str("log_level")]), "5");
}

// --- audio folders ------------------------------------------------------------------

TEST_F(settings_test, audio_folders) {
    // The folders differ in one point each. A language has tones if ringback.wav has content, and
    // audio if bi_1.wav has content: en has both, de only the tone, fr only an empty prompt.
    // audio_moh has both files but is not a language, and audio_xx is no folder.
    write_all("audio_en/ringback.wav", "x");
    write_all("audio_en/bi_1.wav", "x");
    write_all("audio_en/aa_sales.wav", "x");
    write_all("audio_en/aa_bar.wav", "");   // empty counts as missing
    write_all("audio_de/ringback.wav", "x");
    write_all("audio_fr/bi_1.wav", "");
    write_all("audio_moh/ringback.wav", "x");
    write_all("audio_moh/bi_1.wav", "x");
    write_all("audio_xx", "a file, not a folder");
    // The scan runs as part of loading, so the folders have to exist before this call.
    load_settings();
    std::string tones = s(get_setting(s_languages_tones));
    EXPECT_TRUE(tones == "en de" || tones == "de en") << tones;   // listing order
    EXPECT_EQ(s(get_setting(s_languages_audio)), "en");

    struct {
        const char* reference;
        const char* language;
        bool exists;
    } cases[] = {
        {"$a/aa_sales.wav", "en", true}, {"aa_sales", "en", true},   {"aa_sales.wav", "en", true},
        {"$a/aa_bar.wav", "en", false},  {"aa_sales", "de", false},  {"aa_support", "en", false},
        {"bi_1", "en", false},           {"", "en", false},          {"x/y/aa_sales", "en", false},
    };
    // The $a/ prefix and the .wav ending are both optional, so three spellings lead to
    // audio_en/aa_sales.wav. bi_1 is refused although the file exists with content, so a true
    // result means more than a file being present.
    for (const auto& c : cases)
        EXPECT_EQ(audio_prompt_exists(str(c.reference), str(c.language)), c.exists) << c.reference << " " << c.language;
}

TEST_F(settings_test, languages_keep_the_stored_value_without_folders) {
    write_all("pbx.xml", "<pbx-config><languages_audio>de fr</languages_audio></pbx-config>");
    load_settings();
    // With no folder to go by, the scan leaves the loaded value alone instead of clearing it. The
    // tones setting is not in the file and shows its default, en.
    EXPECT_EQ(s(get_setting(s_languages_audio)), "de fr");
    EXPECT_EQ(s(get_setting(s_languages_tones)), "en");
}

// --- music on hold -----------------------------------------------------------------

TEST(moh, make_moh_source) {
    struct {
        const char* type;
        const char* value;
        const char* expected;
    } cases[] = {
        {"file", " \tmoh.wav\r\n", "file:moh.wav"},
        {"wavein", "x", "wavein"},
        {"file", "", "file"},
        {"url", "http://a/b", "url:http://a/b"},
    };
    // Blanks and line ends around the value are trimmed, then type and value are joined by a
    // colon. With an empty value the colon is left out too, and wavein ignores its value
    // altogether.
    for (const auto& c : cases) EXPECT_EQ(s(make_moh_source(str(c.type), str(c.value))), c.expected);
}

TEST_F(settings_test, domain_moh) {
    EXPECT_EQ(s(get_domain_moh(1)), "moh.wav");
    int own = mohs.create_row(false);
    mohs.set(own, str("string"), str("file:own.wav"), false, false);
    mohs.set(own, str("domain"), str("1"), false, false);
    int other = mohs.create_row(false);
    mohs.set(other, str("string"), str("file:other.wav"), false, false);
    mohs.set(other, str("domain"), str("2"), false, false);
    domains.set(1, str("moh"), str::format("%d", own), false, false);
    // Both domains point at a row that belongs to domain 1. For domain 2 that choice is refused,
    // and since no shared row exists yet it falls back to moh.wav.
    domains.set(2, str("moh"), str::format("%d", own), false, false);
    EXPECT_EQ(s(get_domain_moh(1)), "file:own.wav");
    EXPECT_EQ(s(get_domain_moh(2)), "moh.wav");   // another domain's row
    // A row without a domain is shared. It can be chosen by any domain, as domain 3 does below,
    // and it also replaces moh.wav as the fallback for domain 2, whose own choice is still
    // refused.
    int shared = mohs.create_row(false);
    mohs.set(shared, str("string"), str("file:shared.wav"), false, false);
    EXPECT_EQ(s(get_domain_moh(2)), "file:shared.wav");
    domains.set(3, str("moh"), str::format("%d", shared), false, false);
    EXPECT_EQ(s(get_domain_moh(3)), "file:shared.wav");
    // Row 77 does not exist. The fallback is the shared row, not the row that domain 1 owns, so an
    // owned row is used only when it is chosen.
    domains.set(1, str("moh"), str("77"), false, false);
    EXPECT_EQ(s(get_domain_moh(1)), "file:shared.wav");
}

// --- secret settings -----------------------------------------------------------------

TEST_F(settings_test, secret_settings) {
    // The second argument is the default, returned until a value is set or loaded. It is text, so
    // the leading zero is kept.
    register_secret_setting(str("test_secret_a"), str("0583"));
    register_secret_setting(str("log_level"), str("x"));   // catalogued: refused
    register_secret_setting(str("a b"), str("x"));         // no element name
    register_secret_setting(str("<x>"), str("x"));
    register_secret_setting(str(""), str("x"));
    EXPECT_FALSE(is_secret_setting(str("a b")));
    EXPECT_FALSE(is_secret_setting(str("<x>")));
    EXPECT_FALSE(is_secret_setting(str("")));
    EXPECT_TRUE(is_secret_setting(str("test_secret_a")));
    EXPECT_FALSE(is_secret_setting(str("log_level")));
    EXPECT_EQ(s(get_secret_setting(str("test_secret_a"))), "0583");
    EXPECT_EQ(s(get_secret_setting(str("unknown"))), "");
    // Setting a name that was never registered fails and reports false, even with saving
    // requested.
    EXPECT_FALSE(set_secret_setting(str("unknown"), str("1"), true));

    EXPECT_TRUE(set_secret_setting(str("test_secret_a"), str("12&34"), true));
    std::string text = read_all("pbx.xml");
    // Secret settings are written after the catalogued ones, just before the root's end tag, with
    // the same escaping.
    EXPECT_NE(text.find("<test_secret_a>12&amp;34</test_secret_a></pbx-config>"), std::string::npos);
    load_settings();
    EXPECT_EQ(s(get_secret_setting(str("test_secret_a"))), "12&34");

    // Not part of the catalogued slots or their export.
    EXPECT_EQ(find_setting(str("test_secret_a")), SETTINGS_COUNT);
    std::map<str, str> out;
    export_settings_to_map(out);
    EXPECT_EQ(out.count(str("test_secret_a")), 0u);

    // A file value for a name registered only after the load is kept for it.
    write_all("pbx.xml", "<pbx-config><test_secret_b>9999</test_secret_b></pbx-config>");
    load_settings();
    EXPECT_EQ(s(get_secret_setting(str("test_secret_a"))), "0583");   // back to its default
    // The load has already met this name in the file while it was unknown. Registering it now
    // takes that value, 9999, over the default, so modules may register before or after the
    // settings are loaded.
    register_secret_setting(str("test_secret_b"), str("0000"));
    EXPECT_EQ(s(get_secret_setting(str("test_secret_b"))), "9999");
    // An unregistered name from the file is not written back.
    write_all("pbx.xml", "<pbx-config><stray_name>1</stray_name></pbx-config>");
    load_settings();
    save_settings();
    EXPECT_EQ(read_all("pbx.xml").find("stray_name"), std::string::npos);
}

}  // namespace
