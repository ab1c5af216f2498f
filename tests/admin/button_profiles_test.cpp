// The button-profile pages: profile list, editor rows and CSV export.
#include "admin/button_profiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "../config/config_fixture.h"
#include "web/http_session.h"

namespace {

// Writes profiles and keys straight into the button_lists and buttons tables, so the pages under
// test read rows that no form has checked first. Both helpers return the new row id, which the
// tests then look for in links (button=, bc=, bd=) and in the names of the input fields.
class button_profiles : public config_test {
protected:
    // An empty user makes a shared profile; a filled one makes it personal, and the list page
    // leaves it out.
    int profile(int domain, const char* name, const char* user = "") {
        int p = button_lists.create_row(false);
        button_lists.set(p, str("name"), str(name), false, false);
        button_lists.set(p, str("domain"), dec(domain), false, false);
        button_lists.set(p, str("user"), str(user), false, false);
        return p;
    }
    // Leaves the user and line columns unwritten; the editor test expects them to be derived from
    // type and parameter.
    int key(int p, const char* number, const char* type, const char* parameter, const char* label = "") {
        int b = buttons.create_row(false);
        buttons.set(b, str("profile"), dec(p), false, false);
        buttons.set(b, str("number"), str(number), false, false);
        buttons.set(b, str("type"), str(type), false, false);
        buttons.set(b, str("parameter"), str(parameter), false, false);
        buttons.set(b, str("label"), str(label), false, false);
        return b;
    }
};

std::string S(const str& t) { return t.to_string(); }

// Digits, with a leading minus allowed, are padded or cut to their last five characters, so
// comparing keys as text puts 2 before 10. 123456 becomes 23456 and so shares a key with the real
// 23456. Anything else, such as 1a, is its own key.
TEST(button_sort_keys, five_digit_rule) {
    const struct {
        const char *number, *key;
    } cases[] = {{"7", "00007"}, {"123", "00123"}, {"123456", "23456"}, {"P1", "P1"},
                 {"-3", "000-3"}, {"dnd", "dnd"}, {"", ""},        {"1a", "1a"}};
    for (auto& c : cases) EXPECT_EQ(S(button_number_sort_key(str(c.number))), c.key) << c.number;
}

TEST_F(button_profiles, list_by_name_without_personal_or_unnamed_profiles) {
    int d = add_domain("a.example");
    int other = add_domain("b.example");
    // Created before the profile that sorts first, so a list in creation order would fail.
    int zeta = profile(d, "Zeta");
    int alpha = profile(d, "Al<pha>");
    profile(d, "");
    profile(d, "Mine", "12");
    profile(other, "Foreign");
    http_session s(1);
    s.set_variable(str("domain"), dec(d));
    // The leading slashes and the query must both go: the expected copy and delete links start at
    // dom_buttons.htm.
    s.set_variable(str("filename"), str("//dom_buttons.htm?x=1"));
    std::string rows = S(html_button_profiles(s, str("dom_buttons_edit.htm?a=b")));
    // Expects the name already escaped, since it is pasted into the row as it is.
    auto row = [](const std::string& name, int id) {
        std::string n = std::to_string(id);
        return "<tr><td>" + name + "</td><td><a href=\"dom_buttons_edit.htm?button=" + n +
               "\"><img src=\"img/edit.gif\"></a> <a href=\"dom_buttons.htm?bc=" + n +
               "\" onclick=\"return confirm_copy();\"><img src=\"img/copy.gif\"></a> <a href=\"dom_buttons.htm?bd=" +
               n + "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a></td></tr>\r\n";
    };
    // Comparing the whole string also proves that the unnamed, the personal and the foreign
    // profile are left out.
    EXPECT_EQ(rows, row("Al&#60;pha&#62;", alpha) + row("Zeta", zeta));

    test_support::marked_log log(true);
    // Only the domain is set here; without filename the list is empty and one log entry tells why.
    http_session missing(1);
    missing.set_variable(str("domain"), dec(d));
    EXPECT_EQ(S(html_button_profiles(missing, str("e.htm"))), "");
    EXPECT_EQ(log.count("Missing session variables"), 1);
}

TEST_F(button_profiles, editor_rows_by_number_with_the_empty_row_first) {
    int d = add_domain("a.example");
    int alice = add_account(d, "alice");
    int p = profile(d, "Desk");
    // The keys are created as 10, 2, P1, 1, so neither creation order nor plain text order (1, 10,
    // 2) gives the expected result.
    int k10 = key(p, "10", "extension", "alice", "Al\"ice");
    int k2 = key(p, "2", "dnd", "alice");
    int kp = key(p, "P1", "speed", "a\"b<c");
    int k1 = key(p, "1", "extension", "nobody");
    // The word before the first space is the option's value, the rest is the text shown.
    std::vector<str> options = {str("extension Extension <x>"), str("dnd Do not disturb")};
    std::string out = S(html_button_rows(dec(p), options));
    // Order: empty row, 1, 2, 10, P1.
    size_t e = out.find("name=\"a0\""), p1 = out.find(str::format("name=\"a%d\"", k1).to_string()),
           p2 = out.find(str::format("name=\"a%d\"", k2).to_string()),
           p10 = out.find(str::format("name=\"a%d\"", k10).to_string()),
           pp = out.find(str::format("name=\"a%d\"", kp).to_string());
    // Checking the last position is enough: a row missing earlier gives npos, the largest size_t,
    // and fails one of the comparisons below.
    ASSERT_NE(pp, std::string::npos) << out;
    EXPECT_LT(e, p1);
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p10);
    EXPECT_LT(p10, pp);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(out.rfind("<tr class=\"cText\"><td><input type=\"text\" name=\"a0\" value=\"\"", 0), 0u) << out;
    // Values escaped for their attribute, the label too; the selected option.
    EXPECT_NE(out.find("name=\"c" + std::to_string(kp) + "\" value=\"a&#34;b&#60;c\""), std::string::npos) << out;
    // Field names are a letter and the key's row id: c carries the parameter, l the label.
    EXPECT_NE(out.find("name=\"l" + std::to_string(k10) + "\" value=\"Al&#34;ice\""), std::string::npos) << out;
    EXPECT_NE(out.find("<option value=\"dnd\" selected=\"selected\">Do not disturb</option>"), std::string::npos);
    EXPECT_NE(out.find("<option value=\"extension\">Extension &#60;x&#62;</option>"), std::string::npos);
    // Account binding: dnd never binds; a name of the domain does; line = parameter.
    EXPECT_EQ(S(buttons.get(k10, str("user"))), S(dec(alice)));
    EXPECT_EQ(S(buttons.get(k2, str("user"))), "0");
    // An extension key whose parameter names no account is stored with user 0, not with an empty
    // column.
    EXPECT_EQ(S(buttons.get(k1, str("user"))), "0");
    EXPECT_EQ(S(buttons.get(kp, str("line"))), "a\"b<c");
}

