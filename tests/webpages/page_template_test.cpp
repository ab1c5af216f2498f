// The template engine: one table of template, page variables and output,
// then the cases that need files, the log or a large text.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "page_commands_fixture.h"

namespace {

using page_test::page_fixture;

// Expands template texts and compares the result byte by byte, with the request's status and
// skip_depth as further witnesses. Most cases are engine_case rows, run by one loop that opens a
// session, sets the row's variables and expands its text. The other tests cover what a row cannot
// hold: log lines, included files, a refusal in the middle of a page, a large text and a closing
// tag without its opener. skip_depth tells whether the evaluator still regards the text as
// disabled after the expansion.
struct engine_case {
    const char* what;
    const char* text;
    std::vector<std::pair<const char*, const char*>> variables;
    const char* output;
};

// The sel and check rows show how a false result removes an attribute. With lang "de", the output
// is cut back to the blank before selected, and the quote after the tag is dropped, which leaves
// <option value="en">. Without a blank there is nothing to cut back to, so x=" stays and only the
// following quote goes. An unterminated tag or loop is passed through as plain text, exactly once.
const engine_case engine_cases[] = {
    {"empty text", "", {}, ""},
    {"no brace", "plain <b>text</b>\r\n", {}, "plain <b>text</b>\r\n"},
    {"plain braces", "a{b}c {", {}, "a{b}c {"},
    {"lone loop end", "x {loop end} y", {}, "x {loop end} y"},
    {"bare tag", "x {ssi var user} y", {{"user", "alice"}}, "x alice y"},
    {"comment-wrapped tag", "x <!--  {ssi var user}  --> y", {{"user", "alice"}}, "x alice y"},
    {"--> after a bare tag", "x {ssi var user} --> y", {{"user", "alice"}}, "x alice y"},
    {"blanks after a bare tag stay", "x {ssi var user}   y", {{"user", "alice"}}, "x alice   y"},
    {"byte after {ssi skipped", "{ssiX var user}", {{"user", "alice"}}, "alice"},
    {"result 0 keeps the attribute", "<option value=\"en\" selected=\"{ssi sel lang en}\">", {{"lang", "en"}},
     "<option value=\"en\" selected=\"selected\">"},
    {"result 1 cuts attribute and quote", "<option value=\"en\" selected=\"{ssi sel lang en}\">", {{"lang", "de"}},
     "<option value=\"en\">"},
    {"result 1 without a blank cuts nothing", "x=\"{ssi sel lang en}\"/", {{"lang", "de"}}, "x=\"/"},
    {"result 1 without a quote after", "<input checked={ssi check dnd true}>", {}, "<input>"},
    {"unterminated ssi written once", "abc {ssi var user", {{"user", "alice"}}, "abc {ssi var user"},
    {"unterminated lng written once", "abc {lng item", {}, "abc {lng item"},
    {"unterminated after a tag", "{ssi var user} {ssi var user", {{"user", "al"}}, "al {ssi var user"},
    {"missing loop end", "a {loop start rows} b", {}, "a {loop start rows} b"},
    {"loop block handed on", "a {loop start rows}<tr>{ssi var user}</tr>{loop end x} b", {{"user", "al"}}, "a  b"},
    {"empty ssi", "[{ssi}]", {}, "[]"},
    {"disabled block", "<!-- {ssi if a b} -->hidden {ssi var user}{lng zzitem}<!-- {ssi fi a b} -->shown",
     {{"user", "al"}}, "shown"},
    {"nested blocks", "{ssi if a x}{ssi if a y}in{ssi fi a y}mid{ssi fi a x}end", {{"a", "z"}}, "end"},
    {"inner block alone", "{ssi if a x}{ssi if a y}in{ssi fi a y}mid{ssi fi a x}end", {{"a", "x"}}, "midend"},
    {"enabled block", "{ssi if a x}{ssi ifn a y}in{ssi fin a y}{ssi fi a x}", {{"a", "x"}}, "in"},
};

class page_template : public page_fixture {};

TEST_F(page_template, table_of_texts_variables_and_output) {
    for (const engine_case& c : engine_cases) {
        // Comes before the variables, because set writes them into the session.
        with_session(0);
        for (const auto& v : c.variables) set(v.first, v.second);
        EXPECT_EQ(expand(c.text), c.output) << c.what;
        EXPECT_EQ(request.status, 200u) << c.what;
        // Zero means that each disabled block of the text was closed again, nested ones included.
        EXPECT_EQ(request.skip_depth, 0u) << c.what;
    }
}

TEST_F(page_template, dictionary_not_consulted_in_a_disabled_block) {
    expand("{ssi if a b}{lng zzunseenitem}{ssi fi a b}");
    for (const std::string& l : log.lines()) EXPECT_EQ(l.find("zzunseenitem"), std::string::npos) << l;
    // The counterpart that gives the check above its meaning: an item looked up outside a block
    // does leave its name in the log, so the silence before shows that no lookup took place.
    expand("{lng zzseenitem}");
    bool asked = false;
    for (const std::string& l : log.lines()) asked = asked || l.find("zzseenitem") != std::string::npos;
    EXPECT_TRUE(asked);
}

TEST_F(page_template, refusal_ends_every_enclosing_expansion) {
    with_session(2);
    // A session with user rights fails the admin check inside the included file. What was written
    // up to then, "a " and "in ", stays; the rest of the inner file and of the outer text is
    // dropped.
    write_file("inner.htm", "in {ssi permission admin} after");
    EXPECT_EQ(expand("a {ssi file inner.htm} b {ssi var x}"), "a in ");
    EXPECT_EQ(request.status, 403u);
    EXPECT_EQ(log.count("Unknown SSI command var"), 0);
}

TEST_F(page_template, self_including_file_stops_at_the_depth_bound) {
    write_file("self.htm", "[{ssi file self.htm}]");
    std::string out = expand("{ssi file self.htm}");
    // Each level writes '[' before the include and ']' after it. With a bound of 3 the result
    // would be "[[[]]]": the innermost include adds nothing to the page and leaves one log line
    // instead.
    std::string expected = std::string(max_include_depth, '[') + std::string(max_include_depth, ']');
    EXPECT_EQ(out, expected);
    int lines = 0;
    // A result of 0 from find means that the log line starts with this text; the comparison adds 1
    // for such a line.
    for (const std::string& l : log.lines()) lines += l.find("file: self.htm not included") == 0;
    EXPECT_EQ(lines, 1);
    // The bound is per nesting, not per page: the next page includes again.
    EXPECT_EQ(expand("{ssi file self.htm}"), expected);
}

TEST_F(page_template, two_megabyte_template_is_one_pass) {
    set("user", "al");
    std::string text;
    while (text.size() < 2 * 1024 * 1024) text += "<td>{ssi var user}</td><!-- {ssi if a b} -->x<!-- {ssi fi a b} -->\n";
    auto start = std::chrono::steady_clock::now();
    std::string out = expand(text);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    size_t rows = 0;
    // Stepping p past the start of a hit lets the next search find the following row instead of
    // the same one.
    for (size_t p = 0; (p = out.find("<td>al</td>\n", p)) != std::string::npos; p++) rows++;
    // One template line is 67 bytes long, so two megabytes hold about 31,300 of them, well above
    // this limit.
    EXPECT_GT(rows, 20000u);
    // The only x of the template stands in the disabled block, so one x in the output would mean
    // that a block leaked.
    EXPECT_EQ(out.find("x"), std::string::npos);
    // A generous bound that still catches quadratic work under the sanitizers.
    EXPECT_LT(ms, 20000);
}

TEST_F(page_template, stray_closer_keeps_the_rest_disabled) {
    // No block is open at this closer, yet nothing after it is written, and skip_depth stays
    // non-zero when the expansion ends.
    EXPECT_EQ(expand("a{ssi fi x y}b{ssi var user}c"), "a");
    EXPECT_NE(request.skip_depth, 0u);
}

}  // namespace
