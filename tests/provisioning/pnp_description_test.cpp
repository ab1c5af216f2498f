// The plug-and-play description: file-name patterns, the entry that answers
// a name over a protocol, the reader with its parameters and reloads, MAC
// vendors, User-Agent expressions, and hostile descriptions.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"

namespace {

// As std::string a result compares by content with the plain literals of the case tables, and a
// failed check prints readable text.
std::string S(const str& s) { return s.to_string(); }

// The entries, address ranges and User-Agent patterns are process-wide, so clear() runs at both
// ends: a test neither sees what an earlier one left nor passes its own rows on.
class pnp_description : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    // Loading a description does not do this job: entries of earlier descriptions survive a load.
    // Without the explicit emptying, the counts checked below (6, 2 and 10000 entries) would
    // depend on which tests ran before.
    static void clear() {
        test_support::reset_tables();
        pnp_entries.set(pnp_entry_map());
        pnp_ua.clear();
        pnp_mac_ranges.clear();
    }
    // Being a member, it is constructed before SetUp() and destroyed after TearDown(), so the
    // table clearing at both ends runs while the directory exists.
    test_support::scratch_dir dir;   // the pnp_parms rows are written at once
    // Supplies the XML declaration and the root element, so a test writes just the children. Tests
    // for a wrong root or broken XML bypass it and call load_pnp_description() directly.
    static void load(const std::string& body) {
        load_pnp_description(str::from("<?xml version=\"1.0\"?>\n<plug-and-play>\n" + body + "</plug-and-play>"));
    }
    // find() gives 0 for an unknown name, so use this for rows that should exist; tests for a
    // missing parameter check find() itself.
    static std::string parm(const char* name, const char* column) {
        return S(pnp_parms.get(pnp_parms.find(str("name"), str(name)), str(column)));
    }
};

