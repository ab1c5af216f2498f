// The page loops: recent calls and the phone book.
#include "webpages/page_loops.h"

#include <gtest/gtest.h>

#include <string>

#include "config/table.h"
#include "page_commands_fixture.h"

namespace {

using page_test::page_fixture;

// Runs the loop tags of a page against rows placed directly in the tables and compares the text
// that comes out. viewed_extension comes first in each fixture test: it creates the domain, the
// extension record and the account, and puts the account into the session. book and the call rows
// then refer to those ids, match sets the keypad filter, and expand evaluates the template. The
// conversion of names to keypad digits is checked separately, without the fixture.
class page_loops : public page_fixture {
protected:
    // Returns the number of the new row, which the callers write as text into the columns of other
    // tables that refer to it.
    int add(table& tb, std::initializer_list<std::pair<const char*, std::string>> values) {
        int r = tb.create_row(false);
        for (auto& [column, value] : values) tb.set(r, str(column), page_test::s(value), false, false);
        return r;
    }
    // An extension account of a fresh domain, viewed by the session.
    void viewed_extension(const char* pref = "", const char* include_local = "") {
        // The order follows the references: the alias needs the domain's row, and the account
        // needs both the domain and the extension record. An empty pref or include_local stands
        // for an extension that has chosen nothing.
        domain = add(domains, {{"name", "a.example"}});
        add(domain_alias, {{"domain", std::to_string(domain)}, {"name", "a.example"}});
        record = add(extensions, {{"adrbook_pref", pref}, {"include_local", include_local}});
        account = add(users, {{"domain", std::to_string(domain)}, {"type", "extensions"}, {"id", std::to_string(record)}});
        set("id", std::to_string(account));
    }
    // A personal entry carries the account in "user", an entry of the domain's book leaves it
    // empty. Both read domain and account, so viewed_extension has to run before.
    int book(const char* first, const char* last, const char* number, bool personal, const char* display = "") {
        return add(adrbook, {{"domain", std::to_string(domain)},
                             {"user", personal ? std::to_string(account) : std::string()},
                             {"first", first},
                             {"name", last},
                             {"number", number},
                             {"display_number", display}});
    }
    // The filter stays in the session, so it applies to each later loop until another call
    // replaces it; an empty text lifts it.
    void match(const char* m) { session().filters[str("match")] = str(m); }
    int domain = 0, record = 0, account = 0;
};

TEST(keypad_digits, every_byte_value) {
    std::string all;
    // Covers the zero byte and the bytes from 128 up as well, so the string must be handled by its
    // length and not as zero-terminated text.
    for (int b = 0; b < 256; b++) all += (char)b;
    std::string digits = keypad_digits(page_test::s(all)).to_string();
    ASSERT_EQ(digits.size(), 256u);
    const char* pad[] = {"ABC", "DEF", "GHI", "JKL", "MNO", "PQRS", "TUV", "WXYZ"};
    for (int b = 0; b < 256; b++) {
        // Whatever is not an ASCII letter stays '0', digits included.
        char want = '0';
        // Adding 32 turns an ASCII capital into its small letter, so 'p' (112) matches 'P' (80).
        // That letter stands in group 5, which gives '2' + 5 = '7'.
        for (int k = 0; k < 8; k++)
            for (const char* p = pad[k]; *p; p++)
                if (b == *p || b == *p + 32) want = char('2' + k);
        EXPECT_EQ(digits[b], want) << "byte " << b;
    }
    // J, a, c, k give 5, 2, 2, 5; the blank and the 1 both become 0.
    EXPECT_EQ(keypad_digits(str("Jack 1")).to_string(), "522500");
}

TEST_F(page_loops, newest_25_missed_calls_with_user_part_for_a_missing_name) {
    viewed_extension();
    // The start times rise with i, so call 29 is the newest, and the 25 newest are calls 29 down
    // to 5. Call 29 has no display name, so its number 201 has to appear as the name too.
    for (int i = 0; i < 30; i++)
        add(cdre, {{"u", std::to_string(account)}, {"ct", "m"}, {"s", std::to_string(1700000000 + i)},
                   {"f", i == 29 ? "<sip:201@a.example>" : "\"Caller " + std::to_string(i) + "\" <sip:30" + std::to_string(i) + "@a.example>"}});
    add(cdre, {{"u", std::to_string(account)}, {"ct", "d"}, {"f", "\"Dialed\" <sip:9@a.example>"}});
    add(cdre, {{"u", "999"}, {"ct", "m"}, {"f", "\"Foreign\" <sip:8@a.example>"}});
    std::string page = expand("{loop start missed 3}[{ssi var name}|{ssi var number}]{loop end}");
    EXPECT_EQ(page.find("Caller 4]"), std::string::npos);   // beyond the 25 newest
    EXPECT_EQ(page.find("Dialed"), std::string::npos);
    EXPECT_EQ(page.find("Foreign"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks the first three rows and
    // their order.
    EXPECT_EQ(page.rfind("[201|201][Caller 28|3028][Caller 27|3027]", 0), 0u) << page;
    int rows = 0;
    // The template opens each row with one '[', so counting them counts the rows. The 3 in the tag
    // does not shorten the list.
    for (size_t p = page.find('['); p != std::string::npos; p = page.find('[', p + 1)) rows++;
    EXPECT_EQ(rows, 25);
    EXPECT_EQ(expand("{loop start dialed}{ssi var name};{loop end}"), "Dialed;");
    EXPECT_EQ(expand("{loop start received}x{loop end}"), "");
    EXPECT_FALSE(page_test::t(session().get_variable(str("time"))).empty());
}

TEST_F(page_loops, phone_book_match_limit_order_and_books) {
    viewed_extension();
    book("Jack", "Smith", "100", false);
    book("Kasper", "Lamb", "101", false);
    book("", "Lamb", "102", true, "personal");
    book("Zed", "Zulu", "103", false);
    book("Noname", "", "", false);       // no number: never shown
    int shared = book("Ann", "Jones", "104", false, "domain text");
    (void)shared;
    book("Ann", "Jones", "104", true, "personal text");
    // On the keypad J and K are 5, as is L, and A is 2. Jack matches by first name, the nameless
    // Lamb by last name, and Kasper Lamb by both but is listed once. The rows come by last name,
    // then first name, so the empty first name leads.
    match("52");
    EXPECT_EQ(expand("{loop start adrbook 5}{ssi var name}={ssi var display};{loop end}"),
              "Lamb=personal;Kasper Lamb=;Jack Smith=;");
    match("");
    std::string all = expand("{loop start adrbook}{ssi var name}={ssi var display};{loop end}");
    // The two Ann Jones entries share number 104; the personal one replaces the domain's.
    EXPECT_NE(all.find("Ann Jones=personal text;"), std::string::npos) << all;
    EXPECT_EQ(all.find("domain text"), std::string::npos);
    EXPECT_EQ(all.find("Noname"), std::string::npos);
    // The limit cuts the sorted list: Jones once, despite the two entries, then the first Lamb.
    EXPECT_EQ(expand("{loop start adrbook 2}{ssi var last_name};{loop end}"), "Jones;Lamb;");
    // A 1, or a digit where a letter stands, matches nothing.
    for (const char* m : {"1", "5225"}) {
        match(m);
        // "5225" is Jack spelled out on the keypad and finds that one entry; no letter maps to 1,
        // so "1" finds none.
        EXPECT_EQ(expand("{loop start adrbook}x{loop end}"), std::string(m) == "5225" ? "x" : "") << m;
    }
}

TEST_F(page_loops, default_limit_preferences_and_the_domain_extensions) {
    viewed_extension("personal");
    for (int i = 0; i < 30; i++) book(("P" + std::to_string(100 + i)).c_str(), "Pers", std::to_string(i).c_str(), true);
    book("Dom", "Ain", "5", false);
    int other = add(extensions, {{"first_name", "Eve"}, {"display_name", "Local"}});
    int u = add(users, {{"domain", std::to_string(domain)}, {"type", "extensions"}, {"id", std::to_string(other)}});
    add(user_alias, {{"user", std::to_string(u)}, {"name", "205"}, {"domain", std::to_string(domain)}});
    // The account refers to its alias by row number, so last_row_id must be read before another
    // alias is added.
    users.set(u, str("alias"), page_test::s(std::to_string(user_alias.last_row_id())), false, false);
    std::string text = expand("{loop start adrbook}{ssi var name}|{loop end}");
    int rows = 0;
    for (char c : text) rows += c == '|';
    EXPECT_EQ(rows, 20);
    // "Ain" would sort ahead of the other last names, so its absence comes from the preference
    // "personal" and not from the limit of 20.
    EXPECT_EQ(text.find("Dom Ain"), std::string::npos);
    EXPECT_NE(text.find("Eve Local"), std::string::npos) << text;   // "Local" sorts before "Pers"
    // With include_local off Eve Local drops out, and with the preference "domain" the 30 personal
    // entries do, which leaves the single domain entry.
    extensions.set(record, str("include_local"), str("false"), false, false);
    extensions.set(record, str("adrbook_pref"), str("domain"), false, false);
    EXPECT_EQ(expand("{loop start adrbook}{ssi var name}|{loop end}"), "Dom Ain|");
    // Not an extension, or no extension record: nothing.
    users.set(account, str("id"), str("0"), false, false);
    EXPECT_EQ(expand("{loop start adrbook}x{loop end}"), "");
}

TEST_F(page_loops, unknown_kind_disabled_block_and_no_session) {
    viewed_extension();
    book("Jack", "Smith", "100", false);
    EXPECT_EQ(expand("{loop start callers}x{loop end}"), "");
    EXPECT_EQ(page_test::logged_level("Unknown loop type callers"), 3);
    set("first_name", "before");
    // The flag is not set, so the block is disabled and its text is dropped. The loop still walks
    // its rows, though: first_name changes from "before" to "Jack".
    EXPECT_EQ(expand("{ssi if flag yes}{loop start adrbook}x{ssi var name}{loop end}{ssi fi flag yes}y"), "y");
    EXPECT_EQ(page_test::t(session().get_variable(str("first_name"))), "Jack");
    without_session();
    EXPECT_EQ(expand("{loop start adrbook}x{loop end}"), "");
}

}  // namespace
