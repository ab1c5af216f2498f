// The "<Config>" export, the configuration-command loader that reads it
// back, and the restore of the default configuration.
#include "config/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>

#include "config/db_load.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/tar.h"
#include "../config/config_fixture.h"
#include "cti/config_load.h"
#include "core/soap_envelope.h"
#include "../config/table_log_capture.h"
#include "../common/table_support.h"

namespace {

namespace fs = std::filesystem;

// Checks that the whole configuration can be exported as one XML text and applied again without
// loss, and which commands, paths and default files are skipped or refused. The fixture loads
// tables and settings, populate() adds awkward rows, and load() hands text to the loader as a web
// answer with status 200. Results are read from the global tables and settings, the captured log
// and files under relative paths, so the tests depend on the current working directory. Several
// tests first remove a file or compare with old values, so that leftovers cannot pass for a
// result.
void put(const std::string& path, const std::string& data) {
    if (fs::path(path).has_parent_path()) fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << data;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone. Directories
// count too, which the directory deletion test relies on.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Matches do not overlap, because the search goes on behind the last one: "aa" is found twice in
// "aaaa". The searched text must not be empty, or the position would never advance and the loop
// would not end.
int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// Status 200 is what gets the body applied; the error status test shows that 404 and 0 apply
// nothing. The remaining arguments stay empty because these tests only look at the effect of the
// body.
void load(const std::string& body) {
    config_load_web_callback(str(), str(), str(), 200, str::from(body), str());
}

struct export_config : config_test {
    void SetUp() override {
        config_test::SetUp();
        load_database();
        // The level is also part of an expected text: the first test looks for log_level 9 at the
        // very start of the export.
        set_setting(s_log_level, str("9"), false);
        set_setting(s_log_length, str("100000"), false);
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
    }
    // The name is a global that outlives the fixture, so a test that points it to another file
    // would otherwise influence the next one.
    void TearDown() override { default_config_name = "default.tar"; }

    // Rows with gaps in their ids and values that need escaping.
    void populate() {
        // Rows 2 and 5 leave ids 1, 3 and 4 unused, so an import that numbered rows afresh would
        // be noticed. The name in row 5 holds all five characters that the export has to escape.
        domains.set(2, str("name"), str("example.com"), true, false);
        domains.set(5, str("name"), str("a<b>&\"c'"), true, false);
        domain_alias.set(3, str("name"), str("example.com"), false, false);
        domain_alias.set(3, str("domain"), str("2"), true, false);
        users.set(7, str("type"), str("extensions"), false, false);
        users.set(7, str("domain"), str("2"), true, false);
        extensions.set(11, str("password"), str("p&ss<word>"), true, false);
        // This value brings the second line end into the exported text; the count of line ends in
        // the first test depends on it.
        mohs.set(1, str("name"), str("line\r\nbreak"), true, false);
        adrbook.set(4, str("name"), str("Bob"), true, false);
        set_setting(s_sys_name, str("it's <mine> & \"yours\""), false);
        // Slot 23 has no name but gets a value here, so the export has to write it with an empty
        // name attribute.
        set_setting(23, str("false"), false);
        set_setting(s_codec_preference, str("g729 alaw 101"), false);
    }
};

TEST_F(export_config, text_has_the_declaration_settings_and_tables_in_order) {
    populate();
    std::string x = export_settings_xml().to_string();
    // With a start position of 0, rfind can only match at the beginning, so a result of 0 means
    // the text starts with exactly this.
    EXPECT_EQ(x.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>\r\n<Config>"
                      "<SetSetting name=\"log_level\">9</SetSetting>"
                      "<SetSetting name=\"log_filename\">log-$.txt</SetSetting>",
                      0),
              0u);
    // The closing tag is nine characters long, so this is the exact tail: not even a line end may
    // follow it.
    EXPECT_EQ(x.substr(x.size() - 9), "</Config>");
    // The line end after the declaration, and the one inside the mohs
    // row's value (line ends in values are not escaped).
    EXPECT_EQ(occurrences(x, "\r\n"), 2);
    // Each CR LF pair contains one line feed, so the same count of 2 shows that there is no line
    // feed standing alone.
    EXPECT_EQ(occurrences(x, "\n"), 2);
    // One element per named slot, and the unnamed slot 23 with its value.
    int named = 0;
    for (int i = 0; i < SETTINGS_COUNT; i++)
        if (!get_setting_name(i).empty()) named++;
    // The one on top is slot 23. A named slot is written even if its value is empty, while any
    // other unnamed slot has to be left out.
    EXPECT_EQ(occurrences(x, "<SetSetting "), named + 1);
    EXPECT_EQ(occurrences(x, "<SetSetting name=\"\">false</SetSetting>"), 1);
    EXPECT_EQ(occurrences(x, "<SetSetting name=\"sys_name\">it&apos;s &lt;mine&gt; &amp; &quot;yours&quot;"
                             "</SetSetting>"),
              1);
    // The stored codec list, not its expansion.
    EXPECT_EQ(occurrences(x, "<SetSetting name=\"codec_preference\">g729 alaw 101</SetSetting>"), 1);
    // The 19 tables in their order, nothing of the run-time tables.
    size_t last = 0;
    // Starting from 0 works for the first table as well, because the declaration and the settings
    // stand before it.
    for (const char* t : exported_tables) {
        size_t at = x.find("<DeleteTable table=\"" + std::string(t) + "\"/>");
        // This has to stop the test: npos is the largest size_t, so it would pass the order check
        // below and then make every later table fail.
        ASSERT_NE(at, std::string::npos) << t;
        EXPECT_GT(at, last) << t;
        last = at;
    }
    // The loop only proves that the listed tables are there; the total shows that no further table
    // is exported.
    EXPECT_EQ(occurrences(x, "<DeleteTable "), 19);
    EXPECT_EQ(occurrences(x, "table=\"registrations\""), 0);
    EXPECT_EQ(occurrences(x, "<SetEntry table=\"domains\" row=\"5\"><Column name="), 1);
    EXPECT_EQ(occurrences(x, ">a&lt;b&gt;&amp;&quot;c&apos;</Column>"), 1);
}

// An empty table still yields its DeleteTable element, so applying the text also clears a table
// that had rows on the target.
TEST_F(export_config, table_text_is_exact) {
    EXPECT_EQ(export_table_xml(mohs).to_string(), "<DeleteTable table=\"mohs\"/>");
    // The columns are set in the order name, string, domain, but come out as domain, file, name,
    // string, type. Columns never set are written empty, and rows 3 and 8 keep their ids.
    mohs.set(3, str("name"), str("a\"b<c"), false, false);
    mohs.set(3, str("string"), str("x&y"), false, false);
    mohs.set(3, str("domain"), str("1"), false, false);
    mohs.set(8, str("type"), str("file"), false, false);
    EXPECT_EQ(export_table_xml(mohs).to_string(),
              "<DeleteTable table=\"mohs\"/>"
              "<SetEntry table=\"mohs\" row=\"3\"><Column name=\"domain\">1</Column><Column name=\"file\"></Column>"
              "<Column name=\"name\">a&quot;b&lt;c</Column><Column name=\"string\">x&amp;y</Column>"
              "<Column name=\"type\"></Column></SetEntry>"
              "<SetEntry table=\"mohs\" row=\"8\"><Column name=\"domain\"></Column><Column name=\"file\"></Column>"
              "<Column name=\"name\"></Column><Column name=\"string\"></Column>"
              "<Column name=\"type\">file</Column></SetEntry>");
}

TEST_F(export_config, applying_an_export_to_an_empty_database_gives_it_back) {
    populate();
    str first = export_settings_xml();

    // An empty working directory, empty tables, default settings.
    for (const auto& e : fs::directory_iterator(".")) fs::remove_all(e.path());
    // The files are removed before this, so that load_database finds no old rows to bring back
    // into the emptied tables.
    reset_tables();
    load_database();
    read_table(adrbook, str("adrbook"), 0, 0);   // read later in the background at start-up
    load_settings();
    // These two checks show that the old data is really gone. Without them the comparison below
    // could pass although the loader had applied nothing.
    ASSERT_FALSE(domains.has_row(5));
    ASSERT_NE(get_setting(s_sys_name).to_string(), "it's <mine> & \"yours\"");

    load(first.to_string());
    std::string second = export_settings_xml().to_string();
    // Equal texts cover ids, order and escaping in one go, but could hide a mistake that writer
    // and loader share. The decoded values are therefore checked directly as well.
    EXPECT_EQ(second, first.to_string());
    EXPECT_EQ(domains.get(5, str("name")).to_string(), "a<b>&\"c'");
    EXPECT_EQ(get_setting(23).to_string(), "false");
    EXPECT_EQ(mohs.get(1, str("name")).to_string(), "line\r\nbreak");

    // The rows reached the disk with their ids, the settings their file:
    // read again from there, the export is still the same.
    load_database();
    read_table(adrbook, str("adrbook"), 0, 0);
    load_settings();
    // The unnamed slot is never written to the settings file.
    EXPECT_EQ(get_setting(23).to_string(), "");
    // Put back by hand, since this is the one expected difference after reading from disk;
    // everything else has to match without help.
    set_setting(23, str("false"), false);
    EXPECT_EQ(export_settings_xml().to_string(), first.to_string());
}

// The three domains are there to be left alone (1), deleted (2) and overwritten (3); the users row
// is there for DeleteTable to remove.
TEST_F(export_config, loader_applies_commands_and_skips_what_it_does_not_know) {
    domains.set(1, str("name"), str("one"), true, false);
    domains.set(2, str("name"), str("two"), true, false);
    domains.set(3, str("name"), str("three"), true, false);
    users.set(1, str("type"), str("x"), true, false);
    // Commands count only inside a Config element, so the one under Other is ignored. Letter case
    // and a namespace prefix do not matter, as SYS_NAME and x:config show. Entries with row 0, no
    // row, -4, 2147483647 or 12abc must create nothing, and a bad entry does not stop those after
    // it.
    load("<?xml version=\"1.0\"?>\r\n<!-- comment -->"
         "<Other><SetSetting name=\"sys_name\">not applied</SetSetting></Other>"
         "<Config>"
         "<Unknown a=\"b\">text</Unknown>"
         "<SetSetting name=\"no_such_setting\">x</SetSetting>"
         "<SetSetting name=\"SYS_NAME\">first &amp; second</SetSetting>"
         "<SetEntry table=\"domains\" row=\"2\"/>"                        // no columns: delete
         "<SetEntry table=\"domains\" row=\"0\"><Column name=\"name\">zero</Column></SetEntry>"
         "<SetEntry table=\"domains\"><Column name=\"name\">none</Column></SetEntry>"
         "<SetEntry table=\"domains\" row=\"-4\"><Column name=\"name\">neg</Column></SetEntry>"
         "<SetEntry table=\"domains\" row=\"2147483647\"><Column name=\"name\">max</Column></SetEntry>"
         "<SetEntry table=\"domains\" row=\"12abc\"><Column name=\"name\">junk</Column></SetEntry>"
         "<SetEntry table=\"nosuch\" row=\"1\"><Column name=\"name\">x</Column></SetEntry>"
         "<SetEntry table=\"legs\" row=\"1\"><Column name=\"name\">x</Column></SetEntry>"
         "<SetEntry table=\"domains\" row=\"3\"><Column name=\"\">empty</Column><Column name=\"bogus\">b</Column>"
         "<Column name=\"name\">early</Column><Column name=\"name\">late</Column><Other name=\"name\">o</Other>"
         "</SetEntry>"
         "<DeleteTable table=\"users\"/>"
         "<DeleteTable table=\"webpages\"/>"
         "</Config>"
         "<x:config><x:setsetting name=\"language_audio\">de</x:setsetting></x:config>");
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "first & second");
    EXPECT_EQ(get_setting(s_language_audio).to_string(), "de");
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "one");
    EXPECT_FALSE(domains.has_row(2));
    // Deleting the row through an entry without columns must also remove its file, or the row
    // would be back after the next load.
    EXPECT_FALSE(exists("domains/2.xml"));
    // When a column is named twice the last one wins. The element called Other is no Column, so
    // its "o" does not replace "late", and the empty and unknown column names do no harm.
    EXPECT_EQ(domains.get(3, str("name")).to_string(), "late");
    // Three rows less the deleted one. A row 12 made from "12abc" or any other rejected id would
    // raise this count.
    EXPECT_EQ(domains.row_count(), 2);
    // If row 2147483647 had been taken, the next free id would have followed it to the end of the
    // int range.
    EXPECT_LT(domains.get_next_id(), 100);
    EXPECT_EQ(users.row_count(), 0);
    // The settings file was written by the SetSetting commands.
    EXPECT_NE(slurp("pbx.xml").find("first &amp; second"), std::string::npos);
}

