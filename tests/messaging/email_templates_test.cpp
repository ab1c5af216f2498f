// E-mail templates: every command of the template language, the lookup
// order of the template texts, the title that becomes the subject, and the
// newest call record of an account.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "config/settings.h"
#include "config/table.h"
#include "config/translation.h"
#include "core/text.h"
#include "sipserver/usage_stats.h"
#include "messaging/email_templates.h"
#include "messaging/mailbox_services.h"
#include "core/html_text.h"

namespace {

// Expands small templates and compares the exact result, then puts the files under webfiles
// through the same expansion. Several tests go through expand(), which hands the variable map on
// by reference, so a test can also read back what a command stored in it. Tables, settings and
// usage counters are globals that a test fills before the lookup that should find them, and files
// are written below the current directory. The later tests join the steps: composing subject and
// body, then running a table of file names and variables in two languages.
class email_templates : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        // The usage counters are globals, not members of the fixture, so numbers fed in by one
        // test could still be there in the next. The first test expects exactly 7, 0 and 12 from
        // them.
        registration_usage.clear();
        trunk_usages.clear();
    }
};

// The result of mkdir is ignored because the directory may exist from an earlier call. The path is
// used as given, so a caller can also write beside html. The stream is a temporary that is flushed
// and closed at the end of its statement, so the next statement of a test reads a complete file.
void write_file(const std::string& path, const std::string& body) {
    mkdir("html", 0700);
    std::ofstream(path, std::ios::binary) << body;
}

// An absent name and a name with an empty value are different inputs here: vars({}) leaves the
// name out, while {"e", ""} stores it and makes "{ssi start e}" true. A repeated name keeps its
// last value.
email_variables vars(std::initializer_list<std::pair<const char*, const char*>> list) {
    email_variables v;
    for (auto& p : list) v[str(p.first)] = str(p.second);
    return v;
}

// The map is not const because a c2d command with pictures changes its "images" entry. The fixed
// page name is the one under which dictionary items are looked up, and the log lines checked below
// contain it.
std::string expand(const std::string& text, email_variables& v) {
    return expand_email_template(str::from(text), v, str("email_test.htm")).to_string();
}

