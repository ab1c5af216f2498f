// Value references, the access-list rows and octal escaping.
#include "webpages/value_references.h"

#include <gtest/gtest.h>

#include <string>

#include "webpages/translation.h"
#include "webpages_fixture.h"

using webpages_test::put;
using webpages_test::S;
using webpages_test::s;

namespace {

class references : public webpages_test::fixture {
protected:
    // Calling this again replaces the session: request() first removes the one under the fixture's
    // name, then creates another with rights 2, so page variables set earlier are gone.
    http_session& sess() {
        request(2);
        return *session();
    }
};

TEST_F(references, three_and_two_part_forms) {
    // Rows 7 and 12 must exist before the set() calls below can fill them.
    for (int i = 1; i <= 12; i++) extensions.create_row(false);
    extensions.set(12, str("dial_plan"), str("DP12"), false, false);
    extensions.set(7, str("dial_plan"), str("DP7"), false, false);
    // This row points at extensions row 7 through its type and id columns, which the two-part form
    // follows.
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str("7"), false, false);
    int odd = users.create_row(false);
    users.set(odd, str("type"), str("nosuchtable"), false, false);
    users.set(odd, str("id"), str("7"), false, false);
    int web = users.create_row(false);
    users.set(web, str("type"), str("webpages"), false, false);   // not a table pages may name
    users.set(web, str("id"), str("1"), false, false);
    http_session& session = sess();
    struct ref_case {
        const char* reference;
        const char* id;   // page variable "id"
        const char* out;
    };
    // In the three-part form the last part names the page variable that holds the row number: with
    // id "12" the first case reads dial_plan of extensions row 12. An empty, zero or negative
    // number, or a table or column that is refused, gives empty text.
    const ref_case cases[] = {
        {"extensions:dial_plan:id", "12", "DP12"},
        {"extensions:dial_plan:id", "0", ""},
        {"extensions:dial_plan:id", "", ""},
        {"extensions:dial_plan:id", "-3", ""},
        {"::extensions:::dial_plan::id", "12", "DP12"},   // runs of ":" and a leading one
        {"nosuch:dial_plan:id", "12", ""},
        {"legs:dial_plan:id", "12", ""},
        {"extensions:nosuchcolumn:id", "12", ""},
        {"x:dial_plan", "", ""},
        {"x:dial_plan", "0", ""},
    };
    for (const ref_case& c : cases) {
        session.set_variable(str("id"), str(c.id));
        EXPECT_EQ(S(get_value_reference(session, str(c.reference))), c.out) << c.reference << " id=" << c.id;
    }
    // The two-part form takes the users row from page variable "id", then reads the named column
    // in the row it points at: id = u leads to extensions, 7 and so "DP7". The first part has no
    // effect on the result, as "x" and "anything" show.
    session.set_variable(str("id"), str::format("%d", u));
    EXPECT_EQ(S(get_value_reference(session, str("x:dial_plan"))), "DP7");
    EXPECT_EQ(S(get_value_reference(session, str("anything:dial_plan"))), "DP7");
    session.set_variable(str("id"), str::format("%d", odd));
    EXPECT_EQ(S(get_value_reference(session, str("x:dial_plan"))), "");
    session.set_variable(str("id"), str::format("%d", web));
    EXPECT_EQ(S(get_value_reference(session, str("x:name"))), "");
    // A missing page variable reads empty and is created.
    session.remove_variable(str("row"));
    EXPECT_EQ(S(get_value_reference(session, str("extensions:dial_plan:row"))), "");
    EXPECT_TRUE(session.has_variable(str("row")));
}

TEST_F(references, access_list_rows_sorted_escaped_and_collapsed) {
    // The file has to be in place before load_dictionary(). Its items "true" and "false" match the
    // type column, so the rows show the translated words.
    put("html/dict.txt", "page\titem\ten\tde\n\ttrue\tAllowed\tErlaubt\n\tfalse\tBlocked\tGesperrt\n");
    load_dictionary();
    auto row = [](const char* adr, const char* mask, const char* type, const char* reason) {
        int r = accesslist.create_row(false);
        accesslist.set(r, str("adr"), str(adr), false, false);
        accesslist.set(r, str("mask"), str(mask), false, false);
        accesslist.set(r, str("type"), str(type), false, false);
        accesslist.set(r, str("reason"), str(reason), false, false);
        return r;
    };
    // Checked before any row is created, as an empty table must give no markup at all.
    EXPECT_EQ(S(access_list_rows(str("reg_access.htm"), str("en"))), "");
    int r24 = row("10.0.0.0", "24", "true", "");
    int r8 = row("10.0.0.0", "8", "false", "<script>x</script> & \"scan\"");
    // This row and the next share address and mask, so they collapse into one line that keeps the
    // later row's type, reason and id.
    row("192.168.0.1", "128", "true", "first");
    int later = row("192.168.0.1", "128", "false", "second");
    std::string html = S(access_list_rows(str("reg_access.htm"), str("de")));
    auto cells = [](const std::string& adr, int mask, const std::string& type, const std::string& reason, int id) {
        return "<tr><td class=\"cText\">" + adr + "/" + std::to_string(mask) + "</td><td class=\"cText\">" + type +
               reason + "</td><td><a href=\"reg_access.htm?da=" + std::to_string(id) +
               "\"><img src=\"img/delete.gif\"></a></td></tr>\r\n";
    };
    // The order is not that of creation: both "false" rows come before the "true" one, although
    // r24 was made first. A reason is wrapped as " (...)", an empty one adds nothing, and double
    // quotes stay unescaped.
    std::string expected = cells("10.0.0.0", 8, "Gesperrt", " (&#60;script&#62;x&#60;/script&#62; &#38; \"scan\")", r8) +
                           cells("192.168.0.1", 128, "Gesperrt", " (second)", later) +
                           cells("10.0.0.0", 24, "Erlaubt", "", r24);
    EXPECT_EQ(html, expected);
    // The address column goes through the same escaping as the reason.
    int hostile = row("<b>1.2.3.4</b>", "32", "true", "");
    html = S(access_list_rows(str("reg_access.htm"), str("en")));
    EXPECT_NE(html.find("&#60;b&#62;1.2.3.4&#60;/b&#62;/32"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    (void)hostile;
}

TEST(octal_escape, bytes_and_texts) {
    // The escape is always three digits, padded with zeros, so a digit that follows in the text
    // cannot be read as part of it. A double quote is 34 = 4*8 + 2, hence 042.
    EXPECT_EQ(S(octal_escape_byte('"')), "\\042");
    EXPECT_EQ(S(octal_escape_byte('\n')), "\\012");
    EXPECT_EQ(S(octal_escape_byte(0)), "\\000");
    EXPECT_EQ(S(octal_escape_byte(0xff)), "\\377");
    const struct {
        // std::string rather than a C string, because the case with an explicit length of 3 starts
        // with a zero byte. Control bytes below 32, both quotes, "<", ">" and "&" are escaped,
        // while spaces, slashes and UTF-8 bytes pass unchanged.
        std::string in;
        std::string out;
    } cases[] = {
        {"\t\"\xc3\xa4", "\\011\\042\xc3\xa4"},
        {"<a href='x'>&</a>", "\\074a href=\\047x\\047\\076\\046\\074/a\\076"},
        {"back\\slash \x7f", "back\\slash \x7f"},
        {std::string("\0\x1f ", 3), "\\000\\037 "},
        {"\r\n", "\\015\\012"},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(S(js_octal_escape(s(c.in))), c.out) << c.in;
}

}  // namespace