TEST_F(export_config, error_status_applies_nothing) {
    log_capture log;
    config_load_web_callback(str(), str("192.0.2.1"), str("/cfg.xml"), 404,
                             str("<Config><SetSetting name=\"sys_name\">x</SetSetting></Config>"), str());
    EXPECT_EQ(log.count("Loading Configuration: Server returned 404"), 1);
    EXPECT_NE(get_setting(s_sys_name).to_string(), "x");
    // Even a body without any command is reported, so the status is judged before the content.
    config_load_web_callback(str(), str(), str(), 0, str("<Config/>"), str());
    EXPECT_EQ(log.count("Loading Configuration: Server returned 0"), 1);
}

// Files go from the named directory and from the subdirectory sub, hidden ones included. The
// directories themselves stay, and a subdirectory whose name starts with a dot is not entered.
TEST_F(export_config, delete_directory_removes_files_inside_the_working_directory_only) {
    put("keep.txt", "kept");
    put("recordings/a.wav", "a");
    put("recordings/.hidden", "h");
    put("recordings/sub/b.wav", "b");
    put("recordings/.dot/c.wav", "c");
    log_capture log;
    // Only the first path is acceptable. The others name the working directory itself, climb out
    // of it, are absolute, use a backslash or are empty; the surviving keep.txt shows that none of
    // them was taken as the working directory.
    load("<Config>"
         "<DeleteDirectory>recordings</DeleteDirectory>"
         "<DeleteDirectory>.</DeleteDirectory>"
         "<DeleteDirectory>./</DeleteDirectory>"
         "<DeleteDirectory>..</DeleteDirectory>"
         "<DeleteDirectory>/tmp</DeleteDirectory>"
         "<DeleteDirectory>recordings/../..</DeleteDirectory>"
         "<DeleteDirectory>..\\x</DeleteDirectory>"
         "<DeleteDirectory></DeleteDirectory>"
         "</Config>");
    EXPECT_FALSE(exists("recordings/a.wav"));
    EXPECT_FALSE(exists("recordings/.hidden"));
    EXPECT_FALSE(exists("recordings/sub/b.wav"));
    EXPECT_TRUE(exists("recordings/sub"));
    EXPECT_EQ(slurp("recordings/.dot/c.wav"), "c");
    EXPECT_EQ(slurp("keep.txt"), "kept");
    // Exactly one message: "recordings/../.." also ends outside, but is not reported under this
    // text. The same goes for "./" and the message about "." below.
    EXPECT_EQ(log.count("Loading Configuration: Refusing to delete files of .., it is no directory inside the "
                        "working directory"),
              1);
    EXPECT_EQ(log.count("Loading Configuration: Refusing to delete files of ., it is no directory inside the "
                        "working directory"),
              1);
}