TEST_F(email_templates, every_command_of_the_language) {
    set_setting(s_app_footer, str("(c) Footer & Co"), false);
    set_setting(s_app_login_text, str("Login text"), false);
    set_setting(s_app_link, str("https://oem.example"), false);
    set_setting(s_app_help, str("Help!"), false);
    set_setting(s_c2d_root, str("https://pbx.example:8443"), false);
    int d = add_domain("example.org");
    int u = add_account(d, "41");
    // The quote and the tags in these two names come back percent-encoded in the address book
    // link, as Ann%22e and %3cb%3eSmith%3c%2fb%3e, so a dropped encoding step shows up in the
    // comparison.
    extensions.set(record_of(u), str("first_name"), str("Ann\"e"), false, false);
    extensions.set(record_of(u), str("display_name"), str("<b>Smith</b>"), false, false);
    std::string user = std::to_string(u);
    // The templates must print the first count of each call, 7 here and 12 below, not the 3 or the
    // 2. The cast precedes the multiplication so that the product is formed in 64 bits.
    update_named_usage(str("t1"), timestamp(uint64_t(time(nullptr)) * 1000), 7, 3);
    update_registration_usage(timestamp(uint64_t(time(nullptr)) * 1000), 12, 2);
    std::string block = "A{ssi start kind voicemail}B{ssi stop kind voicemail}C";
    // With a=1 and b=3 the inner block is closed and the result is "xzw". With a=0 the inner
    // condition b=2 would hold, yet nothing appears until the outer stop, giving "w": the inner
    // stop must not reopen the text.
    std::string nested = "{ssi start a 1}x{ssi start b 2}y{ssi stop b 2}z{ssi stop a 1}w";
    // The link cases need two encodings of one number. "+49 30&" followed by a quoted 1 becomes
    // %2b49+30%26%221%22 inside the address, but in the visible text only the ampersand changes,
    // to its numeric reference. Mixing up the two steps breaks either the link or the page.
    struct template_case {
        std::string text;
        email_variables v;
        std::string expected;
        // Expected value of the variable "images" after the expansion: the names of the pictures
        // the result refers to, separated by blanks. New names go behind what was there, so "logo"
        // becomes "logo pic1". The list holds the raw name even where the cid in the HTML is
        // percent-encoded.
        std::string images;
    } cases[] = {
        {"plain text, no braces\r\n", {}, "plain text, no braces\r\n", ""},
        {block, vars({{"kind", "voicemail"}}), "ABC", ""},
        {block, vars({{"kind", "Voicemail"}}), "AC", ""},
        {block, vars({}), "AC", ""},
        {nested, vars({{"a", "1"}, {"b", "2"}}), "xyzw", ""},
        {nested, vars({{"a", "1"}, {"b", "3"}}), "xzw", ""},
        {nested, vars({{"a", "0"}, {"b", "2"}}), "w", ""},
        // A missing value word means the empty value.
        {"{ssi start e}E{ssi stop e}.", vars({{"e", ""}}), "E.", ""},
        {"{ssi start e}E{ssi stop e}.", vars({{"e", "x"}}), ".", ""},
        // Commands are skipped inside a false block, text after it kept.
        {"{ssi start e}{ssi variable v}{lng x}{other}{ssi stop e}|{ssi variable v}", vars({{"e", "1"}, {"v", "V"}}),
         "|V", ""},
        {"[{ssi variable v}]", vars({{"v", "<b>&"}}), "[<b>&]", ""},
        {"[{ssi variable v}]", vars({}), "[]", ""},
        {"[{ssi htmvar v}]", vars({{"v", "<b>&\"x\r\n  y"}}), "[&#60;b&#62;&#38;\"x<br>\n&nbsp;&nbsp;y]", ""},
        {"[{ssi htmvar v}]", vars({}), "[]", ""},
        // enum: keys in any case, "=" for the empty value, URL-decoded text.
        {"{ssi enum t a=Alpha T=Tee+%26+co&x =Empty}", vars({{"t", "t"}}), "Tee & co\nx", ""},
        {"{ssi enum t a=Alpha t=tee =Empty}", vars({{"t", "A"}}), "Alpha", ""},
        {"{ssi enum t a=Alpha =Empty}", vars({{"t", ""}}), "Empty", ""},
        {"{ssi enum t a=Alpha b=Beta}", vars({{"t", "c"}}), "", ""},
        {"{ssi enum t a=Alpha}", vars({}), "", ""},
        // An empty word (two blanks) ends the choices.
        {"{ssi enum t a=Alpha  b=Beta}", vars({{"t", "b"}}), "", ""},
        {"{ssi enum t a=<b>}", vars({{"t", "a"}}), "<b>", ""},
        // c2d: "user" 0 or c2dcode give the escaped number only.
        {"{ssi c2d n pic1 pic2}", vars({{"n", "+1 <2>"}, {"user", "0"}}), "+1 &#60;2&#62;", ""},
        {"{ssi c2dcode n pic1 pic2}", vars({{"n", "+1 <2>"}, {"user", user.c_str()}}), "+1 &#60;2&#62;", ""},
        {"{ssi c2d n}", vars({{"n", "123"}}), "", ""},
        {"{ssi c2d n}", vars({{"user", user.c_str()}}), "", ""},
        {"{ssi c2d n}", vars({{"n", "+49 30&\"1\""}, {"user", user.c_str()}}),
         "<a href=\"https://pbx.example:8443/remote_call.htm?user=41%40example.org&amp;dest=%2b49+30%26%221%22\">"
         "+49 30&#38;\"1\"</a>",
         ""},
        {"{ssi c2d n pic1}", vars({{"n", "123"}, {"user", user.c_str()}, {"images", "logo"}}),
         "<a href=\"https://pbx.example:8443/remote_call.htm?user=41%40example.org&amp;dest=123\">"
         "<img src=\"cid:pic1\"></a>",
         "logo pic1"},
        {"{ssi c2d n pic1 pic2}", vars({{"n", "123"}, {"user", user.c_str()}}),
         "<a href=\"https://pbx.example:8443/remote_call.htm?user=41%40example.org&amp;dest=123\">"
         "<img src=\"cid:pic1\"></a>"
         "<a href=\"https://pbx.example:8443/usr_adrbook.htm?first=Ann%22e&amp;last=%3cb%3eSmith%3c%2fb%3e&amp;"
         "number=41&amp;speed=&amp;cmc=&amp;addadrbook=Create\"><img src=\"cid:pic2\"></a>",
         "pic1 pic2"},
        {"{ssi c2d n \"><x}", vars({{"n", "1"}, {"user", user.c_str()}}),
         "<a href=\"https://pbx.example:8443/remote_call.htm?user=41%40example.org&amp;dest=1\">"
         "<img src=\"cid:%22%3e%3cx\"></a>",
         "\"><x"},
        {"{ssi oem copyright}|{ssi oem login}|{ssi oem web}|{ssi oem help}|{ssi oem other}", {},
         "(c) Footer & Co|Login text|https://oem.example|Help!|", ""},
        {"{ssi max_calls t1}/{ssi max_calls nothing}/{ssi max_registrations}", {}, "7/0/12", ""},
        // Unknown commands give nothing; other brace pairs are copied.
        {"a{ssi unknown x}b{SSI variable v}c", vars({{"v", "V"}}), "abVc", ""},
        {"{b} {x ssi variable v} { ssi variable v}{}", vars({{"v", "V"}}),
         "{b} {x ssi variable v} { ssi variable v}{}", ""},
        {"a } b {ssi variable v", vars({{"v", "V"}}), "a } b {ssi variable v", ""},
        {"x{ssi variable v}{ rest", vars({{"v", "V"}}), "xV{ rest", ""},
        {"{ssi Variable v}{ssi variable v}", vars({{"v", "V"}}), "V", ""},
    };
    // The reference is not const because expand() may change the map of the case. The check of the
    // pictures therefore has to follow the expansion.
    for (template_case& c : cases) {
        EXPECT_EQ(expand(c.text, c.v), c.expected) << c.text;
        // Looking the name up with find instead of the index operator adds no entry, and an absent
        // list counts the same as an empty one.
        auto images = c.v.find(std::string_view("images"));
        EXPECT_EQ(images == c.v.end() ? std::string() : images->second.to_string(), c.images) << c.text;
    }
}

