// The provisioning template engine: cutting placeholders, the plain
// expander, the control keywords (conditions, loops, counters, nested
// parameters), the value variables and the limits that keep bad templates
// and table rows harmless.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/ip.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_template.h"
#include "provisioning/pnp_variables.h"

namespace {

// Makes results comparable with plain literals and readable in a failed check.
std::string S(const str& s) { return s.to_string(); }
class pnp_template : public ::testing::Test {
protected:
    // The two entries differ in their encoding alone, so one template can be run as plain text and
    // as XML. The second domain supplies rows that must not show up for accounts of the first.
    void SetUp() override {
        test_support::reset_tables();
        pnp_entry_map m;
        m[str("t.cfg")] = pnp_entry();
        pnp_entry x;
        x.encoding = "xml";
        m[str("t.xml")] = x;
        pnp_entries.set(m);
        home = add_domain("home.example");
        other = add_domain("other.example");
    }
    // The outbound proxy test sets this setting, so it is emptied again here for the tests that
    // follow.
    void TearDown() override {
        pnp_entries.set(pnp_entry_map());
        set_setting_raw(s_provision_domain_name, str());
        test_support::reset_tables();
    }
    static int add_domain(const char* name) {
        int d = domains.create_row(false);
        domains.set(d, str("name"), str(name), false, false);
        int a = domain_alias.create_row(false);
        domain_alias.set(a, str("name"), str(name), false, false);
        domain_alias.set(a, str("domain"), decimal(d), false, false);
        return d;
    }
    // The user's id column holds the number of the extension row, which is the link ext_set()
    // follows; the returned number is that of the user row.
    static int add_account(int domain, const char* name) {
        int e = extensions.create_row(false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), decimal(e), false, false);
        users.set(u, str("domain"), decimal(domain), false, false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), decimal(u), false, false);
        user_alias.set(a, str("domain"), decimal(domain), false, false);
        users.set(u, str("alias"), decimal(a), false, false);
        return u;
    }
    // Passwords, buddies and the like are columns of the extension, not of the user, so the
    // account number is first turned into the extension's through "id". Pass a number from
    // add_account() here, not an extension row.
    static void ext_set(int account, const char* column, const char* value) {
        extensions.set(users.get(account, str("id")).to_int(), str(column), str(value), false, false);
    }
    // Reuses the row of a known name, so a test can change a parameter by calling this twice
    // without ending up with two rows of one name.
    static void parm(const char* name, const char* value) {
        int r = pnp_parms.find(str("name"), str(name));
        if (r <= 0) r = pnp_parms.create_row(false);
        pnp_parms.set(r, str("name"), str(name), false, false);
        pnp_parms.set(r, str("value"), str(value), false, false);
    }
    // Runs the engine on a text directly, without a template on disk. The engine is told the
    // encoding separately from the file name, so it is worked out here to agree with the entries
    // made in SetUp().
    std::string run(const std::string& text, std::vector<int> accounts = {}, std::map<str, str> attributes = {},
                    const char* file = "t.cfg") {
        const char* enc = std::string(file) == "t.xml" ? "xml" : "";
        return S(expand_pnp_template(str::from(text), str(file), str(enc), accounts, attributes, 1));
    }
    test_support::scratch_dir dir;
    int home = 0, other = 0;
};