// Colons separate words and empty words are skipped, so "a::b" and "::a:b" both give "b", and
// "a:b:c" gives "b", not "b:c". With fewer than two words the text comes back whole, colons
// included: "DBGet:" stays "DBGet:".
TEST(strip_name_prefix, takes_the_second_word) {
    const char* cases[][2] = {
        {"sns:DBGet", "DBGet"}, {"a:b:c", "b"}, {"a::b", "b"}, {"DBGet", "DBGet"},
        {"DBGet:", "DBGet:"},   {":x", ":x"},   {"", ""},      {"::a:b", "b"},
    };
    for (auto& c : cases) EXPECT_EQ(strip_name_prefix(str(c[0])).to_string(), c[1]) << c[0];
}

TEST_F(export_config, default_configuration_without_a_name_changes_nothing) {
    // Removed first, so that its absence at the end proves that the restore saved no settings.
    fs::remove("pbx.xml");
    default_config_name = "";
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Cannot restore default configuration because there is no filename for this."), 1);
    EXPECT_FALSE(exists("pbx.xml"));
}

TEST_F(export_config, default_configuration_that_cannot_be_found) {
    default_config_name = "missing.xml";
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Cannot restore default configuration because the default configuration cannot be found."),
              1);
    // The file is looked up before the restore is announced, so a missing file must not leave a
    // message that a restore has begun.
    EXPECT_EQ(log.count("Restoring default configuration"), 0);
}

