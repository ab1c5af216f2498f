// The stored-file registry: the scrambled form and its inverse, the lookup
// order of get_file (edited copies, override file, stored copy), the
// byte-order mark rules, the build-time text, the vendor-section filter and
// the help links.
#include "config/web_pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/stored_form.h"
#include "config/table.h"
#include "core/file.h"
#include "web/brand.h"
#include "config/process_options.h"

namespace {

str s(const std::string& t) { return str(t.data(), (int)t.size()); }

// Registers a stored copy as the build would: scrambled bytes that live as
// long as the process, restored by the registration.
void store(const std::string& name, const std::string& plain) {
    static std::vector<std::unique_ptr<unsigned char[]>> buffers;
    buffers.push_back(std::make_unique<unsigned char[]>(plain.size() + 1));
    unsigned char* b = buffers.back().get();
    memcpy(b, plain.data(), plain.size());
    stored_form::scramble(b, plain.size());
    static std::vector<std::string> names;
    names.push_back(name);
    web_pages::register_file(names.back().c_str(), b, (int32_t)plain.size());
}

void put_file(const std::string& path, const std::string& content) {
    make_directories(s(path));
    std::ofstream(path, std::ios::binary) << content;
}

int add_row(const char* name, const char* domain, const char* user, const std::string& content, const char* time) {
    int r = webpages.create_row(false);
    webpages.set(r, str("name"), str(name), false, false);
    webpages.set(r, str("domain"), str(domain), false, false);
    webpages.set(r, str("user"), str(user), false, false);
    webpages.set(r, str("content"), s(content), false, false);
    webpages.set(r, str("timestamp"), str(time), false, false);
    return r;
}

class registry : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        saved_dir = http_override_directory;
        http_override_directory = str("html/");
    }
    void TearDown() override { http_override_directory = saved_dir; }
    test_support::scratch_dir dir;
    test_support::marked_log log{true};
    str saved_dir;
};

}  // namespace

TEST(stored_form, restore_inverts_scramble_for_every_byte_at_many_positions) {
    std::vector<size_t> positions;
    for (size_t p = 0; p < 600; p++) positions.push_back(p);
    for (size_t p = 600; p < 5000000; p = p * 3 + 7) positions.push_back(p);
    for (size_t pos : positions) {
        std::vector<int> seen(256, 0);
        for (int v = 0; v < 256; v++) {
            uint8_t stored = stored_form::scramble_byte((uint8_t)v, pos);
            seen[stored]++;
            ASSERT_EQ(stored_form::restore_byte(stored, pos), v) << "value " << v << " at " << pos;
        }
        // A bijection at every position: no two values share a stored byte.
        for (int n : seen) ASSERT_EQ(n, 1) << "at " << pos;
    }
}

TEST(stored_form, block_restore_equals_the_byte_rule_and_runs_are_hidden) {
    std::vector<uint8_t> plain(70000);
    for (size_t i = 0; i < plain.size(); i++) plain[i] = (uint8_t)(i * 7 + (i >> 9));
    for (size_t size : {0, 1, 7, 8, 9, 63, 64, 65, 4097, 70000}) {
        std::vector<uint8_t> b(plain.begin(), plain.begin() + size);
        stored_form::scramble(b.data(), size);
        std::vector<uint8_t> bytewise(b);
        for (size_t i = 0; i < size; i++) bytewise[i] = stored_form::restore_byte(bytewise[i], i);
        stored_form::restore(b.data(), size);
        ASSERT_EQ(b, bytewise) << size;
        ASSERT_TRUE(std::equal(b.begin(), b.end(), plain.begin())) << size;
    }
    // A run of one plain byte does not show as a run in the stored form.
    std::vector<uint8_t> zeros(256, 0);
    stored_form::scramble(zeros.data(), zeros.size());
    int same = 0;
    for (size_t i = 1; i < zeros.size(); i++) same += zeros[i] == zeros[i - 1];
    EXPECT_LT(same, 8);
}

TEST_F(registry, registration_restores_in_place_and_replaces_by_name) {
    store("reg/one.txt", "first version");
    EXPECT_EQ(web_pages::stored_copy(str("reg/one.txt")).to_string(), "first version");
    store("reg/one.txt", "second");
    EXPECT_EQ(web_pages::stored_copy(str("reg/one.txt")).to_string(), "second");
    static unsigned char nothing[1] = {0x55};
    web_pages::register_file("reg/empty.txt", nothing, 0);
    EXPECT_EQ(nothing[0], 0x55);   // size 0 restores nothing
    EXPECT_TRUE(web_pages::is_registered(str("reg/empty.txt")));
    EXPECT_FALSE(web_pages::is_registered(str("reg/One.txt")));
}