TEST_F(button_profiles, one_row_per_number_and_only_the_empty_row_for_an_unknown_profile) {
    int d = add_domain("a.example");
    int p = profile(d, "Desk");
    key(p, "3", "speed", "first");
    // 3 and 03 share the sort key 00003, so they compete for one row and the later key wins.
    int later = key(p, "03", "speed", "second");
    std::string out = S(html_button_rows(dec(p), {}));
    EXPECT_EQ(out.find("first"), std::string::npos);
    EXPECT_NE(out.find(str::format("name=\"c%d\" value=\"second\"", later).to_string()), std::string::npos);
    std::string none = S(html_button_rows(str("999"), {}));
    // Built from html_button_row itself, so a change of the row's markup does not break this test.
    EXPECT_EQ(none, S(str("<tr class=\"cText\">") + html_button_row(0, str(), str(), str(), str(), {}) +
                      str("</tr>\r\n")));
    // A profile id that is no number gives the same page as an unknown one.
    EXPECT_EQ(S(html_button_rows(str("abc"), {})), none);
}

TEST_F(button_profiles, csv_by_numeric_key_quoted_and_without_raw_line_feeds) {
    int d = add_domain("a.example");
    int p = profile(d, "Desk");
    key(p, "10", "speed", "a;b", "it's");
    key(p, "2", "dnd", "", "line\nfeed");
    key(p, "2", "redirect", "x\\y", "");
    key(p, "P1", "speed", "p", "</script>");
    std::string csv = S(button_profile_csv(d, dec(p)));
    // Two layers are at work. CSV quotes a field holding a semicolon or line feed; then the text
    // is escaped for a script string: backslashes are doubled, ' becomes \', < becomes \x3c and a
    // line feed becomes the two characters \n. P1 comes ahead of 2 here, unlike in the editor, and
    // both keys numbered 2 are kept.
    EXPECT_EQ(csv, "P1;speed;p;\\x3c/script>\\n2;dnd;;\"line\\nfeed\"\\n2;redirect;x\\\\y;\\n10;speed;\"a;b\";it\\'s\\n");
    EXPECT_EQ(csv.find('\n'), std::string::npos);
}

