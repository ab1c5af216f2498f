// The dictionary and template editor: reading one page's texts in one
// language, reading a template, and saving edited translations.
#include "admin/editor_answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/translation.h"

namespace {

namespace fs = std::filesystem;

void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string doc(const std::string& content) {
    std::string d = "<?xml version=\"1.0\"?>\r\n<resultSet>";
    if (!content.empty()) d += "<content>" + content + "</content>";
    return d + "</resultSet>\r\n";
}

const std::string shipped =
    "page\titem\ten\tde\tfr\n"
    "login\ttitle\tLogin\tAnmeldung\tConnexion\n"
    "\tuser\tUser\n"
    "\tquote\t\"a\"\"b\"\tx\ty\n"
    "other\ttitle\tOther\tAndere\tAutre\n";

class editor : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_tables();
        read_table(webpages, str("webpages"), 0, 0);
        put("html/dict.txt", shipped);
        set_setting_raw(s_write_dict, str());
    }
    void TearDown() override { test_support::reset_tables(); }
    test_support::scratch_dir dir{"/tmp/tolvard-editor-XXXXXX"};
};

}  // namespace

TEST_F(editor, reading_one_page_in_one_language) {
    EXPECT_EQ(translation_text_answer(str("login"), false, str("fr"), 0).to_string(),
              doc("title: Connexion\r\nuser: \r\nquote: y\r\n"));
    EXPECT_EQ(translation_text_answer(str("login"), false, str("en"), 0).to_string(),
              doc("title: Login\r\nuser: User\r\nquote: a&quot;b\r\n"));
    EXPECT_EQ(translation_text_answer(str("nopage"), false, str("en"), 0).to_string(), doc(""));
    EXPECT_EQ(translation_text_answer(str("login"), false, str("en"), 1).to_string(), "");
    test_support::marked_log log(true);
    EXPECT_EQ(translation_text_answer(str("login"), false, str("xx"), 0).to_string(), "");
    EXPECT_EQ(log.count("Language xx not found in dictionary"), 1);
}

TEST_F(editor, templates_by_domain_and_rights) {
    put("html/reg_x.htm", "<b>x</b>");
    EXPECT_EQ(template_text_answer(0, 0, str("reg_x.htm"), false, 0).to_string(), doc("&lt;b&gt;x&lt;/b&gt;"));
    EXPECT_EQ(template_text_answer(0, 0, str("reg_x.htm"), false, 2).to_string(), "");
    EXPECT_EQ(template_text_answer(4, 0, str("reg_x.htm"), false, 2).to_string(), doc(""));
    int row = webpages.create_row(false);
    webpages.set(row, str("name"), str("reg_x.htm"), false, false);
    webpages.set(row, str("content"), str("edited"), true, false);
    EXPECT_EQ(template_text_answer(0, 0, str("reg_x.htm"), false, 0).to_string(), doc("edited"));
    EXPECT_EQ(template_text_answer(0, 0, str("reg_x.htm"), true, 0).to_string(), doc("&lt;b&gt;x&lt;/b&gt;"));
}

TEST_F(editor, saving_rewrites_the_page_lines_and_keeps_the_rest) {
    ASSERT_TRUE(save_translations(str("title: Titre\nquote::  with\ttab \nnew line without colon"), str("login"),
                                  str("fr")));
    int row = webpages.find(str("name"), str("dict.txt"));
    ASSERT_NE(row, 0);
    std::string saved = webpages.get(row, str("content")).to_string();
    EXPECT_EQ(saved,
              "page\titem\ten\tde\tfr\r\n"
              "login\ttitle\tLogin\tAnmeldung\tTitre\r\n"
              "\tuser\tUser\t\t\r\n"
              "\tquote\t\"a\"\"b\"\tx\t\"with\ttab\"\r\n"
              "other\ttitle\tOther\tAndere\tAutre\r\n");
    EXPECT_FALSE(webpages.get(row, str("timestamp")).empty());
    // The dictionary has the new texts at once.
    EXPECT_EQ(lookup_translation(str("login"), str("title"), str("fr")).to_string(), "Titre");
    // The current text is read back, the shipped one with "default".
    EXPECT_EQ(translation_text_answer(str("login"), false, str("fr"), 0).to_string(),
              doc("title: Titre\r\nuser: \r\nquote: with\ttab\r\n"));
    EXPECT_EQ(translation_text_answer(str("login"), true, str("fr"), 0).to_string(),
              doc("title: Connexion\r\nuser: \r\nquote: y\r\n"));
    // Without write_dict the file of the working directory is not written.
    EXPECT_FALSE(fs::exists("dict.txt"));
    set_setting_raw(s_write_dict, str("true"));
    ASSERT_TRUE(save_translations(str("title: Again"), str("other"), str("de")));
    EXPECT_EQ(slurp("dict.txt"), webpages.get(row, str("content")).to_string());
    EXPECT_EQ(webpages.row_count(), 1);
}

TEST_F(editor, header_cut_at_its_first_empty_field_and_unknown_languages) {
    put("html/dict.txt", "p\ti\ten\t\tde\nlogin\ttitle\tLogin\tX\tAnmeldung\n\t\nz\tq\tQ\n");
    test_support::marked_log log(true);
    EXPECT_FALSE(save_translations(str("title: T"), str("login"), str("de")));
    EXPECT_EQ(log.count("Language de not found in dictionary"), 1);
    EXPECT_EQ(webpages.row_count(), 0);
    // The in-memory entry stays set after the refused save.
    EXPECT_EQ(lookup_translation(str("login"), str("title"), str("de")).to_string(), "T");
    ASSERT_TRUE(save_translations(str("title: T"), str("login"), str("en")));
    std::string saved = webpages.get(webpages.first_row_id(), str("content")).to_string();
    EXPECT_EQ(saved, "p\ti\ten\t\tde\r\nlogin\ttitle\tT\r\n\t\r\nz\tq\tQ\r\n");
}

TEST_F(editor, many_lines_without_colons_stay_bounded) {
    std::string content;
    for (int i = 0; i < 5000; i++) content += "line number " + std::to_string(i) + "\n";
    ASSERT_TRUE(save_translations(str::from(content), str("login"), str("en")));
    // Removing entries that do not exist adds no names.
    EXPECT_EQ(dictionary_key(str("login"), str("line number 17"), str("en"), true), 0u);
    std::string saved = webpages.get(webpages.first_row_id(), str("content")).to_string();
    EXPECT_NE(saved.find("login\ttitle\t\t"), std::string::npos);
}