// One table: which copy answers for which domain and account.
TEST_F(registry, lookup_order_of_edited_copies_override_and_stored_copy) {
    store("p.htm", "stored p");
    store("q.htm", "stored q");
    store("r.htm", "stored r");
    store("e.htm", "stored e");
    store("z.htm", "stored z");
    put_file("html/p.htm", "disk p");
    put_file("html/q.htm", "disk q");
    put_file("html/z.htm", "");   // empty override: ignored
    add_row("p.htm", "", "", "every domain", "T0");
    add_row("p.htm", "2", "", "domain 2", "T2");
    add_row("p.htm", "9", "7", "account 7", "T7");   // its domain is not looked at
    add_row("e.htm", "", "", "", "TE");              // empty content answers
    add_row("p.htm", "", "", "second every", "TX");  // not the first row
    const str build = build_time_text();
    const struct {
        const char* name;
        int domain, user;
        std::string content;
        std::string last_modified;
    } cases[] = {
        {"p.htm", 2, 7, "account 7", "T7"},
        {"p.htm", 2, 8, "domain 2", "T2"},
        {"p.htm", 2, 0, "domain 2", "T2"},
        {"p.htm", 3, 0, "every domain", "T0"},
        {"p.htm", 0, 7, "every domain", "T0"},   // an account without domain is ignored
        {"p.htm", 0, 0, "every domain", "T0"},
        {"q.htm", 2, 7, "disk q", build.to_string()},
        {"r.htm", 0, 0, "stored r", build.to_string()},
        {"e.htm", 0, 0, "", "TE"},
        {"z.htm", 0, 0, "stored z", build.to_string()},
        {"nothere.htm", 2, 7, "", ""},
    };
    for (const auto& c : cases) {
        str lm("stale");
        str content = web_pages::get_file(str(c.name), &lm, c.domain, c.user);
        EXPECT_EQ(content.to_string(), c.content) << c.name << " " << c.domain << " " << c.user;
        EXPECT_EQ(lm.to_string(), c.last_modified) << c.name << " " << c.domain << " " << c.user;
    }
    EXPECT_EQ(log.count("Web Server: File nothere.htm not found"), 1);
    // Without main_mutex held by the caller: the same answers for every
    // domain, and no log line for a name found nowhere.
    const char* names[] = {"p.htm", "q.htm", "r.htm", "e.htm", "z.htm", "nothere.htm", ""};
    std::vector<std::pair<str, str>> shared;
    for (const char* name : names) {
        str text("stale"), shared_lm("stale");
        bool found = web_pages::find_shared_file_text(str(name), text, shared_lm);
        EXPECT_EQ(found, std::string(name) != "nothere.htm" && *name) << name;
        shared.emplace_back(text, shared_lm);
    }
    EXPECT_EQ(log.count("Web Server: File nothere.htm not found"), 1);
    for (size_t i = 0; i < shared.size(); i++) {
        str lm("stale");
        str content = web_pages::get_file_text(str(names[i]), &lm, 0, 0);
        EXPECT_EQ(shared[i].first.to_string(), content.to_string()) << names[i];
        EXPECT_EQ(shared[i].second.to_string(), lm.to_string()) << names[i];
    }
    // read_file never takes an edited copy.
    EXPECT_EQ(web_pages::read_file(str("p.htm")).to_string(), "disk p");
    EXPECT_EQ(web_pages::read_file(str("e.htm")).to_string(), "stored e");
}

TEST_F(registry, unsafe_names_never_reach_the_disk) {
    put_file("x", "outside");
    put_file("html/.x", "hidden");
    put_file("html/a:b", "colon");
    put_file("html/a\\b", "backslash");
    store("../x", "stored ../x");
    store(".x", "stored .x");
    store("a:b", "stored a:b");
    store("a\\b", "stored a\\b");
    for (const char* name : {"../x", ".x", "a:b", "a\\b"})
        EXPECT_EQ(web_pages::get_file_text(str(name)).to_string(), std::string("stored ") + name) << name;
    EXPECT_TRUE(web_pages::get_file_text(str("/etc/passwd")).empty());
    EXPECT_EQ(log.count("Web Server: File /etc/passwd not found"), 1);
    // A row with an empty name answers no request, not even the empty one.
    add_row("", "", "", "row without name", "T");
    EXPECT_TRUE(web_pages::get_file_text(str("")).empty());
}

TEST_F(registry, byte_order_mark_rules) {
    const std::string bom = "\xEF\xBB\xBF";
    store("bom/stored.txt", bom + "text");
    store("bom/only.txt", bom);
    store("bom/disk.txt", "stored");
    put_file("html/bom/disk.txt", bom + "disk");
    str lm;
    EXPECT_EQ(web_pages::get_file_text(str("bom/stored.txt")).to_string(), "text");
    EXPECT_EQ(web_pages::get_file(str("bom/stored.txt"), &lm, 0, 0).to_string(), bom + "text");
    EXPECT_EQ(web_pages::get_file_text(str("bom/only.txt")).to_string(), "");
    EXPECT_EQ(web_pages::get_file_text(str("bom/disk.txt")).to_string(), "disk");
    // As delivered: the disk file keeps its mark, the stored copy loses it.
    EXPECT_EQ(web_pages::read_file(str("bom/disk.txt")).to_string(), bom + "disk");
    EXPECT_EQ(web_pages::read_file(str("bom/stored.txt")).to_string(), "text");
    // Only the three bytes of the mark go.
    store("bom/two.txt", bom + bom + "x");
    EXPECT_EQ(web_pages::get_file_text(str("bom/two.txt")).to_string(), bom + "x");
}

