// Escaping for HTML element content, attribute values and script strings,
// checked as tables and by xmllint on a page of escaped values.
#include "core/html_text.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "webpages_fixture.h"

using webpages_test::S;
using webpages_test::s;

namespace {

struct text_case {
    std::string in;
    std::string out;
};

TEST(html_escape, line_ends_blanks_and_references) {
    const text_case cases[] = {
        {"", ""},
        // Each pair of line-end bytes, in any order, is one break.
        {"a\r\nb", "a<br>\nb"},
        {"a\n\rb", "a<br>\nb"},
        {"a\r\rb", "a<br>\nb"},
        {"a\n\nb", "a<br>\nb"},
        {"a\nb", "a<br>\nb"},
        {"a\rb", "a<br>\nb"},
        // A third byte starts a second line end.
        {"a\r\n\r\nb", "a<br>\n<br>\nb"},
        {"a\n\n\nb", "a<br>\n<br>\nb"},
        {"a\n \nb", "a<br>\n&nbsp;<br>\nb"},
        // Leading blanks of every line; inner blanks stay blanks.
        {"  a  b ", "&nbsp;&nbsp;a  b "},
        {"x\n  y z", "x<br>\n&nbsp;&nbsp;y z"},
        {" <", "&nbsp;&#60;"},
        {"< a", "&#60; a"},
        {"a<b>&c", "a&#60;b&#62;&#38;c"},
        // Tabs, quotes and bytes from 0x80 are copied; a tab ends the line start.
        {"\t x", "\t x"},
        {"\"q\" 'a'", "\"q\" 'a'"},
        {"\xc3\xa4\xff \x80", "\xc3\xa4\xff \x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const text_case& c : cases) EXPECT_EQ(S(html_escape(s(c.in))), c.out) << c.in;
}

TEST(html_escape, attribute_escape_and_char_reference) {
    const text_case cases[] = {
        {"\"<>&'", "&#34;&#60;&#62;&#38;&#39;"},
        {"a b\r\n c\t", "a b\r\n c\t"},
        {"\xc3\xa4", "\xc3\xa4"},
        {"", ""},
    };
    for (const text_case& c : cases) EXPECT_EQ(S(html_attribute_escape(s(c.in))), c.out) << c.in;
    EXPECT_EQ(S(html_char_reference('<')), "&#60;");
    EXPECT_EQ(S(html_char_reference(0xff)), "&#255;");
}

TEST(html_escape, script_strings) {
    const text_case cases[] = {
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        // Line ends and "<" would end the string or the script element.
        {"one\r\ntwo", "one\\r\\ntwo"},
        {"</script><b>", "\\x3c/script>\\x3cb>"},
        {"'\t\xc3\xa4&", "'\t\xc3\xa4&"},
        {"", ""},
    };
    for (const text_case& c : cases) EXPECT_EQ(S(escape_js_string(s(c.in))), c.out) << c.in;
}

std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    std::array<char, 512> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    status = pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// A page built of escaped hostile values is well-formed HTML to xmllint, and
// none of the values added an element.
TEST(html_escape, xmllint_accepts_a_page_of_escaped_values) {
    test_support::scratch_dir dir("/tmp/tolvard-escape-XXXXXX");
    const char* corpus[] = {
        "<script>alert(1)</script>", "a & b &amp; &#60;", "\"quoted\" 'single'", "</td></tr></table>",
        "line one\r\nline two\n\n  indented", "<!-- comment -->", "<![CDATA[x]]>", "M\xc3\xbcller & S\xc3\xb6hne",
        "   ", "\t<b>tab</b>", "x=\"1\" onclick=\"evil()\"", "\\\" ; </script><script>",
    };
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>t</title></head><body><table>\n";
    std::string script = "<script>var names = [";
    int rows = 0;
    for (const char* v : corpus) {
        page += "<tr><td title=\"" + S(html_attribute_escape(str(v))) + "\">" + S(html_escape(str(v))) + "</td></tr>\n";
        script += "\"" + S(escape_js_string(str(v))) + "\",";
        rows++;
    }
    page += "</table>\n" + script + "\"\"];</script>\n</body></html>\n";
    webpages_test::put("page.htm", page);
    int status = 0;
    std::string errors = run("xmllint --html --noout page.htm 2>&1", status);
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "");
    std::string counts =
        run("xmllint --html --xpath 'concat(count(//td),\" \",count(//script),\" \",count(//b),\" \",count(//tr))' "
            "page.htm 2>&1",
            status);
    ASSERT_EQ(status, 0) << counts;
    EXPECT_EQ(counts, std::to_string(rows) + " 1 0 " + std::to_string(rows));
    // The cell text reads back as the value (line ends as breaks).
    std::string first = run("xmllint --html --xpath 'string(//tr[1]/td)' page.htm 2>&1", status);
    EXPECT_EQ(first, "<script>alert(1)</script>");
    std::string title = run("xmllint --html --xpath 'string(//tr[11]/td/@title)' page.htm 2>&1", status);
    EXPECT_EQ(title, "x=\"1\" onclick=\"evil()\"");
}

}  // namespace
