// The address-book lists: selection, order, filter, rows and cards.
#include "admin/address_book_lists.h"

#include <gtest/gtest.h>

#include <string>

#include "../config/config_fixture.h"

namespace {

// Fixture that fills the address book through entry() and reads the order of the rendered rows
// back through numbers().
class address_book_lists : public config_test {
protected:
    // A user of 0 leaves the user field empty, which makes the entry part of the domain's shared
    // book; another value puts it in that account's personal book. The returned row number is the
    // id that appears in links and checkboxes.
    int entry(int domain, int user, const char* display, const char* number, const char* first = "",
              const char* last = "", const char* cmc = "", const char* speed = "") {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), dec(domain), false, false);
        adrbook.set(r, str("user"), user ? dec(user) : str(), false, false);
        adrbook.set(r, str("display_number"), str(display), false, false);
        adrbook.set(r, str("number"), str(number), false, false);
        adrbook.set(r, str("first"), str(first), false, false);
        adrbook.set(r, str("name"), str(last), false, false);
        adrbook.set(r, str("cmc"), str(cmc), false, false);
        adrbook.set(r, str("speed"), str(speed), false, false);
        return r;
    }
    // The first cells of each row: what is between "<tr>" and the next "</td>" past the checkbox.
    static std::vector<std::string> numbers(const std::string& rows) {
        std::vector<std::string> out;
        for (size_t p = rows.find("?adrbook="); p != std::string::npos; p = rows.find("?adrbook=", p + 1)) {
            size_t a = rows.find("\">", p) + 2, b = rows.find("</a>", a);
            out.push_back(rows.substr(a, b - a));
        }
        return out;
    }
};

using V = std::vector<std::string>;

// An empty filter matches everything. Only the text is lowered here, so a filter with a capital
// letter cannot match, and only ASCII letters are folded: the two-byte forms of small and capital
// a-umlaut stay different.
TEST(address_book_filter, matches_and_caps) {
    EXPECT_TRUE(matches_filter(str(""), str("x")));
    EXPECT_TRUE(matches_filter(str("ann"), str("JoANNa")));
    EXPECT_FALSE(matches_filter(str("Ann"), str("Anna")));   // callers lower the filter
    EXPECT_FALSE(matches_filter(str("\xc3\xa4"), str("\xc3\x84")));
    // The whole text must be a number, so 7x gives 0 rather than 7. A value too large for an int
    // is held at 2147483647, and negatives pass through for the list itself to handle.
    const struct {
        const char* text;
        int n;
    } caps[] = {{"0", 0}, {"-1", -1}, {"99999999999", 2147483647}, {"x", 0}, {"", 0}, {"25", 25}, {"7x", 0}};
    for (auto& c : caps) EXPECT_EQ(list_cap_number(str(c.text)), c.n) << c.text;
}

// The cap keeps the smallest keys, not the first ones created. Compared as bytes the keys run 100,
// 200, 25, 30, 4, 7, so a cap of 3 keeps the first three; numeric order would have started with 4.
TEST_F(address_book_lists, smallest_keys_in_byte_order_with_the_cap) {
    int d = add_domain("a.example");
    for (const char* n : {"30", "4", "100", "25", "7"}) entry(d, 0, n, n, "F", "L");
    entry(d + 1, 0, "1", "1", "Other", "Domain");
    // With no display number, the plain number 200 serves as both sort key and link text.
    entry(d, 0, "", "200", "No", "Display");
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str(), 3, true, str("p.htm"), str("e.htm")).to_string()),
              (V{"100", "200", "25"}));
    // A cap below 1 gives 10, and the personal book of another account is not the domain book.
    for (int cap : {0, -1}) EXPECT_EQ(numbers(html_adrbook_list(d, 0, str(), cap, true, str(), str("e.htm")).to_string()).size(), 6u);
    // The false flag keeps shared entries out, and account 5 has none of its own, so the result is
    // an empty string.
    EXPECT_EQ(html_adrbook_list(d, 5, str(), 10, false, str(), str()).to_string(), "");
}

// The list lowers the filter before matching, unlike matches_filter itself, so ANN finds anna. The
// cmc and speed fields are searched as well as names and numbers.
TEST_F(address_book_lists, filter_lowered_on_both_sides_and_bad_bytes) {
    int d = add_domain("a.example");
    entry(d, 0, "1", "1", "anna", "smith");
    entry(d, 0, "2", "2", "Bob", "Jones", "CMC9", "*7");
    // These bytes are not valid UTF-8. They must still be stored, rendered and found by a plain
    // byte comparison.
    entry(d, 0, "3", "3", "\xff\x80", "x");
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str("ANN"), 10, true, str(), str("e")).to_string()), V{"1"});
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str("cmc9"), 10, true, str(), str("e")).to_string()), V{"2"});
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str("*7"), 10, true, str(), str("e")).to_string()), V{"2"});
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str("\xff"), 10, true, str(), str("e")).to_string()), V{"3"});
    EXPECT_EQ(numbers(html_adrbook_list(d, 0, str("1"), 10, true, str(), str("e")).to_string()), V{"1"});
}