// "htmvar" writes exactly what html_escape makes of the value.
TEST_F(email_templates, htmvar_is_html_escape) {
    // The values vary line ends and blanks, because there the result depends on the neighbouring
    // characters: lone CR, CR CR LF, LF CR, and blanks after a line end. The test ties the two
    // functions together without fixing the output itself; a literal result stands in the table of
    // the test above.
    for (const char* value : {"", " a  b", "a\r\nb", "x\r\r\n  y", "<&>\"'", "\n\n ", "tail\r", "  \t<b>\n  c",
                              "a\n\nb", "a\n\rb", "a\r\rb", "a\n \nb", "\r\n\r\n"}) {
        email_variables v = vars({{"v", value}});
        EXPECT_EQ(expand("{ssi htmvar v}", v), html_escape(str(value)).to_string()) << value;
    }
}

TEST_F(email_templates, translations_use_the_page_and_english_without_lang) {
    test_support::marked_log log(true);
    // Three spellings of the same request: blanks around the item, the command in capitals, and
    // "li" as an ssi command. None of them names a page, so the page passed to the expansion has
    // to supply it.
    const char* text = "{lng  mail_item_one }|{LNG mail_item_one}|{ssi li mail_item_two}";
    email_variables none;
    std::string en = expand(text, none);
    // The expected texts are fetched from translate() itself, so the test does not depend on what
    // a missing item yields.
    str one = translate(str("email_test.htm"), str("mail_item_one"), str("en"));
    str two = translate(str("email_test.htm"), str("mail_item_two"), str("en"));
    EXPECT_EQ(en, one.to_string() + "|" + one.to_string() + "|" + two.to_string());
    // A lower bound rather than an exact count: the template asks for this item twice, and the
    // direct call to translate() above asks for it again.
    EXPECT_GE(log.count("Dictionary: Item email_test.htm mail_item_one en not found"), 1);
    EXPECT_GE(log.count("Dictionary: Item email_test.htm mail_item_two en not found"), 1);
    email_variables german = vars({{"lang", "de"}});
    // The text is dropped because the language shows in the log lines. Each item is requested once
    // here, which is why the counts below can be exact.
    expand("{lng mail_item_three}{ssi li mail_item_four}", german);
    EXPECT_EQ(log.count("Dictionary: Item email_test.htm mail_item_three de not found"), 1);
    EXPECT_EQ(log.count("Dictionary: Item email_test.htm mail_item_four de not found"), 1);
}