// The editor rows and the CSV of a profile with every kind of key - the
// five-digit order, duplicates, numbers that are no numbers, markup,
// quotes, separators and line ends in the values, keys naming accounts and
// not - against the bytes these pages have always had
// (fixtures/admin/button_editor.txt; TOLVARD_GOLDEN_OUT=file writes what
// the code makes, for a change of the page made on purpose).
TEST_F(button_profiles, editor_and_csv_bytes_stay_as_they_were) {
    int d = add_domain("a.example");
    add_account(d, "201");
    add_account(d, "sales", "hunts");
    int p = profile(d, "Desk");
    const char* types[] = {"speed", "extension", "blf", "line", "park", "dnd", "redirect", "cell", "queue", "login"};
    const char* odd_numbers[] = {"P1", "", "-3", "123456", "23456", "007", "7", " 8", "1a", "dnd", "<b>", "x;y"};
    for (int k = 1; k <= 150; k++) {
        // Multiples of 11 take an odd number: 11 takes index 1, 121 index 11 and 132 wraps to
        // index 0, so all twelve are used.
        std::string number = k % 11 == 0 ? odd_numbers[(k / 11) % 12] : std::to_string(k);
        // The first match wins: 91 divides by 7 and by 13 and gets 201, not sales.
        std::string parameter = k % 7 == 0 ? "201" : k % 13 == 0 ? "sales" : k % 5 == 0 ? "" : std::to_string(100 + k);
        if (k % 17 == 0) parameter = "a\"b;c\r\nd'e\\f</script>";
        std::string label = "Key \"" + std::to_string(k) + "\" <i>&amp;";
        if (k % 19 == 0) label = "line\nbreak;\"q\"";
        key(p, number.c_str(), types[k % 10], parameter.c_str(), label.c_str());
    }
    // A key of another profile, which must not show up in any of the output.
    key(profile(d, "Other"), "1", "speed", "not-shown");
    std::vector<str> options;
    for (const char* t : types) options.push_back(str::format("%s The %s <%s>", str(t), str(t), str(t)));
    // An option without a space, then one that repeats the value speed.
    options.push_back(str("novalue"));
    options.push_back(str("speed again \"dup\""));
    std::string actual = S(html_button_rows(dec(p), options));
    actual += "----\n";
    actual += S(button_profile_csv(d, dec(p)));
    actual += "\n----\n";
    actual += S(html_button_rows(dec(p), {}));
    actual += S(html_button_rows(str("0"), options));
    // The temporary stream is closed at the end of this statement, so the fixture read below sees
    // the new bytes even if the variable names that same file.
    if (const char* out = getenv("TOLVARD_GOLDEN_OUT")) std::ofstream(out, std::ios::binary) << actual;
    std::ifstream f(std::string(TOLVARD_FIXTURES) + "/admin/button_editor.txt", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as an empty string, so this stops before a useless
    // comparison.
    ASSERT_FALSE(expected.empty()) << "fixture missing";
    EXPECT_EQ(actual.size(), expected.size());
    // Compared as a bool so that a failure prints an offset instead of both pages. If one text is
    // the start of the other, the offset is the shorter length.
    EXPECT_TRUE(actual == expected) << "first difference at byte "
                                    << std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end())
                                               .first -
                                           actual.begin();
}

}  // namespace
