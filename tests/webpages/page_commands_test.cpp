// The evaluator's frame, the condition commands, the page-variable commands
// and the value commands.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "page_commands_fixture.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"
#include "webpages/translation.h"

namespace {

using page_test::page_fixture;
using page_test::t;

class page_commands : public page_fixture {};

// One template, the language it is expanded with and the whole resulting body. A null lang leaves
// both lang and langsel unset.
struct condition_case {
    const char* text;
    const char* lang;   // page variable lang, nullptr: missing
    const char* output;
};

// The eight condition commands, nested and inside disabled blocks.
const condition_case condition_cases[] = {
    {"{ssi if lang de}A{ssi fi lang de}B", "de", "AB"},
    {"{ssi if lang de}A{ssi fi lang de}B", "en", "B"},
    {"{ssi if lang en}A{ssi fi lang en}B", nullptr, "B"},
    {"{ssi ifn lang en}A{ssi fin lang en}B", nullptr, "AB"},
    {"{ssi ifn lang de}A{ssi fin lang de}B", "de", "B"},
    {"{ssi lang_on de}A{ssi lang_off de}B", "de", "AB"},
    {"{ssi lang_on de}A{ssi lang_off de}B", "en", "B"},
    {"{ssi start_enabled root}A{ssi end_enabled root}B", "en", "AB"},
    {"{ssi start_enabled windows}A{ssi end_enabled windows}B", "en", "B"},
    // A false condition met inside a disabled block still counts.
    {"{ssi if lang x}{ssi if lang y}A{ssi fi lang y}C{ssi fi lang x}B", "en", "B"},
    {"{ssi lang_on fr}{ssi start_enabled windows}A{ssi end_enabled windows}{ssi lang_off fr}B", "en", "B"},
    {"{ssi if lang en}{ssi ifn lang en}A{ssi fin lang en}C{ssi fi lang en}B", "en", "CB"},
    {"{ssi if lang x}{ssi start_enabled root}A{ssi end_enabled root}{ssi fi lang x}B", "en", "B"},
};

TEST_F(page_commands, conditions_nest) {
    for (const condition_case& c : condition_cases) {
        // A new session for each case removes the variables of the case before; otherwise a null
        // lang would find the old value instead of a missing variable.
        with_session(0);
        // lang is a page variable like any other; the session's language
        // (lang_on, lang_off) is the one chosen at login.
        if (c.lang) {
            set("lang", c.lang);
            set("langsel", c.lang);
        }
        EXPECT_EQ(expand(c.text), c.output) << c.text;
        // Every block in the table is closed, so the depth must be back at zero. expand() resets
        // it before each case, which ties a failure to the case that caused it.
        EXPECT_EQ(request.skip_depth, 0u) << c.text;
    }
}

TEST_F(page_commands, without_a_session) {
    without_session();
    // if does nothing without a session: the text up to fi is written.
    EXPECT_EQ(expand("{ssi if user bob}A{ssi fi user bob}B{ssi var user}"), "AB");
    // Repeats of one line fold into the first.
    EXPECT_GE(log.count("Need a session"), 1);
    EXPECT_EQ(page_test::logged_level("Need a session"), 0);
    // start_enabled and lang_on still work.
    EXPECT_EQ(expand("{ssi start_enabled windows}A{ssi end_enabled windows}B"), "B");
    // Without a session there is no chosen language that could equal de, so the block is skipped
    // instead of being written as with if.
    EXPECT_EQ(expand("{ssi lang_on de}A{ssi lang_off de}B"), "B");
    // Inside a disabled block nothing is logged.
    int before = log.count("Need a session");
    EXPECT_EQ(expand("{ssi start_enabled windows}{ssi var user}{ssi end_enabled windows}"), "");
    EXPECT_EQ(log.count("Need a session"), before);
}

TEST_F(page_commands, disabled_block_runs_no_command) {
    write_file("x.htm", "X");
    // The variable a is missing and so differs from b, which disables the block. Each command
    // inside would leave its own trace if it ran: a new variable, the text X or a log record.
    EXPECT_EQ(expand("{ssi if a b}{ssi var user}{ssi file x.htm}{ssi nosuch}{ssi fi a b}"), "");
    // Reading a variable with var creates it, so its absence proves that the command did not run.
    EXPECT_FALSE(session().has_variable(str("user")));
    EXPECT_EQ(log.count("Unknown SSI command nosuch"), 0);
}

TEST_F(page_commands, unknown_command_is_logged) {
    std::string out;
    // An unknown command is no error for the caller: it returns 0 and writes nothing, and just the
    // log record at level 1 tells of it.
    EXPECT_EQ(run("nosuch a b", &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.count("Unknown SSI command nosuch"), 1);
    EXPECT_EQ(page_test::logged_level("Unknown SSI command nosuch"), 1);
    // A built list command is not.
    run("list_domains");
    EXPECT_EQ(log.count("Unknown SSI command list_domains"), 0);
}

TEST_F(page_commands, page_variable_commands) {
    set("v", "<a href=\"x\">'&'</a>");
    std::string out;
    run("var v", &out);
    // var writes the value unchanged, markup included.
    EXPECT_EQ(out, "<a href=\"x\">'&'</a>");
    run("varh v", &out);
    // varh is meant for text between tags, so both kinds of quote stay as they are.
    EXPECT_EQ(out, "&#60;a href=\"x\"&#62;'&#38;'&#60;/a&#62;");
    run("varv v", &out);
    // varv is meant for attribute values and replaces the quotes too, as &#34; and &#39;.
    EXPECT_EQ(out, "&#60;a href=&#34;x&#34;&#62;&#39;&#38;&#39;&#60;/a&#62;");
    run("varx v", &out);
    // varx replaces the same five characters as varv but writes the named XML entities.
    EXPECT_EQ(out, "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
    // Reading creates the variable.
    run("var created", &out);
    EXPECT_TRUE(session().has_variable(str("created")));
}

// A value goes out as it is only when its escaping would leave it so: each
// byte that varh or varv replaces, alone in a value, takes the escaped form,
// and the bytes only the other one replaces pass varh or varv unchanged.
TEST_F(page_commands, each_escaped_byte_is_escaped_and_no_other) {
    std::string out;
    for (const char* special : {"<", ">", "&", "\r", "\n", " lead"}) {
        str value = str("a") + str(special) + str("b");
        // A blank matters to varh only at the start of a value, so here it cannot be wrapped in a
        // and b like the others; "a b" below must pass unchanged.
        if (std::string(special) == " lead") value = str(" lead");
        session().set_variable(str("v"), value);
        run("varh v", &out);
        EXPECT_EQ(out, t(html_escape(value))) << special;
        // Guards the check above: if the escaping left the value alone, an unescaped output would
        // also satisfy it.
        EXPECT_NE(out, t(value)) << special;
    }
    for (const char* special : {"<", ">", "&", "\"", "'"}) {
        str value = str("a") + str(special) + str("b");
        session().set_variable(str("v"), value);
        run("varv v", &out);
        EXPECT_EQ(out, t(html_attribute_escape(value))) << special;
        EXPECT_NE(out, t(value)) << special;
    }
    // The quotes and an inner blank are not replaced by varh. The last value is a two-byte UTF-8
    // character, whose bytes must pass untouched.
    for (const char* plain : {"a\"b", "a'b", "a b", "\xc3\xa4"}) {
        session().set_variable(str("v"), str(plain));
        run("varh v", &out);
        EXPECT_EQ(out, plain);
    }
    // The counterpart for varv: line ends and a leading blank, which varh escapes, go out
    // unchanged.
    for (const char* plain : {"a\rb", "a\nb", " lead", "\xc3\xa4"}) {
        session().set_variable(str("v"), str(plain));
        run("varv v", &out);
        EXPECT_EQ(out, plain);
    }
    // Each of them makes a missing variable, empty, as var does.
    for (const char* command : {"varh made_h", "varv made_v", "varx made_x"}) {
        run(command, &out);
        EXPECT_EQ(out, "");
        // word counts from zero, so word 1 of "varh made_h" is the variable name made_h.
        EXPECT_TRUE(session().has_variable(str(command).word(1, ' '))) << command;
    }
}

TEST_F(page_commands, arg_is_attribute_escaped) {
    // arg reads from the filters of the session, not from its page variables. The value starts
    // with a quote and a bracket that would end an attribute and its tag if written as they are.
    session().filters[str("q")] = str("\"><script>x</script>");
    std::string out;
    run("arg q", &out);
    EXPECT_EQ(out, "&#34;&#62;&#60;script&#62;x&#60;/script&#62;");
    run("arg missing", &out);
    EXPECT_EQ(out, "");
    // Looking up a missing name leaves an entry in filters, just as var creates a missing
    // variable.
    EXPECT_TRUE(session().filters.count(str("missing")));
}

TEST_F(page_commands, check_checkn_sel) {
    std::string out;
    // The result tells whether the word was written: 0 with "checked" in the body, 1 with an empty
    // body. dnd is still missing here, so it does not equal true.
    EXPECT_EQ(run("check dnd true", &out), 1);
    EXPECT_EQ(out, "");
    // checkn is the reverse of check, and a missing variable counts as different, so the word is
    // written.
    EXPECT_EQ(run("checkn dnd true", &out), 0);
    EXPECT_EQ(out, "checked");
    set("dnd", "true");
    EXPECT_EQ(run("check dnd true", &out), 0);
    EXPECT_EQ(out, "checked");
    EXPECT_EQ(run("checkn dnd true", &out), 1);
    run("var lang");   // creates an empty lang
    // lang now exists but is empty, and an empty value does not match en either.
    EXPECT_EQ(run("sel lang en", &out), 1);
    set("lang", "en");
    EXPECT_EQ(run("sel lang en", &out), 0);
    EXPECT_EQ(out, "selected");
}

TEST_F(page_commands, value_commands) {
    std::string out;
    set_setting_raw(s_web_width, str("1000"));
    // The argument is subtracted from the setting: 1000 - 200 = 800. Without an argument the
    // setting goes out whole, as the next run shows.
    run("web_width 200", &out);
    EXPECT_EQ(out, "800");
    run("web_width", &out);
    EXPECT_EQ(out, "1000");
    // Remembers the length of the log, because oem should write nothing and also log nothing,
    // unlike an unknown command, which leaves a record.
    size_t lines = log.lines().size();
    run("oem other", &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(log.lines().size(), lines);
    set_setting_raw(s_app_product, str("PBX"));
    run("product", &out);
    EXPECT_EQ(out, "PBX");
    set("scheme", "https://");
    set("host", "pbx.example.com");
    set("filename", "reg_status.htm");
    run("link", &out);
    // The address is put together from scheme, host, a slash and filename, followed by
    // ?auth=basic.
    EXPECT_EQ(out, "https://pbx.example.com/reg_status.htm?auth=basic");
    // xml-link takes the page from its first word instead of filename and appends the second word,
    // whose ampersand becomes &amp; for use inside XML.
    run("xml-link dom.xml &a=1", &out);
    EXPECT_EQ(out, "https://pbx.example.com/dom.xml?auth=basic&amp;a=1");
    // file without a name includes nothing.
    run("file", &out);
    EXPECT_EQ(out, "");
}

TEST_F(page_commands, button) {
    set_translation(str("button"), str("save_item"), str("en"), str("Save"));
    set("langsel", "en");
    // The expected label is looked up the same way as the command's, so the comparison follows the
    // dictionary.
    std::string label = t(translate(str("button"), str("save_item"), str("en")));
    std::string out;
    // The words are the text item, the name, which also serves as id, the tab index and the script
    // call.
    run("button save_item save 3 check()", &out);
    EXPECT_EQ(out, "<input type=\"submit\" class=\"cSubmit\" value=\"" + label +
                       "\" name=\"save\" id=\"save\" tabindex=\"3\" onclick=\"return check();\" />");
    // A function name without parentheses gives the same onclick as check(): the parentheses are
    // added when they are missing.
    run("button save_item save 3 check", &out);
    EXPECT_NE(out.find("onclick=\"return check();\""), std::string::npos);
    run("button save_item save", &out);
    // Left-out words drop their attributes altogether instead of leaving them empty.
    EXPECT_EQ(out, "<input type=\"submit\" class=\"cSubmit\" value=\"" + label + "\" name=\"save\" id=\"save\" />");
}

class userphoto : public page_fixture {
protected:
    // Creates the least an account needs here, an extensions row with the picture and a users row
    // pointing to it. Returns the users row number for the page variable id.
    int account_with_picture(const char* picture) {
        int e = extensions.create_row(false);
        extensions.set(e, str("picture"), str(picture), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), str::format("%d", e), false, false);
        return u;
    }
};

TEST_F(userphoto, marker_host_escaping_and_scheme) {
    struct {
        const char* picture;
        const char* output;
    } cases[] = {
        {"{x-pre-http}/pics/a.jpg", "<img src=\"pbx.example.com:8080/pics/a.jpg\">"},
        {"https://cdn.example.com/a.jpg", "<img src=\"https://cdn.example.com/a.jpg\">"},
        {"pics/a\".jpg", "<img src=\"pics/a&#34;.jpg\">"},
        {"javascript:alert(1)", ""},
        {"JaVaScRiPt:alert(1)//x", ""},
        {"", ""},
    };
    set("host", "pbx.example.com:8080");
    // Each round adds a new account and points id to it. The marker {x-pre-http} is replaced by
    // the host including its port, other addresses stay apart from attribute escaping, and a
    // javascript: address in upper or lower case gives no image at all, like an empty picture.
    for (const auto& c : cases) {
        set("id", std::to_string(account_with_picture(c.picture)));
        std::string out;
        run("userphoto", &out);
        EXPECT_EQ(out, c.output) << c.picture;
    }
    set("id", "0");
    std::string out;
    // With id 0 there is no account to take a picture from, so nothing is written.
    run("userphoto", &out);
    EXPECT_EQ(out, "");
}

TEST_F(page_commands, xml_config_masks_secrets) {
    // The secrets are planted in both places the export draws on: two settings and a column of a
    // domain row. None of the three texts may appear in the output.
    set_setting_raw(s_email_pass, str("mailsecret"));
    set_setting_raw(s_pw_pass, str("0123456789abcdef"));
    int d = domains.create_row(false);
    domains.set(d, str("prov_pass"), str("provsecret"), false, false);
    std::string out;
    run("xml-config", &out);
    EXPECT_EQ(out.find("mailsecret"), std::string::npos);
    EXPECT_EQ(out.find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(out.find("provsecret"), std::string::npos);
    // The asterisks show that a secret was masked in place; missing texts alone would also fit an
    // export that left the entries out.
    EXPECT_NE(out.find("********"), std::string::npos);
    // Clears both settings so that the planted passwords do not stay set after this test.
    set_setting_raw(s_email_pass, str());
    set_setting_raw(s_pw_pass, str());
}

TEST(mask_secret_values, only_named_secret_values) {
    // The text between the end of the named tag and the next tag is replaced by eight asterisks,
    // whatever its length: the single x becomes ********. The setting a is not on the list and
    // keeps its y.
    EXPECT_EQ(mask_secret_values(str("<SetSetting name=\"email_pass\">x</SetSetting><SetSetting name=\"a\">y</SetSetting>"))
                  .to_string(),
              "<SetSetting name=\"email_pass\">********</SetSetting><SetSetting name=\"a\">y</SetSetting>");
    // An empty value stays empty, so the output still shows that no secret is set.
    EXPECT_EQ(mask_secret_values(str("<Column name=\"prov_pass\"></Column>")).to_string(),
              "<Column name=\"prov_pass\"></Column>");
    // Without a following tag the end of the value is unknown, and the text is returned unchanged.
    EXPECT_EQ(mask_secret_values(str("name=\"pw_pass\">unterminated")).to_string(), "name=\"pw_pass\">unterminated");
}

}  // namespace

namespace {

using page_test::page_fixture;

class page_value_commands : public page_fixture {};

TEST_F(page_value_commands, li_translates_for_the_page) {
    // The text is stored under test.htm, the page name run() passes on, since li looks up its item
    // for the page being expanded.
    set_translation(str("test.htm"), str("greeting"), str("en"), str("Hello"));
    std::string out;
    run("li greeting", &out);
    EXPECT_EQ(out, "Hello");
}

// An include inside an include sees the same session, and a page of
// another request expanded meanwhile on the same thread finds its own.
TEST_F(page_value_commands, nested_includes_keep_the_session) {
    set("user", "al");
    write_file("inner.htm", "[{ssi var user}{ssi file inner2.htm}]");
    write_file("inner2.htm", "({ssi var user})");
    // The brackets come from inner.htm and the parentheses from inner2.htm, so al has to be found
    // at both depths to give [al(al)].
    EXPECT_EQ(expand("{ssi file inner.htm}"), "[al(al)]");
    // This request gets no session. Its var must write nothing, leaving x, instead of picking up
    // al from the request expanded just before.
    http_request other(1, false);
    other.body = str();
    expand_page_template(other, str("{ssi var user}x"), str("other.htm"));
    EXPECT_EQ(other.body.to_string(), "x");
    // The one record comes from the second request; the nested includes found their session and
    // logged nothing.
    EXPECT_EQ(log.count("Need a session"), 1);
}

}  // namespace