TEST_F(registry, override_directory_comes_from_the_command_line) {
    store("o.css", "stored");
    put_file("html/o.css", "html");
    put_file("other/o.css", "other");
    EXPECT_EQ(web_pages::get_file_text(str("o.css")).to_string(), "html");
    http_override_directory = str("other/");
    EXPECT_EQ(web_pages::get_file_text(str("o.css")).to_string(), "other");
    http_override_directory = str("none/");
    EXPECT_EQ(web_pages::get_file_text(str("o.css")).to_string(), "stored");
}

TEST(build_time, form_and_sameness) {
    EXPECT_EQ(build_time_text_of("Dec  4 2026", "07:05:09").to_string(), "Dec, 04 2026 07:05:09 GMT");
    EXPECT_EQ(build_time_text_of("Jan 31 2025", "23:59:59").to_string(), "Jan, 31 2025 23:59:59 GMT");
    std::string t = build_time_text().to_string();
    ASSERT_EQ(t.size(), 25u) << t;
    EXPECT_EQ(t.substr(3, 2), ", ");
    EXPECT_EQ(t.substr(22), "GMT");
    EXPECT_EQ(build_time_text().to_string(), t);
}

TEST_F(registry, vendor_sections_are_cut_out) {
    const struct {
        std::string in, out;
    } cases[] = {
        // Our own sections kept, others dropped, markers never copied.
        {"a\n<!-- vendor vako on -->\nb\n<!-- vendor vako off -->\nc\n<!-- vendor vako on -->\nd",
         "a\r\nb\r\nd\r\n"},
        // Capitals and runs of blanks; words after the fifth ignored.
        {"<!--   VENDOR   Vako   OFF   -->\nx\n  <!-- vendor vako on --> more words\ny\n", "y\r\n"},
        // Any fourth word but "on" turns keeping off.
        {"<!-- vendor vako maybe -->\nx\n", ""},
        // Tabs do not separate words: an ordinary line.
        {"<!--\tvendor\tvako\toff\t-->\nx\n", "<!--\tvendor\tvako\toff\t-->\r\nx\r\n"},
        // Other vendors' markers are copied while keeping is on.
        {"<!-- vendor other off -->\nx\n<!-- vendor vako off -->\n<!-- vendor other on -->\n",
         "<!-- vendor other off -->\r\nx\r\n"},
        // Too short to be a marker.
        {"<!-- vendor vako off\nx", "<!-- vendor vako off\r\nx\r\n"},
        // LF, CR and CR LF all become CR LF; a last line without an end gets one.
        {"a\rb\r\nc\nd", "a\r\nb\r\nc\r\nd\r\n"},
        {"", ""},
        {"\n\n", "\r\n\r\n"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "vendor" + std::to_string(n++) + ".xml";
        store(name, c.in);
        filter_vendor_sections(s(name));
        EXPECT_EQ(web_pages::stored_copy(s(name)).to_string(), c.out) << c.in;
    }
    // The filter reads through the lookup: an override file is filtered in
    // place of the stored copy, and a name without a record gets one.
    put_file("html/vendor_override.xml", "<!-- vendor vako off -->\nno\n<!-- vendor vako on -->\nyes");
    filter_vendor_sections(str("vendor_override.xml"));
    EXPECT_EQ(web_pages::stored_copy(str("vendor_override.xml")).to_string(), "yes\r\n");
}

TEST_F(registry, help_links) {
    put_file("html/helplinks.txt",
             "# the help pages\n"
             "path: https://help.example/\n"
             "\n"
             "reg_index: start.html\n"
             "dom_ext :: http://h:8080/ext?x=1\n"
             "  usr_index  :  user.html  \r\n"
             ": no key\n"
             "reg_index: again.html\n");
    load_help_links();
    EXPECT_EQ(get_help_link(str("reg_index")).to_string(), "https://help.example/again.html");
    EXPECT_EQ(get_help_link(str("dom_ext")).to_string(), "https://help.example/http://h:8080/ext?x=1");
    EXPECT_EQ(get_help_link(str("usr_index")).to_string(), "https://help.example/user.html");
    EXPECT_EQ(get_help_link(str("missing")).to_string(), "");
    EXPECT_EQ(get_help_link(str("")).to_string(), "");
    // A miss reads the file again: an edited file takes effect; the base
    // is kept when the new file has no "path".
    put_file("html/helplinks.txt", "new_page: n.html\n");
    EXPECT_EQ(get_help_link(str("new_page")).to_string(), "https://help.example/n.html");
    EXPECT_EQ(get_help_link(str("reg_index")).to_string(), "");
}

TEST_F(registry, help_link_base_defaults_to_the_online_help) {
    // The base is kept across loads; only an empty base takes the default.
    put_file("html/helplinks.txt", "path:\nk: v\n");
    load_help_links();
    EXPECT_EQ(get_help_link(str("k")), get_brand_string(186) + str("v"));
    EXPECT_FALSE(get_brand_string(186).empty());
}