TEST_F(email_templates, file_command_inserts_the_stored_text_unexpanded) {
    // The first three bytes are the UTF-8 byte order mark. It must vanish from the inserted text,
    // since it would otherwise land in the middle of a mail. The braces after it must survive,
    // which shows that inserted text is not scanned for commands again.
    write_file("html/email_part.htm", "\xEF\xBB\xBFpart {ssi variable v}");
    email_variables v = vars({{"v", "V"}});
    EXPECT_EQ(expand("[{ssi file email_part.htm}][{ssi file ../pbx.xml}][{ssi file missing.htm}]", v),
              "[part {ssi variable v}][][]");
}

// One template that leaves a block open silences only its own rest: the
// next mail expands completely.
TEST_F(email_templates, unbalanced_template_does_not_silence_later_mails) {
    test_support::marked_log log(true);
    email_variables v = vars({{"v", "V"}});
    // The variable "missing" is absent, so the condition is false and the open depth rises to 1.
    // No stop brings it back, and the text after the command is lost up to the end of this
    // template.
    EXPECT_EQ(expand("a{ssi start missing x}b{ssi variable v}", v), "a");
    EXPECT_EQ(log.count("Email: template of page email_test.htm leaves 1 conditional blocks open"), 1);
    // A stop without a start has the same effect as an open block: the rest of this template stays
    // silent. The call after it must begin at depth 0 again, or its text would be lost too.
    EXPECT_EQ(expand("c{ssi stop other y}d{ssi variable v}", v), "c");
    EXPECT_EQ(expand("<title>T</title>{ssi variable v} done", v), "<title>T</title>V done");
    // The command on its own keeps the depth it is given.
    int depth = 0;
    // The depth is passed by reference and carries the state from one call to the next: 0 becomes
    // 1 here, "variable v" yields nothing while it is 1, and the matching stop brings it back to
    // 0, after which the same command prints "V".
    EXPECT_EQ(email_template_command(str("start k v"), v, str(), str("en"), depth).to_string(), "");
    EXPECT_EQ(depth, 1);
    EXPECT_EQ(email_template_command(str("variable v"), v, str(), str("en"), depth).to_string(), "");
    EXPECT_EQ(email_template_command(str("stop k v"), v, str(), str("en"), depth).to_string(), "");
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(email_template_command(str("variable v"), v, str(), str("en"), depth).to_string(), "V");
}

