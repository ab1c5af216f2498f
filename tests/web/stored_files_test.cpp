// The files the build stores in the program: every manifest file comes back
// byte for byte after registration, the catalogue's names are all there in
// their categories, and the real files hold what their users need.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/export.h"
#include "config/stored_files_table.h"
#include "config/table.h"
#include "web/brand.h"
#include "config/process_options.h"
#include "config/web_pages.h"
#include "web/web_server_state.h"

namespace {

// The position in this list is the category number used in stored_file_table, so "menu" is 6 and
// "prov" is 7. The order must follow the table's numbers.
const char* const categories[] = {"email", "user", "domain", "admin", "dict", "image", "menu", "prov"};

// Binary mode keeps line ends as they are, which a comparison byte for byte needs. A file that
// cannot be opened gives an empty text, and the manifest test uses this to tell which files the
// build made.
std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
}

// "<category> <name>" lines, comments and empty lines left out.
std::vector<std::pair<std::string, std::string>> read_list(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string c, n;
        // Reading the first word fails on an empty or blank line, and the test for '#' comes only
        // after it succeeded, so c[0] exists.
        if (!(w >> c) || c[0] == '#') continue;
        w >> n;
        out.emplace_back(c, n);
    }
    return out;
}

class stored_files : public ::testing::Test {
protected:
    // Registration fills global state, so once for the whole suite is enough.
    static void SetUpTestSuite() { register_stored_files(); }
    void SetUp() override {
        // With empty tables there are no edited rows, and the override directory is a relative
        // path under which these tests write nothing. Lookups therefore end at the stored copies.
        test_support::reset_tables();
        saved = http_override_directory;
        http_override_directory = str("html/");
    }
    void TearDown() override { http_override_directory = saved; }
    // As a member, the scratch directory exists before SetUp runs and is removed only after
    // TearDown has put the override directory back.
    test_support::scratch_dir dir;
    str saved;
    const std::string source = TOLVARD_SOURCE_DIR "/webfiles/";
};

}  // namespace

TEST_F(stored_files, every_manifest_file_comes_back_byte_for_byte) {
    auto manifest = read_list(source + "manifest.txt");
    // The lower bound catches a manifest that was not found or was cut short; the next line then
    // ties its length to the table that was built in.
    ASSERT_GT(manifest.size(), 500u);
    ASSERT_EQ((int)manifest.size(), stored_file_count);
    for (const auto& [category, name] : manifest) {
        if (name == "pnp.xml" || name == "ringtones.xml") continue;   // filtered, below
        // The images are drawn by the build, the other files are kept as they are.
        std::string made = read_whole(TOLVARD_MADE_WEBFILES "/" + name);
        // A file made by the build is preferred, and the source directory is used when there is
        // none. The assertion after it keeps two missing files from passing as equal.
        std::string file = made.empty() ? read_whole(source + name) : made;
        ASSERT_FALSE(file.empty()) << name;
        EXPECT_EQ(web_pages::stored_copy(str(name.c_str())).to_string(), file) << name;
    }
    // A second registration (a restart) restores nothing twice.
    register_stored_files();
    EXPECT_EQ(web_pages::stored_copy(str("login.htm")).to_string(), read_whole(source + "login.htm"));
}

TEST_F(stored_files, the_catalogue_names_are_registered_in_their_categories_and_order) {
    std::map<std::string, int> category_of;
    // "last" holds the category of the entry before, so the table must run in rising category
    // numbers, with each category in one block.
    int last = 0;
    for (int i = 0; i < stored_file_count; i++) {
        category_of[stored_file_table[i].name] = stored_file_table[i].category;
        EXPECT_GE(stored_file_table[i].category, last) << stored_file_table[i].name;
        last = stored_file_table[i].category;
    }
    auto names = read_list(TOLVARD_FIXTURES "/web/stored_file_names.txt");
    ASSERT_GT(names.size(), 500u);
    // The check goes one way: each name of the list must be in the table with its category, but
    // the table may hold more names, which the counts below deal with.
    for (const auto& [category, name] : names) {
        auto it = category_of.find(name);
        ASSERT_NE(it, category_of.end()) << name;
        EXPECT_EQ(categories[it->second], category) << name;
    }
    // The names of our own: thirty phone templates and the phone menus.
    int templates = 0, menus = 0;
    for (auto& [name, c] : category_of) {
        // rfind with position 0 tests for the prefix only. Templates count when they also belong
        // to category 7, "prov", while the menus are counted by category 6 alone, with 22 as the
        // least.
        if (name.rfind("vako", 0) == 0 && c == 7) templates++;
        if (c == 6) menus++;
    }
    EXPECT_EQ(templates, 30);
    EXPECT_GE(menus, 8 + 14);
}

