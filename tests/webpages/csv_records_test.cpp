// Reading CSV records line by line and field by field, and quoting fields.
#include "core/csv_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webpages_fixture.h"

using webpages_test::S;
using webpages_test::s;

namespace {

std::vector<std::string> all_lines(const std::string& text) {
    str t = s(text);
    std::vector<std::string> out;
    for (int guard = 0; !t.empty() && guard < 1000; guard++) out.push_back(S(csv_next_line(t)));
    return out;
}

std::vector<std::string> all_fields(const std::string& record, char sep) {
    str r = s(record);
    std::vector<std::string> out;
    for (int guard = 0; !r.empty() && guard < 1000; guard++) out.push_back(S(csv_next_field(r, sep)));
    return out;
}

using lines = std::vector<std::string>;

TEST(csv_next_line, records_and_their_ends) {
    const struct {
        std::string text;
        lines records;
    } cases[] = {
        {"a;b\nc;d", {"a;b", "c;d"}},
        {"a;b\r\nc;d\r\n", {"a;b", "c;d"}},
        // A line end inside quotes stays in the record; "" does not toggle.
        {"\"x\ny\";z\nnext", {"\"x\ny\";z", "next"}},
        {"\"say \"\"hi\n\"\"\";z\nnext", {"\"say \"\"hi\n\"\"\";z", "next"}},
        // CR and LF are cut only at the two ends; blanks stay.
        {"\r\r  a\rb  \r\r\n", {"  a\rb  "}},
        // CR-only line ends do not end a record.
        {"a\rb\rc", {"a\rb\rc"}},
        // An unclosed quote runs to the end of the text.
        {"\"open\nstill\nopen", {"\"open\nstill\nopen"}},
        {"\n\nx", {"", "", "x"}},
    };
    for (auto& c : cases) EXPECT_EQ(all_lines(c.text), c.records) << c.text;
    str t = s("only");
    EXPECT_EQ(S(csv_next_line(t)), "only");
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(S(csv_next_line(t)), "");
}

TEST(csv_next_field, unquoted_quoted_and_unclosed) {
    const struct {
        std::string record;
        char sep;
        lines fields;
    } cases[] = {
        {"a;b;c", ';', {"a", "b", "c"}},
        {" a ;b", ';', {" a ", "b"}},                         // not trimmed
        {"a\"b\";c", ';', {"a\"b\"", "c"}},                   // quotes kept in an unquoted field
        {"\"x;y\";z", ';', {"x;y", "z"}},
        {"\"say \"\"hi\"\"\";z", ';', {"say \"hi\"", "z"}},   // doubled quotes
        {"\"a\"junk;b", ';', {"a", "b"}},                     // bytes after the closing quote dropped
        {"\"a\"junk", ';', {"a"}},
        {"\"open;b", ';', {"open;b"}},                       // unclosed: to the end
        {"\"\"", ';', {""}},
        {"\"line\nend\"\tx", '\t', {"line\nend", "x"}},
        {"a\tb;c", '\t', {"a", "b;c"}},
        // The empty last field looks like the end of the record.
        {"a;b;", ';', {"a", "b"}},
        {";", ';', {""}},
    };
    for (auto& c : cases) EXPECT_EQ(all_fields(c.record, c.sep), c.fields) << c.record;
    str r = s("a;");
    EXPECT_EQ(S(csv_next_field(r, ';')), "a");
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(S(csv_next_field(r, ';')), "");
    EXPECT_TRUE(r.empty());
}

TEST(csv_quote, only_when_needed) {
    const struct {
        std::string field;
        char sep;
        std::string out;
    } cases[] = {
        {"", ';', ""},
        {"plain text", ';', "plain text"},
        {"a,b", ';', "a,b"},
        {"a;b", ';', "\"a;b\""},
        {"a,b", ',', "\"a,b\""},
        {"say \"hi\"", ';', "\"say \"\"hi\"\"\""},
        {"two\nlines", ';', "\"two\nlines\""},
        {"cr\r", ';', "\"cr\r\""},
        {"tab\there", '\t', "\"tab\there\""},
    };
    for (auto& c : cases) {
        EXPECT_EQ(S(csv_quote(s(c.field), c.sep)), c.out) << c.field;
        // What csv_quote writes, csv_next_field reads back.
        str r = csv_quote(s(c.field), c.sep);
        EXPECT_EQ(S(csv_next_field(r, c.sep)), c.field) << c.field;
    }
}

}  // namespace