// A placeholder runs from the last "{" before the closing brace, so in "x{a{b}c}d" the name is "b"
// and "x{a" is ordinary leading text. White space around the inside is removed, but its letter
// case is kept.
TEST(pnp_template_cutting, placeholders_as_the_braces_give_them) {
    const struct {
        const char* text;
        bool found;
        const char* leading;
        const char* inside;
        const char* trailing;
    } cases[] = {
        {"a } b { c", false, "", "", ""},         // "}" before "{": literal
        {"x{a{b}c}d", true, "x{a", "b", "c}d"},    // the second "{" opens
        {"p{}q", true, "p", "", "q"},              // empty name
        {"only { here", false, "", "", ""},        // "{" alone
        {"{ \t LOOP-Start 2\r\n}", true, "", "LOOP-Start 2", ""},
        {"no braces", false, "", "", ""},
    };
    for (const auto& c : cases) {
        // Marked beforehand, so that the "LIT" check below can prove a failed search left the
        // three outputs alone.
        str leading("L"), inside("I"), trailing("T");
        bool found = next_template_token(str(c.text), leading, inside, trailing);
        EXPECT_EQ(found, c.found) << c.text;
        if (found) {
            EXPECT_EQ(S(leading), c.leading) << c.text;
            EXPECT_EQ(S(inside), c.inside) << c.text;
            EXPECT_EQ(S(trailing), c.trailing) << c.text;
        } else {
            EXPECT_EQ(S(leading) + S(inside) + S(trailing), "LIT") << "outputs untouched: " << c.text;
        }
    }
}

TEST(pnp_template_cutting, plain_expansion) {
    // Names from the template are trimmed and put in lower case before the lookup, so the keys are
    // lower case. The empty text is a valid key too, which is how "p{}q" becomes "pEq".
    std::map<str, str> v{{str("name"), str("N")}, {str(""), str("E")}, {str("two words"), str("W")}};
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"a } b { c", "a } b { c"},
        {"x{a{name}c}d", "x{aNc}d"},
        {"p{}q", "pEq"},
        {"{ NAME }{Two Words}{missing}", "NW"},
        {"{name", "{name"},
    };
    // An unknown name is replaced by nothing, while an unpaired brace stays as literal text.
    for (const auto& c : cases) EXPECT_EQ(S(expand_template(str(c.text), v)), c.out) << c.text;
}

TEST_F(pnp_template, unknown_file_and_template_without_placeholders) {
    // The name must belong to an entry: "nope" has none, so even a text without placeholders comes
    // back empty.
    EXPECT_EQ(S(expand_pnp_template(str("abc"), str("nope"), str(), {}, {}, 1)), "");
    EXPECT_EQ(run("plain } text {"), "plain } text {");
    // An empty name and an unknown one, with or without arguments, disappear without ending the
    // expansion.
    EXPECT_EQ(run("a{}b{ NoSuchName x }c"), "abc");
}

// The comparison is strict: 8 > 7 writes the body, 7 > 7 does not. A missing parameter counts as
// not greater and leaves one record in the log.
TEST_F(pnp_template, if_gt_and_the_switches) {
    parm("eight", "8");
    parm("seven", "7");
    test_support::marked_log log(true);
    EXPECT_EQ(run("a{if_gt eight 7}b{fi_gt}c"), "abc");
    EXPECT_EQ(run("a{if_gt seven 7}b{fi_gt}c"), "ac");
    EXPECT_EQ(run("a{if_gt missing 7}b{fi_gt}c"), "ac");
    EXPECT_EQ(log.count("PnP parameter missing not found"), 1);
    // Any closing keyword turns the switch on, whichever one turned it off.
    EXPECT_EQ(run("{if_gt seven 7}x{fi_parm}y"), "y");
    // if_parm looks at the attributes of the request, not at the parameter table that if_gt reads,
    // and compares the value with its letter case.
    EXPECT_EQ(run("{if_parm model m1}A{fi_parm}", {}, {{str("model"), str("m1")}}), "A");
    EXPECT_EQ(run("{if_parm model m1}A{fi_parm}", {}, {{str("model"), str("M1")}}), "");
    // With the switch off, text after the last placeholder is dropped too.
    EXPECT_EQ(run("{if_gt seven 7}tail"), "");
}