TEST_F(stored_files, every_name_is_found_with_no_override_and_no_rows_and_case_counts) {
    // This goes through get_file_text, the lookup that also knows overrides and edited rows, where
    // the manifest test reads stored_copy directly.
    for (int i = 0; i < stored_file_count; i++) {
        str name(stored_file_table[i].name);
        EXPECT_FALSE(web_pages::get_file_text(name).empty()) << stored_file_table[i].name;
    }
    // The log is opened after the loop, so the count of one belongs to the misspelt "Login.htm"
    // alone.
    test_support::marked_log log(true);
    EXPECT_TRUE(web_pages::get_file_text(str("Login.htm")).empty());
    EXPECT_TRUE(web_pages::get_file_text(str("IMG/l11.gif")).empty());
    EXPECT_EQ(log.count("Web Server: File Login.htm not found"), 1);
}

TEST_F(stored_files, descriptions_are_filtered_for_our_vendor) {
    for (const char* name : {"pnp.xml", "ringtones.xml"}) {
        std::string original = read_whole(source + name);
        std::string filtered = web_pages::stored_copy(str(name)).to_string();
        // The source must hold the vendor marks in the first place; otherwise their absence from
        // the filtered text would prove nothing.
        ASSERT_NE(original.find("vendor vako"), std::string::npos) << name << " has vendor sections";
        EXPECT_EQ(filtered.find("vendor vako"), std::string::npos) << name;
        EXPECT_EQ(filtered.find("other-vendor-only"), std::string::npos) << name;
        EXPECT_NE(filtered.find("<?xml"), std::string::npos) << name;
        // The size is checked first because the next line subtracts 2 from it, and an unsigned
        // size below 2 would wrap around.
        ASSERT_GE(filtered.size(), 2u);
        EXPECT_EQ(filtered.substr(filtered.size() - 2), "\r\n") << name;
        for (size_t i = 0; i < filtered.size(); i++) {
            if (filtered[i] == '\n') {
                // The test of i comes first, so that a line feed at the very start fails here and
                // does not read the byte before the text.
                ASSERT_TRUE(i > 0 && filtered[i - 1] == '\r') << name << " at " << i;
            }
        }
    }
}

TEST_F(stored_files, login_page_holds_the_form_fields_and_allows_its_files) {
    std::string page = web_pages::get_file_text(str("login.htm")).to_string();
    for (const char* field : {"login_account", "login_password", "login_type", "lang", "login_extension",
                              "login_cookie"})
        EXPECT_NE(page.find(std::string("name=\"") + field + "\""), std::string::npos) << field;
    EXPECT_NE(page.find("name=\"login\""), std::string::npos);
    EXPECT_NE(page.find("value=\"true\""), std::string::npos);   // login_cookie
    for (const char* type : {"auto", "system", "domain", "user", "console"})
        EXPECT_NE(page.find(std::string("<option value=\"") + type + "\""), std::string::npos) << type;
    // The directive is still there in the text, so get_file_text hands the page out before such
    // directives are carried out.
    EXPECT_NE(page.find("{ssi allow css gif png jpg ico js}"), std::string::npos);
    EXPECT_NE(page.find("method=\"post\""), std::string::npos);
}

TEST_F(stored_files, default_logo_is_the_stored_gif) {
    str logo = get_default_logo();
    EXPECT_EQ(logo, web_pages::stored_copy(str("img/l11.gif")));
    // The first four bytes are common to both GIF versions, GIF87a and GIF89a, so either passes.
    EXPECT_EQ(logo.left(4).to_string(), "GIF8");
}

TEST_F(stored_files, the_stored_default_configuration_restores_a_working_domain) {
    test_support::marked_log log(true);
    restore_default_configuration();
    EXPECT_EQ(log.count("Configuration: Successfully loaded configuration"), 1);
    int d = domains.find(str("name"), str("localhost"));
    // A row number of 0 means that nothing was found, so the test stops before it reads fields of
    // a row that does not exist.
    ASSERT_NE(d, 0);
    int a = domain_alias.find(str("name"), str("localhost"));
    ASSERT_NE(a, 0);
    // The alias refers to its domain by row number, stored as text. Comparing it with d shows that
    // the link still holds after the restore has given out its own row numbers.
    EXPECT_EQ(domain_alias.get(a, str("domain")).to_int(), d);
    EXPECT_FALSE(domains.get(d, str("code_park")).empty());
    // Nothing that holds an account, a password or a key comes with the
    // program: the start-up check gives each installation its own
    // provisioning password and PIN.
    EXPECT_TRUE(domains.get(d, str("prov_pass")).empty());
    EXPECT_TRUE(domains.get(d, str("prov_pin")).empty());
    EXPECT_EQ(users.row_count(), 0);
    EXPECT_EQ(certificates.row_count(), 0);
}