TEST_F(email_templates, lookup_order_domain_system_override_directory) {
    int d = add_domain("example.org");
    int other = add_domain("other.example");
    // Builds one stored text. An empty domain together with an empty user makes it the system's
    // text, a domain number with an empty user that domain's text.
    auto add_row = [](const char* domain, const char* user, const char* content) {
        int r = webpages.create_row(false);
        webpages.set(r, str("name"), str("email_x.htm"), false, false);
        webpages.set(r, str("domain"), str(domain), false, false);
        webpages.set(r, str("user"), str(user), false, false);
        webpages.set(r, str("content"), str(content), false, false);
        return r;
    };
    // With nothing stored anywhere the lookup yields an empty text. From here on the sources are
    // added from the weakest to the strongest, and each new one has to win over those before it.
    EXPECT_EQ(get_email_template(str("email_x.htm"), d).to_string(), "");
    write_file("html/email_x.htm", "\xEF\xBB\xBFoverride");
    EXPECT_EQ(get_email_template(str("email_x.htm"), d).to_string(), "override");
    add_row("", "", "\xEF\xBB\xBFsystem");
    // This row has the right domain but also a user. It is added before the domain's own row, so
    // the next check shows that it is not taken for the domain's text. The temporary behind
    // c_str() lives until the call has returned.
    add_row(dec(d).to_string().c_str(), "7", "a user's copy");
    EXPECT_EQ(get_email_template(str("email_x.htm"), d).to_string(), "system");
    // The literal is split because "d" is a hexadecimal digit: written in one piece, it would be
    // read as part of the last escape sequence. The mark itself must be dropped from texts held in
    // the table just as from files.
    add_row(dec(d).to_string().c_str(), "", "\xEF\xBB\xBF" "domain");
    EXPECT_EQ(get_email_template(str("email_x.htm"), d).to_string(), "domain");
    EXPECT_EQ(get_email_template(str("email_x.htm"), other).to_string(), "system");
    // Domain number 0 matches no domain row and gets the system's text.
    EXPECT_EQ(get_email_template(str("email_x.htm"), 0).to_string(), "system");
    // Names that would leave the override directory are not read there.
    write_file("secret.htm", "<title>secret</title>");
    // The file was written one level above html just before, so the empty result comes from the
    // name being refused and not from the file being absent.
    EXPECT_EQ(get_email_template(str("../secret.htm"), d).to_string(), "");
    EXPECT_EQ(get_email_template(str("/etc/passwd"), d).to_string(), "");
}

// The title text is taken as it stands, with its blanks, inner tags and character references. The
// case without a start tag fixes a detail: seven characters, the length of the tag, are skipped
// all the same, so "0123456789" yields "789", and six characters before the end tag yield nothing.
TEST_F(email_templates, title_is_the_last_start_tag_before_the_first_end_tag) {
    struct title_case {
        std::string html;
        std::string title;
    } cases[] = {
        {"<html><head><title>Voicemail from 41</title></head>", "Voicemail from 41"},
        {"<TITLE>Upper</Title>", "Upper"},
        {"<title>a<title> b &amp; c </title><title>later</title>", " b &amp; c "},
        {"<title><b>x</b></title>", "<b>x</b>"},
        {"0123456789</title>", "789"},
        {"<html></title>", ""},
        {"<title></title>", ""},
        {"<title>no end", ""},
        {"", ""},
    };
    for (const title_case& c : cases) {
        // A new log for each case, so that the count of 0 or 1 below belongs to this document
        // alone.
        test_support::marked_log log(true);
        EXPECT_EQ(get_html_title(str::from(c.html)).to_string(), c.title) << c.html;
        // The complaint depends on the result being empty, not on the tags: a document with both
        // tags and nothing between them is reported as well.
        EXPECT_EQ(log.count("Could not find title tag in html document"), c.title.empty() ? 1 : 0) << c.html;
    }
}