TEST_F(export_config, xml_default_is_applied_as_commands_and_saved) {
    put("first.xml", "<?xml version=\"1.0\"?>\r\n<Config><SetSetting name=\"sys_name\">pbx one</SetSetting>"
                     "<SetEntry table=\"domains\" row=\"1\"><Column name=\"name\">localhost</Column></SetEntry>"
                     "</Config>");
    // With the old file gone, the text found in pbx.xml at the end can only come from this
    // restore.
    fs::remove("pbx.xml");
    default_config_name = "first.xml";
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Restoring default configuration"), 1);
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "pbx one");
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "localhost");
    EXPECT_NE(slurp("pbx.xml").find("pbx one"), std::string::npos);
}

TEST_F(export_config, default_not_starting_with_the_declaration_goes_to_the_tar_reader) {
    // A single line feed before the declaration is enough: the text is no longer taken as
    // commands, although the XML after it is complete.
    put("blank.xml", "\n<?xml version=\"1.0\"?><Config><SetSetting name=\"sys_name\">no</SetSetting></Config>");
    default_config_name = "blank.xml";
    domains.set(1, str("name"), str("stays"), true, false);
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Configuration: This is not a tar file"), 1);
    EXPECT_NE(get_setting(s_sys_name).to_string(), "no");
    // The tar reader has to reject the data before it clears anything, so the existing row
    // survives a bad default file.
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "stays");
}

