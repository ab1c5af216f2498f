// The least plug-and-play lookups: file-name patterns, the first matching
// entry and its transports, vendors by address prefix, User-Agent patterns,
// accounts bound to an address, and the description reader.
#include "provisioning/pnp_files.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "provisioning/frame_hooks.h"
#include "provisioning/pnp_entries.h"

namespace {

// Fills the field map directly, without the reader, so values are given in the form the reader
// stores, such as "true" in lower case.
pnp_entry entry(std::initializer_list<std::pair<const char*, const char*>> fields) {
    pnp_entry e;
    for (auto& f : fields) e.fields[str(f.first)] = str(f.second);
    return e;
}

// "#" takes one hex digit and "?" one character; other characters must be equal, and both texts
// must end together.
TEST(pnp_files, file_patterns_and_first_matching_entry) {
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"snom000413aabbCC.xml", "snom############.xml", true}, {"snom000413aabbCG.xml", "snom############.xml", false},
        {"a.cfg", "?.cfg", true},  {"ab.cfg", "?.cfg", false}, {"A.cfg", "a.cfg", false}, {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(match_file_pattern(str(c.name), str(c.pattern)), c.match) << c.name;
    // There is no fixture here, so the shared map is emptied by hand before and after use.
    pnp_entries.clear();
    // Entries are tried in key order. "a" closes HTTPS alone, while "b" has the same pattern,
    // would accept HTTPS and needs no login, so a wrong fall-through to "b" would show in the
    // results.
    pnp_entries[str("a")] = entry({{"pattern", "x.cfg"}, {"https", "false"}});
    pnp_entries[str("b")] = entry({{"pattern", "x.cfg"}, {"anonymous", "true"}});
    pnp_entries[str("c")] = entry({{"pattern", ""}});
    bool needs = false;
    EXPECT_EQ(find_pnp_file_entry(str("x.cfg"), str("http"), needs), str("a"));
    // "a" has no "anonymous" field, which turns the initial false into true.
    EXPECT_TRUE(needs);
    EXPECT_TRUE(find_pnp_file_entry(str("x.cfg"), str("https"), needs).empty());   // later entries not tried
    // The matcher does accept an empty name for an empty pattern, as the table above shows, but
    // the lookup still refuses to answer with "c".
    EXPECT_TRUE(find_pnp_file_entry(str(""), str("http"), needs).empty());
    pnp_entries.clear();
}

TEST(pnp_files, description_gives_entries_vendors_and_user_agents) {
    pnp_entries.clear();
    load_pnp_description(str(
        "<?xml version=\"1.0\"?>\n<plug-and-play>\n"
        "<mac-range vendor=\"snom\">000413 00087B</mac-range>\n"
        "<http><ua>^snom</ua><UA>Yealink</UA></http>\n"
        "<file name=\"s\" encoding=\"xml\"><pattern>snom############.htm</pattern>"
        "<Protocol> HTTPS ,,tftp</Protocol><anonymous>True</anonymous><parameter name=\"x\"/></file>\n"
        "</plug-and-play>"));
    // A failure ends the test before the [] below, which would otherwise create an empty entry "s"
    // and hide the cause.
    ASSERT_EQ(pnp_entries.count(str("s")), 1u);
    const pnp_entry& e = pnp_entries[str("s")];
    EXPECT_EQ(e.get("encoding"), str("xml"));
    EXPECT_EQ(e.get("pattern"), str("snom############.htm"));
    // The description says "True"; the reader stores it in lower case.
    EXPECT_EQ(e.get("anonymous"), str("true"));
    // Starts as true, so the false checked next must have come from the anonymous entry.
    bool needs = true;
    EXPECT_EQ(find_pnp_file_entry(str("snom000413AABBCC.htm"), str("https"), needs), str("s"));
    EXPECT_FALSE(needs);
    // The list " HTTPS ,,tftp" leaves HTTP out; case, blanks and the empty item in it do no harm.
    EXPECT_TRUE(find_pnp_file_entry(str("snom000413AABBCC.htm"), str("http"), needs).empty());
    EXPECT_EQ(find_pnp_file_entry(str("snom000413AABBCC.htm"), str("tftp"), needs), str("s"));
    // The first six characters are compared in upper case, so "00087b" finds the range 00087B.
    EXPECT_EQ(find_vendor_for_mac(str("00087b112233")), str("snom"));
    EXPECT_TRUE(find_vendor_for_mac(str("001122334455")).empty());
    EXPECT_TRUE(find_vendor_for_mac(str()).empty());
    EXPECT_TRUE(is_pnp_user_agent(str("snom370/8.7.5")));
    EXPECT_TRUE(is_pnp_user_agent(str("Yealink SIP-T46")));
    EXPECT_FALSE(is_pnp_user_agent(str("Mozilla/5.0 snom")));
    // Another root changes nothing.
    load_pnp_description(str("<other><file name=\"t\"/></other>"));
    EXPECT_EQ(pnp_entries.size(), 1u);
    // The address range also survives, so the foreign root is refused before old data is dropped.
    EXPECT_EQ(find_vendor_for_mac(str("000413000000")), str("snom"));
    pnp_entries.clear();
    pnp_mac_ranges.clear();
    pnp_ua.clear();
}

TEST(pnp_files, accounts_bound_to_an_address_in_name_order) {
    test_support::reset_tables();
    // Creates a user row and an alias row that point at each other by row number. The user's
    // number is returned, since that is what find_accounts_for_mac() lists.
    auto account = [](const char* name) {
        int u = users.create_row(false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("name"), str(name), false, false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
        return u;
    };
    // "42" is created before "41", so row order and name order differ, and the expected {a, b}
    // proves sorting by name.
    int b = account("42"), a = account("41"), c = account("43");
    // "41" and "42" share one address; "43" gets its own.
    for (int u : {b, a, c}) {
        int r = macs.create_row(false);
        macs.set(r, str("adr"), str(u == c ? "000413000001" : "000413AABBCC"), false, false);
        macs.set(r, str("user"), str::format("%d", u), false, false);
    }
    // Asked in lower case although the rows hold upper case: the letter case of an address does
    // not matter.
    EXPECT_EQ(find_accounts_for_mac(str("000413aabbcc")), (std::vector<int>{a, b}));
    EXPECT_EQ(find_accounts_for_mac(str("000413000001")), (std::vector<int>{c}));
    EXPECT_TRUE(find_accounts_for_mac(str()).empty());
    EXPECT_TRUE(find_accounts_for_mac(str("FFFFFFFFFFFF")).empty());
}

}  // namespace