TEST_F(email_templates, url_base_of_links) {
    EXPECT_EQ(url_base(str("https://pbx.example:8443/remote_call.htm?x=1")).to_string(), "https://pbx.example:8443");
    // A search from the back limited to position 0 tests whether the text starts this way. What
    // may follow the host when no port is given is left open.
    EXPECT_EQ(url_base(str("http://pbx.example/a/b")).to_string().rfind("http://pbx.example", 0), 0u);
    EXPECT_EQ(url_base(str("remote_call.htm?user=a")).to_string(), "");
}

TEST_F(email_templates, newest_call_record_of_an_account) {
    EXPECT_EQ(find_last_cdre_row(41), 0);
    // Stores a row that has just the account set. Rows added later are expected to count as newer.
    auto add = [](const char* u) {
        int r = cdre.create_row(false);
        cdre.set(r, str("u"), str(u), false, false);
        return r;
    };
    int first = add("41");
    add("42");
    int newest = add("41");
    // This row is newer than the one expected and its account begins with the same digits, so a
    // comparison by prefix would pick it by mistake.
    add("410");
    EXPECT_EQ(find_last_cdre_row(41), newest);
    // A row that gets the account later is still found by its id order.
    cdre.set(first, str("u"), str("43"), false, false);
    // The older row is now the one written last with this account. The newest row must still win,
    // so the order of writes does not decide.
    cdre.set(first, str("u"), str("41"), false, false);
    EXPECT_EQ(find_last_cdre_row(41), newest);
    EXPECT_EQ(find_last_cdre_row(44), 0);
    EXPECT_EQ(find_last_cdre_row(0), 0);
}

// The recipe: title as subject, character references, Base64 in lines of
// 72 characters with no line end after the last.
TEST_F(email_templates, composed_body_is_base64_of_character_references) {
    // 37 bytes once expanded and referenced, then 63 more: a page of 100.
    write_file("html/email_compose.htm", "<title>Gr\xC3\xBC\xC3\x9F {ssi htmvar who}</title>" + std::string(63, 'x'));
    email_variables v = vars({{"who", "A&B"}});
    str subject, body;
    compose_template_email(str("email_compose.htm"), 0, v, subject, body);
    // The subject keeps its letters in UTF-8, while the same letters in the body become numeric
    // references. The reference for the ampersand appears in both because htmvar wrote it during
    // the expansion, before the title was taken.
    EXPECT_EQ(subject.to_string(), "Gr\xC3\xBC\xC3\x9F A&#38;B");
    std::string b = body.to_string();
    EXPECT_EQ(base64_decode(body).to_string(), "<title>Gr&#252;&#223; A&#38;B</title>" + std::string(63, 'x'));
    // 100 bytes make 34 groups of four characters, 136 in all: a line of 72, two characters of
    // line end, and 64 more. The check ends the test on failure because a shorter text would make
    // substr throw.
    ASSERT_EQ(b.size(), 72u + 2u + 64u) << b;
    EXPECT_EQ(b.substr(72, 2), "\r\n");
    // 100 is 33 times 3 plus 1, and the single byte left over needs two padding characters.
    EXPECT_EQ(b.substr(b.size() - 2), "==");
}

}  // namespace