TEST_F(pnp_template, button_conditions_take_the_last_counting_row) {
    int a = add_account(home, "41");
    // The extension's "profile" column chooses the button list. Both the list's domain and the
    // buttons' profile number are set, so that the foreign list can differ in both.
    int profile = button_lists.create_row(false);
    button_lists.set(profile, str("domain"), decimal(home), false, false);
    ext_set(a, "profile", std::to_string(profile).c_str());
    int foreign = button_lists.create_row(false);
    button_lists.set(foreign, str("domain"), decimal(other), false, false);
    // Rows are created in call order, which is the order that decides between two buttons of the
    // same number.
    auto button = [](int p, const char* number, const char* type) {
        int r = buttons.create_row(false);
        buttons.set(r, str("profile"), decimal(p), false, false);
        buttons.set(r, str("number"), str(number), false, false);
        buttons.set(r, str("type"), str(type), false, false);
    };
    button(profile, "1", "blf");
    button(profile, "1", "speed");   // the last counting row decides
    button(foreign, "1", "line");    // another profile: does not count
    button(foreign, "2", "line");
    // Button 1 has a "blf" row and then a "speed" row, so "speed" stands. Button 2 exists in the
    // foreign list alone and counts as missing.
    EXPECT_EQ(S(get_account_button_type(a, str("1"))), "speed");
    EXPECT_EQ(S(get_account_button_type(a, str("2"))), "");
    // Mind the sense of the keyword: if_button writes its body when the button has a type and that
    // type is not the one named. The type here is "speed", so "blf" gives "A" and "speed" gives
    // nothing; a missing button gives nothing either.
    EXPECT_EQ(run("{if_button 1 blf}A{fi_button}", {a}), "A");
    EXPECT_EQ(run("{if_button 1 speed}A{fi_button}", {a}), "");
    EXPECT_EQ(run("{if_button 2 x}A{fi_button}", {a}), "");
    // ifn_button is the exact opposite: it writes when the type equals the one named, and also
    // when there is no such button.
    EXPECT_EQ(run("{ifn_button 1 speed}A{fin_button}", {a}), "A");
    EXPECT_EQ(run("{ifn_button 1 blf}A{fin_button}", {a}), "");
    EXPECT_EQ(run("{ifn_button 2 blf}A{fin_button}", {a}), "A");
    // Without an account these are unknown names.
    EXPECT_EQ(run("{if_button 2 x}A{fi_button}"), "A");
}

TEST_F(pnp_template, account_loops_count_and_bound) {
    // Accounts "50" to "56"; seven is more than the bounded loops below will use.
    std::vector<int> seven;
    for (int i = 0; i < 7; i++) seven.push_back(add_account(home, std::to_string(50 + i).c_str()));
    std::string ids;
    // FIRST sets the counter and does not skip accounts: pass 3 shows the first account, pass 4
    // the second and pass 5 the third.
    for (int i = 0; i < 3; i++) ids += "[" + std::to_string(3 + i) + ":" + std::to_string(seven[i]) + "]";
    // END is exclusive, so 3 to 6 gives three passes. After the loop {lc} holds the number of
    // passes, 3, and its argument is added: 3 + 10 = 13.
    EXPECT_EQ(run("{loop-start 3 6}[{lc}:{id}]{loop-end}{lc 10}", seven), ids + "13");
    EXPECT_EQ(run("{loop-start 2 4}{lc},{loop-end}", seven), "2,3,");
    // Defaults: FIRST 1, END 9999; each pass sees one account.
    EXPECT_EQ(run("{LOOP-START}{account} {loop-end}", {seven[0], seven[1]}), "50 51 ");
    // "LOOP-END" and "loop-end x" do not close: the body runs to the last
    // placeholder, and the text after it is written once, after the loop.
    EXPECT_EQ(run("{loop-start}a{LOOP-END}b{loop-end x}c", {seven[0], seven[1]}), "ababc");
    // The switch off: passes are counted, nothing is written.
    parm("zero", "0");
    // Text is suppressed inside the condition, yet the seven passes still run and are reported by
    // {lc} afterwards.
    EXPECT_EQ(run("{if_gt zero 0}{loop-start}x{loop-end}{fi_gt}{lc}", seven), "7");
    // Numbers that do not fit 32 bits saturate instead of wrapping.
    EXPECT_EQ(run("{loop-start 1 99999999999}.{loop-end}", {seven[0], seven[1]}), "..");
    // An END below FIRST makes no pass, and the counter then reads 0.
    EXPECT_EQ(run("{loop-start 1 -5}.{loop-end}{lc}", seven), "0");
    // A FIRST at the top of the 64-bit range is already past the default END of 9999.
    EXPECT_EQ(run("{loop-start 9223372036854775807}.{loop-end}", seven), "");
    // Outside a loop the counter stands at 1 here, so the sum is 99999999999 + 1.
    EXPECT_EQ(run("{lc 99999999999}"), "100000000000");
    // The same addition at the top of the 64-bit range stays there instead of turning negative.
    EXPECT_EQ(run("{lc 9223372036854775807}"), "9223372036854775807");
    // Without accounts a loop makes no pass.
    EXPECT_EQ(run("<{loop-start}x{loop-end}>"), "<>");
    // A loop without its end inside a parameter ends with the parameter.
    parm("open", "{loop-start}{lc}o");
    // The body reaches to the parameter's last placeholder, {lc}, so the passes write "1" and "2".
    // The "o" behind it follows once, and the outer text goes on with "|".
    EXPECT_EQ(run("{parameter open}|", {seven[0], seven[1]}), "12o|");
}