// The checkbox and the linked number appear when an edit page is given, the call icon when an
// account is given. The three lists below cover edit page only, account only, and both.
TEST_F(address_book_lists, checkbox_and_call_icon_per_command) {
    int d = add_domain("a.example");
    int u = add_account(d, "200");
    int shared = entry(d, 0, "+49 <1>", "491", "A&B", "C", "m", "*1");
    int own = entry(d, u, "5", "5", "P", "Q");
    std::string adrbook_list = html_adrbook_list(d, 0, str(), 10, true, str("p.htm"), str("e.htm")).to_string();
    // The exact row pins the cell order: checkbox, number, first name, last name, cmc, speed. Text
    // from the entry is escaped, and the row number is used in the checkbox name, its id and the
    // link.
    EXPECT_EQ(adrbook_list, "<tr><td><input type=\"checkbox\" name=address_" + std::to_string(shared) + " id=" +
                                std::to_string(shared) + "/></td><td><a href=\"e.htm?adrbook=" + std::to_string(shared) +
                                "\">+49 &#60;1&#62;</a></td><td>A&#38;B</td><td>C</td><td>m</td><td>*1</td></tr>\r\n");
    // The true flag brings the shared entry into the account's list. Without an edit page its
    // number is plain text in the cell.
    std::string dadrbook = html_adrbook_list(d, u, str(), 10, true, str("p.htm"), str()).to_string();
    EXPECT_EQ(dadrbook.find("checkbox"), std::string::npos);
    EXPECT_NE(dadrbook.find("<td>+49 &#60;1&#62;</td>"), std::string::npos) << dadrbook;
    EXPECT_NE(dadrbook.find("<img src=\"img/call.png\">"), std::string::npos);
    // With the flag false only the account's own entry remains, so the shared A&B is absent.
    std::string padrbook = html_adrbook_list(d, u, str(), 10, false, str("p.htm"), str("e.htm")).to_string();
    EXPECT_NE(padrbook.find("name=address_" + std::to_string(own)), std::string::npos);
    EXPECT_NE(padrbook.find("img/call.png"), std::string::npos);
    EXPECT_EQ(padrbook.find("A&#38;B"), std::string::npos);

    std::string pac = html_personal_adrbook(u, str(), 10, str("p.htm"), str("e.htm")).to_string();
    EXPECT_NE(pac.find("pac_remote_call.htm?dest=5"), std::string::npos) << pac;
    // Editing goes to the second page with adrbook=, deleting goes back to the first page with
    // adrbookdel= and asks for confirmation first.
    EXPECT_NE(pac.find("<td align=center><a href=\"e.htm?adrbook=" + std::to_string(own) +
                       "\"><img src=\"img/pac_edit_adr.png\" alt=\"edit\" class=\"small\"></a></td><td align=center><a "
                       "href=\"p.htm?adrbookdel=" + std::to_string(own) +
                       "\" onclick=\"return confirm_delete();\"><img src=\"img/pac_del_adr.png\" alt=\"delete\" "
                       "class=\"small\"></a></td>"),
              std::string::npos)
        << pac;
    // An empty edit page drops the edit link, and account 0 gives an empty list even though a
    // shared entry exists.
    EXPECT_EQ(html_personal_adrbook(u, str(), 10, str("p.htm"), str()).to_string().find("pac_edit"), std::string::npos);
    EXPECT_EQ(html_personal_adrbook(0, str(), 10, str("p.htm"), str()).to_string(), "");
}

TEST_F(address_book_lists, cards_with_headings_and_unknown) {
    int d = add_domain("a.example");
    int u = add_account(d, "200");
    entry(d, u, "1", "1", "Sam", "smith");
    entry(d, u, "2", "2", "Al", "Adams");
    int nameless = entry(d, u, "3", "3", "<Nobody>", "");
    std::string cards = html_adrbook_cards(u, str(), 10).to_string();
    // Cards are sorted by last name, whose first letter is raised, so smith is shown as Smith
    // under S. A missing last name becomes Unknown and is grouped under U. The expected ids assume
    // that the three entries got consecutive rows.
    EXPECT_EQ(cards, "<div class=\"letter_grouping\">A</div><div class=\"entry\" onClick=\"load_page(this, " +
                         std::to_string(nameless - 1) + ");\">Al <b>Adams</b></div>"
                         "<div class=\"letter_grouping\">S</div><div class=\"entry\" onClick=\"load_page(this, " +
                         std::to_string(nameless - 2) + ");\">Sam <b>Smith</b></div>"
                         "<div class=\"letter_grouping\">U</div><div class=\"entry\" onClick=\"load_page(this, " +
                         std::to_string(nameless) + ");\">&#60;Nobody&#62; <b>Unknown</b></div>");
    // The filter also sees the substituted word: UNK finds the entry whose stored last name is
    // empty.
    EXPECT_NE(html_adrbook_cards(u, str("UNK"), 10).to_string().find("Unknown"), std::string::npos);
    EXPECT_EQ(html_adrbook_cards(u, str("zzz"), 10).to_string(), "");
    // The map is already in key order, so a heading is due whenever the first character changes. A
    // group under 0 that comes first gets none, which is why [a] stands bare ahead of the B
    // heading.
    std::map<str, str> m{{str("0800"), str("[a]")}, {str("Bob"), str("[b]")}};
    EXPECT_EQ(group_by_letter(m).to_string(), "[a]<div class=\"letter_grouping\">B</div>[b]");
    // "." sorts before "0": the later "0" group gets its heading.
    std::map<str, str> later{{str("0800"), str("[a]")}, {str(".x"), str("[dot]")}};
    EXPECT_EQ(group_by_letter(later).to_string(),
              "<div class=\"letter_grouping\">.</div>[dot]<div class=\"letter_grouping\">0</div>[a]");
}

}  // namespace