namespace {

// One shipped template and the values its sender fills.
struct shipped_mail {
    // File name below webfiles. It also serves as the dictionary page, and its ending decides
    // whether the HTML checks apply.
    const char* name;
    // The names that get a value before the expansion. A template that starts using another
    // variable fails until the name is entered here, which should happen together with the code
    // that fills it.
    std::vector<const char*> filled;
};

// A file that cannot be opened gives an empty string instead of an error, so callers have to check
// the size where that matters.
std::string read_source(const std::string& name) {
    std::ifstream in(std::string(TOLVARD_SOURCE_DIR) + "/webfiles/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names a template prints ({ssi htmvar X}, {ssi variable X}) and, with
// conditions, those it only tests ({ssi start X ...}).
std::set<std::string> names_used(const std::string& text, bool conditions = true) {
    std::set<std::string> out;
    // The search is literal: lower case and exactly one blank between the words. The trailing
    // blank in the command also keeps longer command names from matching.
    for (const char* command : {"{ssi htmvar ", "{ssi variable ", "{ssi start "}) {
        // The view is there to compare the characters; comparing the two pointers would not do
        // that.
        if (!conditions && std::string_view(command) == "{ssi start ") continue;
        for (size_t at = text.find(command); at != std::string::npos; at = text.find(command, at + 1)) {
            // The name ends at a blank or at the closing brace, so "{ssi start k v}" gives "k" and
            // "{ssi variable v}" gives "v".
            size_t from = at + strlen(command), to = text.find_first_of(" }", from);
            out.insert(text.substr(from, to - from));
        }
    }
    return out;
}

// tidy's complaints about one page; empty when it is clean.
std::string tidy_complaints(const std::string& html) {
    write_file("html/tidy_check.html", html);
    std::string out;
    // The tool writes its messages to the error stream, which the shell joins to the output read
    // here. The path is relative, so it has to match the directory used by write_file.
    FILE* p = popen("tidy -q -e html/tidy_check.html 2>&1", "r");
    if (!p) return "tidy did not run";
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // The status is known only after the output has been read to its end and the process has
    // finished.
    int rc = pclose(p);
    // 127 is what the shell returns for a command it cannot find. Statuses 1 and 2 are the tool's
    // own for warnings and errors; they are let through because its messages already tell the
    // caller.
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) == 127) return "tidy is not installed";
    return out;
}

}  // namespace