TEST_F(pnp_template, address_book_passes_own_rows_then_shared_ones) {
    int a = add_account(home, "41"), b = add_account(other, "42");
    // A user of 0 leaves the column empty, which makes the row a shared one of its domain;
    // otherwise it belongs to that account.
    auto row = [](int domain, int user, const char* first, const char* name) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), decimal(domain), false, false);
        adrbook.set(r, str("user"), user ? decimal(user) : str(), false, false);
        adrbook.set(r, str("first"), str(first), false, false);
        adrbook.set(r, str("name"), str(name), false, false);
        adrbook.set(r, str("speed"), str("*12"), false, false);
        adrbook.set(r, str("number"), str("100"), false, false);
        return r;
    };
    // The shared row is created before the account's own, so the expected order cannot come from
    // the order of the table.
    row(home, 0, "Shared", "");
    row(home, a, "Own", "One");
    row(other, b, "", "Bee");
    row(other, 0, "S2", "");
    // The counter runs on across accounts, from 1 to 4. First and last name are joined by a blank
    // that is left out when one is missing, and the "*" of the speed column "*12" is not written.
    EXPECT_EQ(run("{adrbook-start}{lc}={adrbook-name}/{adrbook-speed};{adrbook-end}", {a, b}),
              "1=Own One/12;2=Shared/12;3=Bee/12;4=S2/12;");
    // The bounds work as in account loops: counters 1 and 2 are used, 3 is not.
    EXPECT_EQ(run("{adrbook-start 1 3}{adrbook-first-name},{adrbook-end}", {a}), "Own,Shared,");
    // A loop of the other kind may stand inside a body.
    EXPECT_EQ(run("{loop-start}{adrbook-start}{adrbook-last-name}.{adrbook-end}|{loop-end}", {a, b}), "One..|Bee..|");
}

TEST_F(pnp_template, names_that_need_an_account_write_nothing_without_one) {
    // if_button counts as an unknown name here and does not turn the switch off; otherwise the
    // closing bracket would be missing.
    EXPECT_EQ(run("[{account}{domain}{password}{id}{buddy 1}{if_button 1 x}]"), "[]");
    // Unlike the account names, {mac} has a stand-by value: twelve zeros when the request carries
    // no address.
    EXPECT_EQ(run("[{mac}]"), "[000000000000]");
    EXPECT_EQ(run("[{mac}]", {}, {{str("mac"), str("0004F2ABCDEF")}}), "[0004F2ABCDEF]");
}