TEST_F(export_config, tar_default_is_restored_and_the_stored_copy_is_the_fall_back) {
    // The archive holds one row file under the same path the table uses on disk, so restoring it
    // brings back domain 1.
    tar_archive t;
    t.add_file(str("domains/1.xml"), str("<row><name>from tar</name></row>"));
    str archive = t.finish();
    // No file on disk under the name: the copy in the override directory.
    put("html/default.tar", archive.to_string());
    default_config_name = "default.tar";
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Restoring default configuration"), 1);
    EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 1);
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "from tar");
    EXPECT_TRUE(exists("pbx.xml"));
}

// Hook of tests/integration/backup_test.sh: applies the first-start default
// configuration written by tools/make_default_config.sh and lists what it
// created next to the file.
TEST_F(export_config, external_apply_default_config) {
    const char* file = getenv("TOLVARD_DEFAULT_CONFIG");
    // Without the variable the test is skipped, so an ordinary run does not need the script's
    // file.
    if (!file) GTEST_SKIP() << "TOLVARD_DEFAULT_CONFIG not set";
    default_config_name = str(file);
    log_capture log;
    restore_default_configuration();
    EXPECT_EQ(log.count("Restoring default configuration"), 1);
    ASSERT_EQ(domains.row_count(), 1);
    EXPECT_EQ(domains.get(1, str("name")).to_string(), "localhost");
    EXPECT_EQ(domain_alias.get(1, str("name")).to_string(), "localhost");
    EXPECT_EQ(get_setting(s_pw_user).to_string(), "admin");
    EXPECT_EQ(get_setting(s_pw_pass).length(), 32);
    // The list is named after the input with ".check" appended. It has one line for the admin and
    // one per user with name, SIP password and web password, all in plain text.
    std::ofstream check(std::string(file) + ".check");
    check << "admin " << get_setting(s_pw_pass).to_string() << "\n";
    std::set<std::string> secrets;
    // Row id 0 means that there is no further row, which ends the loop.
    for (int row = users.first_row_id(); row; row = users.next_row_id(row)) {
        EXPECT_EQ(users.get(row, str("type")).to_string(), "extensions");
        // A users row points to its alias row and to its extensions row. The alias has to point
        // back to the same user, or the name would lead to another account.
        int alias = users.get(row, str("alias")).to_int();
        int ext = users.get(row, str("id")).to_int();
        EXPECT_EQ(user_alias.get(alias, str("user")).to_int(), row);
        std::string sip = extensions.get(ext, str("password")).to_string();
        std::string web = extensions.get(ext, str("web_pass")).to_string();
        EXPECT_GE(sip.size(), 12u);
        EXPECT_GE(web.size(), 12u);
        secrets.insert(sip);
        secrets.insert(web);
        check << user_alias.get(alias, str("name")).to_string() << " " << sip << " " << web << "\n";
    }
    // The set drops duplicates, so the size only fits if every password differs from all others:
    // three users must give six entries. A password used for both SIP and web would be noticed
    // too.
    EXPECT_EQ(secrets.size(), 2u * users.row_count());
    // The settings were saved at the end of the restore.
    EXPECT_NE(slurp("pbx.xml").find(get_setting(s_pw_pass).to_string()), std::string::npos);
}

}  // namespace
