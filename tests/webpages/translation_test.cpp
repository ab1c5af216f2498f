// The translation dictionary: the file format, the key scheme and its
// bounds, the exact lookup, the lookup with fallbacks, the session's
// language and changes entry by entry.
#include "webpages/translation.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/csv_records.h"
#include "core/file.h"
#include "core/log.h"
#include "web/web_server_state.h"
#include "core/csv_records.h"
#include "webpages_fixture.h"

using webpages_test::put;
using webpages_test::S;
using webpages_test::s;

namespace {

class dictionary_test : public webpages_test::fixture {
protected:
    static void SetUpTestSuite() { register_stored_files(); }
    // Loads this text as the override "html/dict.txt".
    void load(const std::string& text) {
        put("html/dict.txt", text);
        load_dictionary();
    }
    static std::string tr(const char* page, const char* item, const char* language) {
        return S(translate(str(page), str(item), str(language)));
    }
    static std::string exact(const char* page, const char* item, const char* language) {
        return S(lookup_translation(str(page), str(item), str(language)));
    }
};

TEST_F(dictionary_test, stored_copy_loads_with_english_and_german) {
    load_dictionary();
    EXPECT_EQ(S(get_setting(s_languages_web)), "en de");
    EXPECT_EQ(tr("", "trunk_fail_subj1", "de"), "Trunk-Ausfall:");
    EXPECT_EQ(tr("", "wakeup", "en"), "Wake-up call");
    EXPECT_EQ(tr("", "dnd", "de"), "Nicht st\xc3\xb6ren");
    EXPECT_EQ(exact("usr_conf.htm", "unmute_enter", "en"), "Unmute when the moderator enters");
    EXPECT_EQ(exact("usr_conf.htm", "hangup_all", "de"), "Auflegen, wenn der letzte Moderator geht");
    // Every entry of the stored file has both languages.
    str text = read_file(str(TOLVARD_SOURCE_DIR "/webfiles/dict.txt"), true);
    int lines = 0;
    csv_next_line(text);
    while (!text.empty()) {
        str line = csv_next_line(text), shown = line;
        csv_next_field(line, '\t');
        if (csv_next_field(line, '\t').empty()) continue;
        lines++;
        EXPECT_FALSE(csv_next_field(line, '\t').empty()) << S(shown);
        EXPECT_FALSE(csv_next_field(line, '\t').empty()) << S(shown);
    }
    EXPECT_GE(lines, 17);
}

TEST_F(dictionary_test, override_file_wins_and_the_example_of_the_format) {
    load("page\titem\ten\tde\nlogin\ttitle\tLogin\tAnmeldung\n\tuser\tUser\t\n");
    EXPECT_EQ(dictionary.size(), 3u);
    EXPECT_EQ(tr("login", "title", "de"), "Anmeldung");
    EXPECT_EQ(tr("login", "user", "en"), "User");
    // No German text: the English one of the same page (step 4).
    EXPECT_EQ(tr("login", "user", "de"), "User");
    EXPECT_EQ(exact("login", "user", "de"), "");
    // The stored copy's entries are gone.
    EXPECT_EQ(tr("", "wakeup", "en"), "");
    // Names are case-insensitive.
    EXPECT_EQ(tr("Login", "TITLE", "EN"), "Login");
    EXPECT_EQ(exact("LOGIN", "Title", "De"), "Anmeldung");
}

TEST_F(dictionary_test, file_format_edges) {
    const char* bom = "\xef\xbb\xbf";
    load(std::string(bom) +
         "page\titem\t\ten\t\tde\r\n"
         "\tfree\tFree\tFrei\r\n"            // before the first page: the empty page
         "p1\ta\tA1\tA1de\r\n"
         "\tb\tB1\r\n"                        // empty page keeps p1; the missing de stores nothing
         "p2\r\n"                             // only a page name: sets the page
         "\tc\tC2\tC2de\r\n"
         "p3\t\tX\tY\r\n"                     // empty item: nothing stored, but the page is set
         "\td\t\"quoted\ttab\"junk\t\"two\nlines\"\r\n"
         // An unclosed quote runs on over the line ends to the end of the file.
         "\te\t\"never closed\tstill\n"
         "\n"
         "\tf\tF\t{}\n");
    EXPECT_EQ(S(get_setting(s_languages_web)), "en de");
    EXPECT_EQ(exact("", "free", "de"), "Frei");
    EXPECT_EQ(exact("p1", "a", "de"), "A1de");
    EXPECT_EQ(exact("p1", "b", "en"), "B1");
    EXPECT_EQ(exact("p1", "b", "de"), "");
    EXPECT_EQ(exact("p2", "c", "en"), "C2");
    EXPECT_EQ(exact("p3", "", "en"), "");
    EXPECT_EQ(exact("p3", "d", "en"), "quoted\ttab");
    EXPECT_EQ(exact("p3", "d", "de"), "two\nlines");
    EXPECT_EQ(exact("p3", "e", "en"), "never closed\tstill\n\n\tf\tF\t{}");
    EXPECT_EQ(exact("p3", "f", "en"), "");
    EXPECT_EQ(dictionary.size(), 10u);
    // The settings file was written with the header's languages.
    EXPECT_NE(S(read_file(str("pbx.xml"), true)).find("en de"), std::string::npos);
}

TEST_F(dictionary_test, file_of_only_a_byte_order_mark_is_empty) {
    load("page\titem\ten\nx\ty\tZ\n");
    ASSERT_EQ(dictionary.size(), 1u);
    load("\xef\xbb\xbf");
    EXPECT_TRUE(dictionary.empty());
    EXPECT_EQ(S(get_setting(s_languages_web)), "");
    test_support::marked_log log(true);
    EXPECT_EQ(tr("x", "y", ""), "");
    EXPECT_EQ(log.count("Dictionary: Item x y en not found"), 1);
}

TEST_F(dictionary_test, carriage_returns_alone_do_not_end_lines) {
    // CR-only line ends: the whole file is the header, so nothing is stored
    // and the header's fields are the languages as they stand.
    load("page\titem\ten\rlogin\ttitle\tLogin\r");
    EXPECT_TRUE(dictionary.empty());
    EXPECT_EQ(S(get_setting(s_languages_web)), "en\rlogin title Login");
    EXPECT_EQ(tr("login", "title", "en"), "");
}

TEST_F(dictionary_test, fallbacks_in_order_and_the_empty_marker) {
    load("page\titem\ten\tde\n"
         "p\tboth\tBoth\tBeide\n"
         "\tdeonly\t\tNurDe\n"
         "\tglobal\tGlobal\tGlobalDe\n"
         "p\tempty_de\tText\t{}\n"
         "\tempty_global\tText\t{}\n"
         "p\tempty_en\t{}\n"
         "acc\tname\tName\tNameDe\n"
         "acc\tmarker\tMarkerEn\t{}\n"
         "acc\tenonly\tEnOnly\n");
    EXPECT_EQ(tr("p", "both", "de"), "Beide");                  // step 1
    EXPECT_EQ(tr("p", "acc#name", "de"), "NameDe");             // step 2
    EXPECT_EQ(tr("p", "acc##name", "de"), "NameDe");            // runs of "#"
    EXPECT_EQ(tr("p", "acc#marker", "de"), "{}");               // step 2 keeps the marker
    EXPECT_EQ(tr("p", "global", "de"), "GlobalDe");             // step 3
    EXPECT_EQ(tr("p", "deonly", "de"), "NurDe");
    EXPECT_EQ(tr("p", "empty_de", "de"), "");                   // step 1 marker
    EXPECT_EQ(tr("q", "empty_global", "de"), "");               // step 3 marker
    EXPECT_EQ(tr("p", "empty_en", "de"), "{}");                 // step 4 keeps the marker
    EXPECT_EQ(tr("p", "empty_en", "en"), "");                   // step 1 marker
    EXPECT_EQ(tr("p", "global", "fr"), "Global");               // step 5
    EXPECT_EQ(tr("p", "acc#enonly", "de"), "EnOnly");           // step 6
    EXPECT_EQ(tr("p", "both", ""), "Both");                     // empty language: en
    EXPECT_EQ(exact("p", "both", ""), "Both");
    EXPECT_EQ(exact("p", "empty_en", "en"), "");
    EXPECT_EQ(exact("acc", "marker", "de"), "");
    // Unknown names are never added by lookups.
    EXPECT_EQ(tr("p", "both", "fr"), "Both");
    EXPECT_EQ(tr("nopage", "noitem", "xx"), "");
    EXPECT_EQ(dictionary_key(str("p"), str("both"), str("fr"), true), 0u);
    EXPECT_EQ(dictionary_key(str("nopage"), str("both"), str("en"), true), 0u);
    EXPECT_EQ(dictionary_key(str("p"), str("noitem"), str("en"), true), 0u);
    EXPECT_NE(dictionary_key(str("P"), str("BOTH"), str("EN"), true), 0u);
}

TEST_F(dictionary_test, not_found_line_on_the_web_facility_at_level_5) {
    load("page\titem\ten\n");
    test_support::marked_log log(false);
    set_log_facility(LOG_WEB, true);
    set_log_level(5);
    EXPECT_EQ(tr("somepage", "someitem", "de"), "");
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(std::count(lines.begin(), lines.end(), "Dictionary: Item somepage someitem de not found"), 1);
    {
        mutex_holder h(log_mutex);
        EXPECT_EQ(log_entries.back().level, 5);
    }
    set_log_level(4);
    tr("somepage", "otheritem", "de");
    EXPECT_EQ(log.count("Dictionary: Item somepage otheritem de not found"), 0);
    set_log_facility(LOG_WEB, false);
    set_log_level(9);
    tr("somepage", "thirditem", "de");
    EXPECT_EQ(log.count("Dictionary: Item somepage thirditem de not found"), 0);
    set_log_facility(LOG_WEB, true);
}

// The page engine appends a text where it goes instead of making it: the
// same text as translate at every step of the fallbacks, behind what the
// answer already holds, both when the text is looked up and when it comes
// from the remembered texts; a missing one is logged every time.
TEST_F(dictionary_test, appended_text_is_the_translated_text) {
    load("page\titem\ten\tde\n"
         "p\tboth\tBoth\tBeide\n"
         "\tglobal\tGlobal\tGlobalDe\n"
         "p\tempty_de\tText\t{}\n"
         "p\tempty_en\t{}\n"
         "acc\tname\tName\tNameDe\n");
    const char* cases[][3] = {{"p", "both", "de"},     {"p", "acc#name", "de"}, {"p", "global", "de"},
                              {"p", "empty_de", "de"}, {"p", "empty_en", "de"}, {"p", "global", "fr"},
                              {"p", "both", ""},       {"P", "BOTH", "DE"},     {"nopage", "noitem", "xx"}};
    for (int round = 0; round < 2; round++)
        for (auto& c : cases) {
            str out("before:");
            append_translation(out, str(c[0]), c[1], str(c[2]));
            EXPECT_EQ(S(out), "before:" + tr(c[0], c[1], c[2])) << c[0] << " " << c[1] << " " << c[2] << " " << round;
        }
    test_support::marked_log log(false);
    set_log_facility(LOG_WEB, true);
    set_log_level(5);
    str out;
    append_translation(out, str("somepage"), "someitem", str("de"));
    append_translation(out, str("somepage"), "otheritem", str("de"));   // (the log folds a line repeated right after itself)
    append_translation(out, str("somepage"), "someitem", str("de"));
    EXPECT_EQ(S(out), "");
    EXPECT_EQ(log.count("Dictionary: Item somepage someitem de not found"), 2);
    set_log_level(4);
    append_translation(out, str("somepage"), "someitem", str("de"));
    EXPECT_EQ(log.count("Dictionary: Item somepage someitem de not found"), 2);
    set_log_level(9);
}

TEST_F(dictionary_test, appended_text_in_the_session_language) {
    load("page\titem\ten\tde\nlogin\ttitle\tLogin\tAnmeldung\n");
    auto appended = [](http_request& r) {
        str out("x");
        append_translation_for_session(r, str("login"), "title", out);
        return S(out);
    };
    EXPECT_EQ(appended(request(-1)), "xLogin");
    http_request& r = request(2);
    ASSERT_NE(session(), nullptr);
    session()->remove_variable(str("langsel"));
    EXPECT_EQ(appended(r), "xLogin");
    EXPECT_FALSE(session()->has_variable(str("langsel")));   // read, never made
    session()->set_variable(str("langsel"), str());
    EXPECT_EQ(appended(r), "xLogin");
    session()->set_variable(str("langsel"), str("de"));
    EXPECT_EQ(appended(r), "xAnmeldung");
    session()->set_variable(str("langsel"), str("fr"));
    EXPECT_EQ(appended(r), "xLogin");
}

// Texts already given out are remembered; every change of the dictionary
// must show in the next answer, and a missing text is logged each time.
TEST_F(dictionary_test, a_text_given_before_a_change_is_not_given_after_it) {
    load("page\titem\ten\tde\n\tword\tWord\tWort\n");
    EXPECT_EQ(tr("x", "word", "de"), "Wort");
    EXPECT_EQ(tr("X", "WORD", "De"), "Wort");
    set_translation(str(""), str("word"), str("de"), str("W\xc3\xb6rtchen"));
    EXPECT_EQ(tr("x", "word", "de"), "W\xc3\xb6rtchen");
    set_translation(str("x"), str("word"), str("de"), str("Seitenwort"));
    EXPECT_EQ(tr("x", "word", "de"), "Seitenwort");
    load("page\titem\ten\tde\n\tword\tWord\tNeu\n");
    EXPECT_EQ(tr("x", "word", "de"), "Neu");
    load("page\titem\ten\n");
    EXPECT_EQ(tr("x", "word", "de"), "");

    test_support::marked_log log(false);
    set_log_facility(LOG_WEB, true);
    set_log_level(5);
    tr("x", "word", "de");
    tr("x", "other", "de");   // (the log folds a line repeated right after itself)
    tr("x", "word", "de");
    EXPECT_EQ(log.count("Dictionary: Item x word de not found"), 2);
    set_log_level(9);
}

TEST_F(dictionary_test, set_translation_stores_replaces_and_removes) {
    load("page\titem\ten\tde\n\tword\tWord\tWort\n");
    set_translation(str("new"), str("thing"), str("fr"), str("Chose"));
    EXPECT_EQ(exact("NEW", "thing", "FR"), "Chose");
    set_translation(str(""), str("word"), str("de"), str("Wörtchen"));
    EXPECT_EQ(tr("x", "word", "de"), "Wörtchen");
    set_translation(str(""), str("word"), str("de"), str());
    EXPECT_EQ(exact("", "word", "de"), "");
    EXPECT_EQ(tr("x", "word", "de"), "Word");   // falls back to English
    // A reload replaces every entry but keeps the names.
    uint32_t key = dictionary_key(str("new"), str("thing"), str("fr"), true);
    load("page\titem\ten\n");
    EXPECT_EQ(exact("new", "thing", "fr"), "");
    EXPECT_EQ(dictionary_key(str("new"), str("thing"), str("fr"), true), key);
}

TEST_F(dictionary_test, session_language) {
    load("page\titem\ten\tde\nlogin\ttitle\tLogin\tAnmeldung\n");
    http_request& none = request(-1);
    EXPECT_EQ(S(translate_for_session(none, str("login"), str("title"))), "Login");
    EXPECT_TRUE(is_session_language(none, str("en")));
    EXPECT_FALSE(is_session_language(none, str("de")));
    http_request& r = request(2);
    ASSERT_NE(session(), nullptr);
    session()->set_variable(str("langsel"), str());
    EXPECT_EQ(S(translate_for_session(r, str("login"), str("title"))), "Login");
    EXPECT_TRUE(is_session_language(r, str("en")));
    EXPECT_FALSE(is_session_language(r, str("de")));
    EXPECT_TRUE(is_session_language(r, str("")));   // equal to the empty choice
    EXPECT_FALSE(is_session_language(request(-1), str("")));
    request(2);   // the same request object, with a session again
    session()->set_variable(str("langsel"), str("de"));
    EXPECT_EQ(S(translate_for_session(r, str("login"), str("title"))), "Anmeldung");
    EXPECT_TRUE(is_session_language(r, str("de")));
    EXPECT_FALSE(is_session_language(r, str("en")));
    session()->set_variable(str("langsel"), str("fr"));
    EXPECT_EQ(S(translate_for_session(r, str("login"), str("title"))), "Login");
}

// The key holds 6 bits of language, 14 of item and 12 of page. Past those
// bounds a new name is left out (logged once) instead of numbered into the
// neighbouring field, where its keys would overwrite other entries. The
// name tables only grow, so this runs in a child process of its own.
std::string check_bounds() {
    std::string failures;
    auto expect = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "\n";
    };
    test_support::marked_log log(true);
    // 64 languages: the 64th is refused, the others stored.
    std::string header = "page\titem";
    std::string row = "p\ti";
    for (int l = 1; l <= 64; l++) {
        header += "\tl" + std::to_string(l);
        row += "\tt" + std::to_string(l);
    }
    put("html/dict.txt", header + "\n" + row + "\n" + row + "\n");
    load_dictionary();
    expect(dictionary.size() == 63, "63 language entries, got " + std::to_string(dictionary.size()));
    expect(S(lookup_translation(str("p"), str("i"), str("l63"))) == "t63", "l63");
    expect(S(lookup_translation(str("p"), str("i"), str("l64"))).empty(), "l64 stored");
    expect(S(lookup_translation(str("p"), str("i"), str("l1"))) == "t1", "l1 overwritten");
    expect(log.count("Dictionary: more than 63 language names, l64 left out") == 1, "language log line");
    // Items: far more new names than the table holds; an item named twice
    // past the bound is logged once; every stored entry keeps its own text.
    // (The language table is full now: the files use a language it holds.)
    std::string items = "page\titem\tl1\np";
    const int count = 16400;
    for (int i = 0; i < count; i++) items += "\ti" + std::to_string(i) + "\tT" + std::to_string(i) + "\n";
    items += "\ti" + std::to_string(count - 1) + "\tagain\n";
    put("html/dict.txt", items);
    load_dictionary();
    int stored = 0;
    for (int i = 0; i < count; i++) {
        std::string got = S(lookup_translation(str("p"), s("i" + std::to_string(i)), str("l1")));
        if (got.empty()) continue;
        stored++;
        expect(got == "T" + std::to_string(i), "item " + std::to_string(i) + " reads " + got);
    }
    expect(stored >= 16380 && stored <= 16383, "stored items " + std::to_string(stored));
    expect(log.count("Dictionary: more than 16383 item names, i" + std::to_string(count - 1) + " left out") == 1,
           "item log line");
    // Pages likewise.
    std::string pages = "page\titem\tl1\n";
    // (The item table is full now: the pages use an item it holds.)
    for (int i = 0; i < 4100; i++) pages += "pg" + std::to_string(i) + "\ti0\tX" + std::to_string(i) + "\n";
    put("html/dict.txt", pages);
    load_dictionary();
    int page_entries = 0;
    for (int i = 0; i < 4100; i++) {
        std::string got = S(lookup_translation(s("pg" + std::to_string(i)), str("i0"), str("l1")));
        if (got.empty()) continue;
        page_entries++;
        expect(got == "X" + std::to_string(i), "page " + std::to_string(i) + " reads " + got);
    }
    expect(page_entries >= 4080 && page_entries <= 4095, "stored pages " + std::to_string(page_entries));
    expect(log.count("Dictionary: more than 4095 page names, pg4099 left out") == 1, "page log line");
    // set_translation past the bound stores nothing and leaves the others.
    set_translation(str("pg4099"), str("i0"), str("l1"), str("late"));
    expect(S(lookup_translation(str("pg4099"), str("i0"), str("l1"))).empty(), "late page stored");
    expect(S(lookup_translation(str("pg0"), str("i0"), str("l1"))) == "X0", "pg0 after set_translation");
    return failures;
}

TEST_F(dictionary_test, names_past_the_key_bounds_are_left_out) {
    // A fresh process: the name tables of earlier tests would shift the counts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string f = check_bounds();
            fprintf(stderr, "%s", f.c_str());
            _exit(f.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