TEST_F(pnp_template, parameters_nest_to_a_bound) {
    parm("p1", "<{parameter p2}>");
    parm("p2", "{lc 5}");
    // The text of a parameter is expanded in turn: p1 inserts p2 between its brackets. The counter
    // starts from 0 inside p2, so {lc 5} gives 5.
    EXPECT_EQ(run("{parameter p1}"), "<5>");
    parm("self", "x{parameter self}");
    // The expansion stops silently at the bound: one "x" is written per level, and the next level
    // writes nothing.
    EXPECT_EQ(run("{parameter self}"), std::string(pnp_max_parameter_depth, 'x'));
    parm("ping", "a{parameter pong}");
    parm("pong", "b{parameter ping}");
    // The bound counts levels, not names, so two parameters calling each other share it. The eight
    // letters are written out, so this line has to change together with pnp_max_parameter_depth.
    EXPECT_EQ(run("{parameter ping}"), "abababab");
    test_support::marked_log log(true);
    EXPECT_EQ(run("{parameter none}!"), "!");
    EXPECT_EQ(log.count("PnP parameter none not found"), 1);
}

TEST_F(pnp_template, hostile_sizes_end_without_a_stall) {
    // About a million opening braces without a closing one: all of it is literal, and searching
    // again from each brace would take time growing with the square of the length.
    std::string braces(1 << 20, '{');
    EXPECT_EQ(run(braces), braces);
    // Half a million empty placeholders; copying the remaining text for each one would be just as
    // costly.
    std::string empties;
    for (int i = 0; i < (1 << 19); i++) empties += "{}";
    EXPECT_EQ(run(empties + "z"), "z");
    // Output past the bound: the whole result is empty, and it is logged.
    std::vector<int> many;
    for (int i = 0; i < 5; i++) many.push_back(add_account(home, std::to_string(70 + i).c_str()));
    // With one MiB per pass, the number of passes sets the output size directly.
    parm("big", std::string(1 << 20, 'b').c_str());
    test_support::marked_log log(true);
    // Five accounts give five MiB, which is over the bound. The result is dropped as a whole,
    // because a file cut off in the middle could be taken for a complete one.
    EXPECT_EQ(run("{loop-start}{parameter big}{loop-end}", many), "");
    EXPECT_EQ(log.count("PnP template output of t.cfg is too big"), 1);
    // END 5 leaves four passes, and four MiB still come through in full.
    EXPECT_EQ(run("{loop-start 1 5}{parameter big}{loop-end}", many).size(), 4u << 20);
}

TEST_F(pnp_template, account_and_domain_variables_escaped_for_xml_only) {
    int a = add_account(home, "41");
    // Holds the five characters that XML escapes, so the two runs below cover each replacement.
    ext_set(a, "password", "p<&>\"'");
    ext_set(a, "web_pass", "w&b<pass>");
    ext_set(a, "mb_pin", "1234");
    // {mwicallback} joins this prefix and the account's name: "*97" and "41" give "*9741".
    domains.set(home, str("mb_prefix"), str("*97"), false, false);
    domains.set(home, str("prov_pass"), str("pp"), false, false);
    const char* text = "{account}|{domain}|{id}|{password}|{sip-pass}|{web-pass}|{pin}|{admin-pass}|{mwicallback}|{webhash}";
    std::string id = std::to_string(a);
    EXPECT_EQ(run(text, {a}), "41|home.example|" + id + "|p<&>\"'|p<&>\"'|w&b<pass>|1234|pp|*9741|"
                                                         "1c27213b3c24bf5e58e522c8f70e29d8");
    // Passwords are escaped for the XML file, but the hash is the same in both runs, so it is
    // taken from the values as stored and not from their escaped form.
    EXPECT_EQ(run(text, {a}, {}, "t.xml"), "41|home.example|" + id +
                                               "|p&lt;&amp;&gt;&quot;&apos;|p&lt;&amp;&gt;&quot;&apos;|w&amp;b&lt;pass&gt;|"
                                               "1234|pp|*9741|1c27213b3c24bf5e58e522c8f70e29d8");
    // The phone's own query text is escaped in XML files too.
    std::map<str, str> attrs{{str("model"), str("</x>&\"'")}};
    EXPECT_EQ(run("{attribute model}", {}, attrs, "t.xml"), "&lt;/x&gt;&amp;&quot;&apos;");
    // An attribute the request did not bring writes nothing.
    EXPECT_EQ(run("{attribute model}{attribute none}", {}, attrs), "</x>&\"'");
}