// Every e-mail and message template as shipped, expanded with the values its
// sender fills: nothing is left unfilled or unexpanded, every value shows,
// the HTML ones pass tidy, and the ones the dictionary holds come in German.
TEST_F(email_templates, shipped_templates_are_complete_messages) {
    mkdir("html", 0700);
    // The dictionary file has to be in place before it is loaded, or the German run would have no
    // texts to use.
    write_file("html/dict.txt", read_source("dict.txt"));
    load_dictionary();
    const std::vector<const char*> records{"date", "history", "total_calls", "total_duration"};
    const std::vector<shipped_mail> mails{
        {"email_voicemail.htm", {"from", "to", "duration", "time", "vmail_style", "vmail_option", "dest", "code_return",
                                 "code_dndd", "code_dnde", "code_vmd", "code_vme", "code_clrvm"}},
        {"email_missed.htm", {"from", "to", "dest", "start"}},
        {"email_welcome.htm", {"extension", "name", "domain", "password", "link", "help", "getting_start_link",
                               "pbx_uguide_link"}},
        {"email_mb_full.htm", {"extension", "name", "help", "num"}},
        {"email_black_call.htm", {"extension", "name", "help", "num"}},
        {"email_dom_black_call.htm", {"help", "num", "domain"}},
        {"email_extstatus.htm", {"name", "dnd", "cfr", "cfa", "cfb", "cfn", "mb_timeout", "cfn_timeout",
                                 "call_return", "call_redial", "registrations", "messages", "regtable"}},
        {"email_cdr.htm", records},
        {"email_usr_cdr.htm", records},
        {"email_ivr_cdr.htm", records},
        {"email_queue.htm", {"name", "date", "total_calls", "total_completed", "redirect_waiting", "redirect_ringing",
                             "hangup_waiting", "hangup_ringing", "user_interaction", "reason_soap", "total_ivr",
                             "avg_ivr", "total_ring", "avg_ring", "total_talk", "avg_talk", "total_hold", "avg_hold",
                             "calls", "agents"}},
        {"email_performance.htm", {"date", "uptime", "mem_usage", "version", "build_date", "cwd", "mac", "callstat",
                                   "packet_stat", "email_stat", "wavstat", "sessions_stat"}},
        {"email_confstat.htm", {"conference", "participants"}},
        {"email_conference.txt", {"name", "room", "number", "pin", "role"}},
        {"email_acd_connect.htm", {"from", "to", "cmc", "name"}},
        {"email_trace.htm", {"name", "date", "history"}},
        {"email_dom_status.htm", {"domain", "date", "accounts", "registrations", "calls", "trunks", "regtable"}},
        {"im_queue_status.txt", {"name", "date", "waiting", "longest", "agents", "available"}},
    };
    // The list values are table rows as their senders write them.
    const std::set<std::string> rows{"history", "regtable", "participants", "calls", "agents"};
    for (const shipped_mail& m : mails) {
        std::string text = read_source(m.name);
        // An absent file reads as empty text, and an empty text uses no names and leaves no
        // braces, so several checks below would pass for it. A failure here ends the whole test,
        // not just this template.
        ASSERT_GT(text.size(), 200u) << m.name << " is a stand-in";
        std::set<std::string> filled(m.filled.begin(), m.filled.end());
        for (const std::string& used : names_used(text))
            EXPECT_TRUE(filled.count(used)) << m.name << " uses " << used << ", which its sender does not fill";
        bool html = std::string(m.name).find(".htm") != std::string::npos;
        std::string english;
        test_support::marked_log log(true);
        // English has to come first: its result is kept and the German one is compared with it.
        for (const char* lang : {"en", "de"}) {
            email_variables v;
            for (const char* n : m.filled) {
                std::string value = std::string("value-of-") + n;
                // These values are inserted between the tags of a table, where plain text would
                // itself be a complaint of tidy.
                if (rows.count(n)) value = "<tr><td>" + value + "</td></tr>";
                v[str(n)] = str::from(value);
            }
            // Set after the loop because two of these names are in the list of the voicemail
            // template and must lose their marker text. They steer conditions, which need real
            // values to open a block.
            v[str("vmail_style")] = str("attach");
            v[str("vmail_option")] = str("keep");
            // With user 0 a c2d command prints the number without a link, as the first test shows,
            // so no account is needed here.
            v[str("user")] = str("0");
            v[str("lang")] = str(lang);
            std::string out = expand_email_template(str::from(text), v, str(m.name)).to_string();
            // A single brace counts as an unexpanded command, so a template must not contain one
            // for any other purpose, such as a style rule.
            EXPECT_EQ(out.find('{'), std::string::npos) << m.name << " " << lang << ":\n" << out;
            // Names used in conditions are left out, since a test of a value need not print it. A
            // printed name inside a block that stays closed does fail here.
            for (const std::string& used : names_used(text, false))
                EXPECT_NE(out.find("value-of-" + used), std::string::npos) << m.name << " lacks " << used;
            if (html) {
                EXPECT_EQ(tidy_complaints(out), "") << m.name << " " << lang << ":\n" << out;
                EXPECT_FALSE(get_html_title(str::from(out)).empty()) << m.name;
            }
            if (std::string(lang) == "en") english = out;
            // A template whose texts the dictionary holds reads differently in German.
            else if (text.find("{lng ") != std::string::npos)
                EXPECT_NE(out, english) << m.name;
        }
        // Every text the template asks for is in the dictionary in both languages.
        for (const std::string& line : log.lines())
            EXPECT_EQ(line.find("Dictionary: Item"), std::string::npos) << m.name << ": " << line;
    }
    // The German texts themselves.
    email_variables de = vars({{"lang", "de"}, {"from", "41"}, {"to", "50"}, {"cmc", "7"}, {"name", "Support"}});
    std::string connect = expand_email_template(str::from(read_source("email_acd_connect.htm")), de,
                                                str("email_acd_connect.htm"))
                              .to_string();
    // "Support" and "41" come from the variables, the word between them from the German
    // dictionary. A new wording there needs a change here too.
    EXPECT_NE(connect.find("<title>Support: Anrufer 41</title>"), std::string::npos) << connect;
    EXPECT_NE(connect.find("Agentengruppe"), std::string::npos) << connect;
    EXPECT_NE(connect.find("lang=\"de\""), std::string::npos) << connect;
}