// Name and pattern have to agree over their full length. "#" stands for one hex digit, so twelve
// of them take a whole address such as 000413aabbCC, and "?" stands for a single character, which
// is why "ab.cfg" fails "?.cfg".
TEST_F(pnp_description, file_patterns) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"snom000413aabbCC.xml", "snom############.xml", true},  // hex digits of either case
        {"snom000413aabbCG.xml", "snom############.xml", false}, // G is no hex digit
        {"snom000413aabbC.xml", "snom############.xml", false},  // one character shorter
        {"SNOM000413aabbCC.xml", "snom############.xml", false}, // literal bytes: case counts
        {"a.cfg", "?.cfg", true},
        {"ab.cfg", "?.cfg", false},
        {"A.cfg", "a.cfg", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(match_file_pattern(str(c.name), str(c.pattern)), c.match) << c.name;
    // Runs over the whole byte range, which includes the neighbours of the accepted ranges ("/",
    // ":", "@", "G", "`", "g") and the values from 128 up.
    for (unsigned c = 0; c < 256; c++)
        EXPECT_EQ(is_hex_digit(c), (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) << c;
}

TEST_F(pnp_description, the_smaller_named_matching_entry_decides) {
    // "b" is written before "a" to show that the name decides and not the place in the document. A
    // missing protocol element leaves the entry open, as "f" shows by answering HTTPS, while an
    // empty one, as in "d", closes all three transports. The list in "e" shows that blanks, letter
    // case and empty items do not matter, and that "ftp" opens nothing.
    load("<file name=\"b\"><pattern>x.cfg</pattern><anonymous>true</anonymous></file>"
         "<file name=\"a\"><pattern>x.cfg</pattern><protocol>tftp, http</protocol></file>"
         "<file name=\"c\"><pattern></pattern></file>"
         "<file name=\"d\"><pattern>closed.cfg</pattern><protocol></protocol></file>"
         "<file name=\"e\"><pattern>mixed.cfg</pattern><protocol> TFTP ,, Https ,ftp</protocol></file>"
         "<file name=\"f\"><pattern>snom############.htm</pattern><anonymous>True</anonymous></file>");
    const struct {
        const char* name;
        const char* protocol;
        const char* entry;
        // 1 is expected wherever the deciding entry is not anonymous, even when it refuses the
        // protocol; 0 is expected for an anonymous entry.
        int needs;   // -1: left as it was
    } cases[] = {
        {"x.cfg", "http", "a", 1},
        {"x.cfg", "tftp", "a", 1},
        {"x.cfg", "https", "", 1},   // "a" refuses HTTPS; "b" is not tried
        {"x.cfg", "ftp", "", 1},
        {"", "http", "", -1},        // the empty pattern never answers
        {"closed.cfg", "tftp", "", 1},
        {"closed.cfg", "http", "", 1},
        {"closed.cfg", "https", "", 1},
        {"mixed.cfg", "tftp", "e", 1},
        {"mixed.cfg", "http", "", 1},
        {"mixed.cfg", "https", "e", 1},
        {"snom000413AABBCC.htm", "https", "f", 0},
        {"nothing.cfg", "http", "", -1},
    };
    for (const auto& c : cases) {
        // Both starting values are needed to tell "left alone" from "set": with false alone, a row
        // expecting -1 would also pass if the lookup wrote false.
        for (bool start : {false, true}) {
            bool needs = start;
            EXPECT_EQ(S(find_pnp_file(str(c.name), str(c.protocol), needs)), c.entry) << c.name << " " << c.protocol;
            EXPECT_EQ(needs, c.needs < 0 ? start : c.needs == 1) << c.name << " " << c.protocol;
        }
    }
    auto entries = pnp_entries.get();
    // "c" and "d" are stored like the others although they answer no request, so the count is six.
    EXPECT_EQ(entries->size(), 6u);
    EXPECT_EQ(pnp_entries_size(), 6);
}

TEST_F(pnp_description, entry_fields_vendors_and_user_agents) {
    // Element names count in any letter case ("UA", "Pattern"), and unknown ones ("other", "junk")
    // are skipped. A range element holds several prefixes parted by blanks or tabs; 000413 stands
    // in two of them to show which vendor stays.
    load("<mac-range vendor=\"snom\">000413 00087B</mac-range>\n"
         "<mac-range vendor=\"\">111111</mac-range><mac-range vendor=\"acme\">abc\t000413</mac-range>\n"
         "<http><ua>^snom</ua><UA>Yealink</UA><other>x</other></http>\n"
         "<file name=\"s\" encoding=\"xml\"><Pattern>one</Pattern><pattern>snom############.htm</pattern>"
         "<vendor>snom</vendor><pnp-vendor>snom</pnp-vendor><pnp-model>^3</pnp-model><pnp-version>8</pnp-version>"
         "<pnp-url>{http-url}/s</pnp-url><pnp-content-type>application/url</pnp-content-type><junk>1</junk></file>\n");
    auto entries = pnp_entries.get();
    // Stops the test here if the entry is missing, because at() below would throw. The reference e
    // points into the map that entries gives access to, so entries has to stay in scope while e is
    // read.
    ASSERT_EQ(entries->count(str("s")), 1u);
    const pnp_entry& e = entries->at(str("s"));
    EXPECT_EQ(S(e.encoding), "xml");
    EXPECT_EQ(S(e.pattern), "snom############.htm");   // a later occurrence replaces an earlier one
    EXPECT_EQ(S(e.vendor), "snom");
    EXPECT_EQ(S(e.pnp_vendor), "snom");
    EXPECT_EQ(S(e.pnp_model), "^3");
    EXPECT_EQ(S(e.pnp_version), "8");
    EXPECT_EQ(S(e.pnp_url), "{http-url}/s");
    EXPECT_EQ(S(e.pnp_content_type), "application/url");
    // The entry names neither protocols nor anonymous access: the defaults are all three
    // transports open and a login required.
    EXPECT_TRUE(e.tftp && e.http && e.https);
    EXPECT_FALSE(e.anonymous);
    // "^snom" and "Yealink" count; the text of the "other" element does not.
    EXPECT_EQ(pnp_ua_size(), 2);

    // The lookup takes the first six characters in upper case: "00087b112233" becomes "00087B",
    // which belongs to "snom".
    const struct {
        const char* mac;
        const char* vendor;
    } vendors[] = {
        {"00087b112233", "snom"}, {"000413AABBCC", "acme"},   // a later range replaces the vendor
        {"001122334455", ""},     {"", ""},
        {"111111000000", ""},     // a range without vendor is dropped
        {"abc", "acme"},          // shorter than six: the whole text, upper case
        {"ab", ""},
    };
    // Put in directly, so that the "abc" row tests the lookup's handling of a short address and
    // not what the reader makes of a short range. "abc" is looked up as "ABC" and found; "ab"
    // becomes "AB", which has no key.
    pnp_mac_ranges[str("ABC")] = str("acme");
    for (const auto& v : vendors) EXPECT_EQ(S(find_vendor_by_mac(str(v.mac))), v.vendor) << v.mac;

    // The patterns are searched for anywhere in the text unless they anchor themselves: "Yealink"
    // is found inside "a Yealink", while "^snom" misses the "snom" at the end of "Mozilla/5.0
    // snom".
    const struct {
        const char* agent;
        bool known;
    } agents[] = {
        {"snom370/8.7.5", true}, {"Snom370", false},   // case counts
        {"Yealink SIP-T46", true}, {"a Yealink", true}, {"Mozilla/5.0 snom", false}, {"", false},
    };
    for (const auto& a : agents) EXPECT_EQ(is_pnp_user_agent(str(a.agent)), a.known) << a.agent;
}

// Entries are merged by name: "old" stays because the second description does not mention it, and
// "both" gets the new pattern. Ranges and User-Agent patterns are replaced as a whole, so a
// description without them leaves none.
TEST_F(pnp_description, a_reload_keeps_entries_and_drops_patterns_and_ranges) {
    load("<mac-range vendor=\"snom\">000413</mac-range><http><ua>^snom</ua></http>"
         "<file name=\"old\"><pattern>old.cfg</pattern></file><file name=\"both\"><pattern>b1.cfg</pattern></file>");
    load("<file name=\"both\"><pattern>b2.cfg</pattern></file>");
    bool needs = false;
    EXPECT_EQ(S(find_pnp_file(str("old.cfg"), str("http"), needs)), "old");
    EXPECT_EQ(S(find_pnp_file(str("b2.cfg"), str("http"), needs)), "both");
    // The new pattern took the place of the old one in the same entry, so "b1.cfg" has nothing
    // left to match.
    EXPECT_EQ(S(find_pnp_file(str("b1.cfg"), str("http"), needs)), "");
    EXPECT_EQ(S(find_vendor_by_mac(str("000413000000"))), "");
    EXPECT_FALSE(is_pnp_user_agent(str("snom")));
    EXPECT_EQ(pnp_ua_size(), 0);
    // Another root, or no XML at all, changes nothing and logs nothing.
    load("<http><ua>x</ua></http><mac-range vendor=\"v\">000413</mac-range>");
    // Starts after the load, so that lines() covers just the four calls below.
    test_support::marked_log log(true);
    // The last text differs from a good one in the letter case of its root alone: unlike the
    // elements inside, the root name must match exactly.
    for (const char* text : {"<other><file name=\"t\"><pattern>t</pattern></file></other>", "not xml", "",
                             "<Plug-And-Play><file name=\"t\"><pattern>t</pattern></file></Plug-And-Play>"})
        load_pnp_description(str(text));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(pnp_entries_size(), 2);
    // A load that takes effect drops the old ranges and patterns, so finding "v" and "x" still
    // there shows that the four texts were turned away before anything was cleared.
    EXPECT_EQ(S(find_vendor_by_mac(str("000413000000"))), "v");
    EXPECT_TRUE(is_pnp_user_agent(str("x")));
}

TEST_F(pnp_description, parameters_need_a_vendor_and_keep_the_administrators_value) {
    // Two rows exist before the load: "gone" is active but missing from the description, and
    // "early" is inactive but named in it. The load has to turn both flags round.
    int old_row = pnp_parms.create_row(false);
    pnp_parms.set(old_row, str("name"), str("gone"), false, false);
    pnp_parms.set(old_row, str("active"), str("true"), false, false);
    int kept = pnp_parms.create_row(false);
    pnp_parms.set(kept, str("name"), str("early"), false, false);
    pnp_parms.set(kept, str("active"), str("false"), false, false);
    pnp_parms.set(kept, str("value"), str("admin"), false, false);
    test_support::marked_log log(true);
    // Elements take effect in document order, so a vendor helps just the parameters after it.
    // "before" is new and comes too early, hence no row; "early" already has a row and needs no
    // vendor. "hidden" has no display text and the last one no name, so neither gets a row.
    load("<file name=\"f\">"
         "<parameter name=\"early\"><display>Early one</display></parameter>"
         "<parameter name=\"before\"><value>1</value><display>Before vendor</display></parameter>"
         "<vendor>snom</vendor>"
         "<parameter name=\"ntp\"><value>a</value><Value>pool.example</Value><display>Time server</display></parameter>"
         "<parameter name=\"hidden\"><value>x</value></parameter>"
         "<parameter><value>x</value><display>No name</display></parameter>"
         "</file>");
    // The message carries the display text "Before vendor" and not the name "before".
    EXPECT_EQ(log.count("No vendor specified for parameter Before vendor"), 1);
    EXPECT_EQ(pnp_parms.find(str("name"), str("before")), 0);
    EXPECT_EQ(pnp_parms.find(str("name"), str("hidden")), 0);
    EXPECT_EQ(parm("ntp", "value"), "pool.example");   // the last "value" wins
    EXPECT_EQ(parm("ntp", "display"), "Time server");
    EXPECT_EQ(parm("ntp", "vendor"), "snom");
    EXPECT_EQ(parm("ntp", "active"), "true");
    EXPECT_EQ(parm("early", "active"), "true");        // existing: marked active despite the missing vendor
    EXPECT_EQ(parm("early", "value"), "admin");
    EXPECT_EQ(parm("gone", "active"), "false");
    // "gone", "early" and "ntp"; the nameless parameter added no row either.
    EXPECT_EQ(pnp_parms.row_count(), 3);

    // The administrator's value survives a reload that brings another one.
    pnp_parms.set(pnp_parms.find(str("name"), str("ntp")), str("value"), str("ntp.office"), false, false);
    // Vendor and display text differ here too, and the existing row keeps its old ones: for a
    // known parameter the load touches the active flag alone.
    load("<file name=\"f\"><vendor>yealink</vendor>"
         "<parameter name=\"ntp\"><value>other</value><display>Other label</display></parameter></file>");
    EXPECT_EQ(parm("ntp", "value"), "ntp.office");
    EXPECT_EQ(parm("ntp", "display"), "Time server");
    EXPECT_EQ(parm("ntp", "vendor"), "snom");
    // The second description no longer names "early", so its flag goes back to false.
    EXPECT_EQ(parm("early", "active"), "false");
}

TEST_F(pnp_description, hostile_descriptions_and_user_agents) {
    // Ten thousand entries load and are found.
    std::string body;
    for (int i = 0; i < 10000; i++)
        body += "<file name=\"f" + std::to_string(i) + "\"><pattern>f" + std::to_string(i) + ".cfg</pattern></file>";
    // steady_clock is not moved by changes of the system time, so the measured span cannot be
    // falsified by them.
    auto t0 = std::chrono::steady_clock::now();
    load(body);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    EXPECT_EQ(pnp_entries_size(), 10000);
    bool needs = false;
    // "f9999" comes last in text order, so a lookup that goes by name passes the other 9999
    // entries first.
    EXPECT_EQ(S(find_pnp_file(str("f9999.cfg"), str("tftp"), needs)), "f9999");

    // A pattern that would backtrack without end against a long User-Agent
    // stops at the rewrite engine's step limit; a pattern holding "!" is cut
    // there by the rule form ("!a!b!m!" has the pattern "a").
    load("<http><ua>(a*)*b</ua><ua>a!b</ua></http>");
    // There is no "b" in it, so "(a*)*b" cannot match, and the number of ways to split the run of
    // "a" between the two stars grows exponentially with its length.
    std::string agent(4096, 'a');
    t0 = std::chrono::steady_clock::now();
    // The result is ignored on purpose; this call is about the time it takes.
    is_pnp_user_agent(str::from(agent));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // Neither text contains a "b" or the whole "a!b", so "xa" can be accepted through the
    // shortened pattern "a" alone, and "xyz" by nothing.
    EXPECT_TRUE(is_pnp_user_agent(str("xa")));
    EXPECT_FALSE(is_pnp_user_agent(str("xyz")));
    // Unclosed and nested rubbish changes nothing it should not.
    load_pnp_description(str("<plug-and-play><file name=\"x\"><pattern>x</pattern>"));
    // Neither the outer nor the nested entry has a pattern. The check below then shows that
    // entries of the first load outlive three further ones.
    load_pnp_description(str("<plug-and-play><file name=\"y\"><file name=\"z\"></file></file></plug-and-play>"));
    EXPECT_EQ(S(find_pnp_file(str("f1.cfg"), str("tftp"), needs)), "f1");
}

}  // namespace