TEST_F(pnp_template, buddies_and_presence) {
    int a = add_account(home, "41");
    // Two blanks between the numbers do not make an empty item, so buddy 2 is "43".
    ext_set(a, "buddies", "42  43");
    ext_set(a, "presence", "44");
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"{buddy 0}", ""},
        {"{buddy}", ""},
        {"{buddy 1}", "sip:42@home.example"},
        {"{buddy 2}", "sip:43@home.example"},
        {"{buddy 3}", ""},
        {"{presence 1}", "sip:44@home.example"},
        {"{presence 2}", ""},
        {"{buddy -1}", ""},
    };
    // Positions count from 1; zero, a negative number, no number or one past the end write
    // nothing. The domain of the account completes the address.
    for (const auto& c : cases) EXPECT_EQ(run(c.text, {a}), c.out) << c.text;
}

// Words a user or an administrator typed stay inside their attribute in an
// XML file, and are written as typed in any other file.
TEST_F(pnp_template, typed_words_escaped_in_xml_files) {
    int a = add_account(home, "41");
    // Contains no blank, so it remains a single buddy despite its odd characters.
    ext_set(a, "buddies", "4\"2<x/>&");
    ext_set(a, "presence", "o'k");
    domains.set(home, str("code_cfae"), str("*7<1"), false, false);
    const char* text = "<k v=\"{buddy 1}\" p=\"{presence 1}\" c=\"{starcode code_cfae}\"/>";
    // The quotes and angle brackets of the template itself stay as they are; just the inserted
    // values are escaped. The addition "@home.example" follows the escaped word.
    EXPECT_EQ(run(text, {a}, {}, "t.xml"),
              "<k v=\"sip:4&quot;2&lt;x/&gt;&amp;@home.example\" p=\"sip:o&apos;k@home.example\" c=\"*7&lt;1\"/>");
    EXPECT_EQ(run(text, {a}), "<k v=\"sip:4\"2<x/>&@home.example\" p=\"sip:o'k@home.example\" c=\"*7<1\"/>");
}

TEST_F(pnp_template, multicast_groups_counted_over_multicast_only) {
    int a = add_account(home, "41");
    // A group needs a second row in users, of type "hoots", which ties it to the domain through
    // its id and domain columns.
    auto group = [&](const char* mode, const char* members, const char* ip) {
        int h = hoots.create_row(false);
        hoots.set(h, str("mode"), str(mode), false, false);
        hoots.set(h, str("ext"), str(members), false, false);
        hoots.set(h, str("ip"), str(ip), false, false);
        int u = users.create_row(false);
        users.set(u, str("type"), str("hoots"), false, false);
        users.set(u, str("id"), decimal(h), false, false);
        users.set(u, str("domain"), decimal(home), false, false);
    };
    group("multicast", "", "239.0.0.1:5000");
    group("unicast", "", "10.0.0.1:1");
    group("multicast", "99", "239.0.0.2:6000");   // account 41 is not a member
    group("multicast", "41", "239.0.0.3:7000");
    // A missing index means 0. Groups the account does not belong to still use up an index, so
    // index 1 is empty rather than moving on to the next group.
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"{multicast-adr}", "239.0.0.1"},
        {"{multicast-port 0}", "5000"},
        {"{multicast-adrport 0}", "239.0.0.1:5000"},
        {"{multicast-adr 1}", ""},   // not in that group: empty, whatever later groups say
        {"{multicast-adr 2}", "239.0.0.3"},
        {"{multicast-adr 3}", ""},
        {"{multicast-size 0}", "20"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.text, {a}), c.out) << c.text;
}

TEST_F(pnp_template, enum_and_enum_button_defaults) {
    int a = add_account(home, "41");
    ext_set(a, "lines", "3");
    domains.set(home, str("dp"), str("us"), false, false);
    // The arguments are a source, a column, a default and then value=text pairs. Pairs are
    // decoded, so "%33=dec%20oded" reads as 3 = "dec oded", and source and column names may be in
    // any letter case. An unknown source such as "other" writes nothing, not even the default.
    const struct {
        const char* text;
        const char* out;
    } cases[] = {
        {"{enum extension lines a+b 3=three 4=four}", "three"},
        {"{enum extension lines a+b 1=one}", "a+b"},      // default undecoded
        {"{enum EXTENSION LINES d %33=dec%20oded}", "dec oded"},
        {"{enum domain dp x us=U}", "U"},
        {"{enum other lines x 3=three}", ""},
        {"{enum_button 1 a+b blf=x}", "a b"},             // default decoded
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.text, {a}), c.out) << c.text;
    // Without an account the default "d" is not written either.
    EXPECT_EQ(run("{enum extension lines d 3=three}"), "");
}

TEST_F(pnp_template, outbound_proxy_and_global_settings) {
    int a = add_account(home, "41");
    std::map<str, str> attrs{{str("ip"), parse_ip_address(str("127.0.0.1"))}};
    // The argument names a parameter that holds the transport; with no argument TLS is used.
    std::string proxy = run("{outbound-proxy}", {a}, attrs);
    // rfind() with position 0 can match at the start alone, so this checks the prefix.
    EXPECT_EQ(proxy.rfind("sip:", 0), 0u) << proxy;
    EXPECT_NE(proxy.find(";transport=tls"), std::string::npos) << proxy;
    // The value is taken in any letter case and written in lower case. "udp" adds no transport
    // part at all.
    parm("proxy", "TCP");
    EXPECT_NE(run("{outbound-proxy proxy}", {a}, attrs).find(";transport=tcp"), std::string::npos);
    parm("proxy", "udp");
    EXPECT_EQ(run("{outbound-proxy proxy}", {a}, attrs).find(";transport"), std::string::npos);
    // Comes last because it overrides the rest: the address is then the bare domain name, without
    // the transport that the parameter asks for.
    set_setting_raw(s_provision_domain_name, str("true"));
    EXPECT_EQ(run("{outbound-proxy proxy}", {a}, attrs), "sip:home.example");
    // The setting is found although its name is given in upper case; an unknown one writes
    // nothing. The 20 is the value in force without this test setting it.
    EXPECT_EQ(run("{global PACKET_SIZE}|{global no_such_setting}"), "20|");
}

// The encoding must be exactly "xml" in lower case. The "&" of an inserted "&lt;" must not be
// escaped again, or the phone would read "&lt;" instead of "<".
TEST_F(pnp_template, escape_for_encoding_only_for_xml) {
    EXPECT_EQ(S(escape_for_encoding(str("<a&'\">"), str("xml"))), "&lt;a&amp;&apos;&quot;&gt;");
    EXPECT_EQ(S(escape_for_encoding(str("<a&'\">"), str("XML"))), "<a&'\">");
    EXPECT_EQ(S(escape_for_encoding(str("<a&'\">"), str("text"))), "<a&'\">");
}

// Reads an optional sign and the digits that follow, and stops at the first other character, so
// "3x" is 3 and "x3" is 0. Too many digits give the nearest end of the 64-bit range, keeping the
// sign.
TEST(pnp_template_numbers, saturating_decimal) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0}, {"12", 12}, {"-5", -5}, {"+7", 7}, {"3x", 3}, {"x3", 0},
        {"99999999999", 99999999999LL}, {"99999999999999999999999", INT64_MAX}, {"-99999999999999999999999", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(template_number(str(c.text)), c.value) << c.text;
}

}  // namespace
