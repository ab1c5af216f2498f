// The questions asked about a caller before the call is put through: lists,
// anonymity, do-not-disturb, reachability, cell phones, camp-on.
#include <gtest/gtest.h>
#include <string.h>

#include "../calls/routing_fixture.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "voice/caller_screening.h"

namespace {

using incoming_fixture::facility_log;
using incoming_fixture::set_ext;
using link_test::S;

// The base fixture's call is made to look as if extension 201 placed it, by writing that account
// into the primary leg. The tests fill the address book, the cell phones and the extension
// settings directly and then ask one screening question at a time. Most of them run a table of
// cases on the same data, so a case that changes a setting has to write it in every pass.
class screening_test : public routing_fixture::routing_test_base {
protected:
    void SetUp() override {
        routing_fixture::routing_test_base::SetUp();
        legs.set(primary, str("ext"), dec(a201), false, false);  // the caller is extension 201
    }
    int add_entry(int user, int domain, const char* number, const char* type) {
        int r = adrbook.create_row(false);
        // User 0 leaves the column empty, which makes the row an entry of the domain's list.
        // Otherwise the entry is personal to that account.
        adrbook.set(r, str("user"), user ? dec(user) : str(), false, false);
        adrbook.set(r, str("domain"), dec(domain), false, false);
        adrbook.set(r, str("number"), str(number), false, false);
        adrbook.set(r, str("type"), str(type), false, false);
        return r;
    }
    int add_cell(int user, const char* number) {
        int r = cells.create_row(false);
        cells.set(r, str("user"), dec(user), false, false);
        cells.set(r, str("number"), str(number), false, false);
        return r;
    }
};

TEST_F(screening_test, address_book_personal_before_domain) {
    int other = add_domain("other.example");
    add_entry(0, d, "+19785550100", "black");
    add_entry(a202, d, "+19785550100", "white");
    add_entry(0, d, "+19785550101", "black");
    // Of the two rows for +19785550102 one is in another domain's list and the other is personal
    // to 203. Account 0 asking in d must therefore get an empty type, although the number is in
    // the table twice.
    add_entry(0, other, "+19785550102", "black");
    add_entry(a203, d, "+19785550102", "vip");
    struct {
        int account;
        const char* number;
        int domain;
        const char* type;
    } cases[] = {
        {a202, "+19785550100", d, "white"},   // personal wins, domain list not read
        {a201, "+19785550100", d, "black"},   // no personal entry: domain list
        {0, "+19785550100", d, "black"},      // account 0: domain list only
        {0, "+19785550101", other, ""},       // another domain's list does not count
        {a202, "+19785550101", other, "black"},  // the account's own domain, not the given one
        {a203, "+19785550102", d, "vip"},     // other types pass unchanged
        {0, "+19785550102", d, ""},
        {a201, "", d, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(S(adrbook_number_type(c.account, str(c.number), c.domain)), c.type);
    }
}

TEST_F(screening_test, anonymous_callers) {
    struct {
        // Either the display name or the user part is enough to be anonymous, and so is the bare
        // word without brackets. The display name is compared with its case, so "ANONYMOUS" in
        // front of user 4711 does not count, and an empty From is not anonymous either.
        const char* from;
        bool anonymous;
    } cases[] = {
        {"", false},
        {"\"Anonymous\" <sip:4711@pbx.example>", true},
        {"<sip:anonymous@anonymous.invalid>", true},
        {"\"Anonymous\" <sip:anonymous@anonymous.invalid>", true},
        {"\"ANONYMOUS\" <sip:4711@pbx.example>", false},
        {"anonymous", true},
        {"<sip:201@pbx.example>", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(is_anonymous_caller(str(c.from)), c.anonymous);
    }
}

TEST_F(screening_test, do_not_disturb_and_break_through) {
    // Extension 45 lies inside the range 40-49 and 202 outside it, so the same list can be tried
    // on a callee it covers and on one it does not.
    int a045 = add_account(d, "45");
    struct {
        const char* dnd;
        const char* disturb;  // the caller 201's list
        int callee;
        // 0 is an outside caller and -1 is replaced by account 201 in the loop. In the lists "2$$"
        // covers 202 and "3$$" does not, so the former breaks through and the latter does not.
        int caller;
        bool applies;
    } cases[] = {
        {"", "", a202, 0, false},      {"false", "", a202, 0, false},  {"true", "", a202, 0, true},
        {"true", "*", a202, 0, true},  // an outside caller always meets it
        {"true", "", a202, -1, true},  {"true", "*", a202, -1, false}, {"true", "40-49", a045, -1, false},
        {"true", "40-49", a202, -1, true}, {"true", "202", a202, -1, false}, {"true", "2$$", a202, -1, false},
        {"true", "3$$", a202, -1, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.dnd) + "/" + c.disturb);
        set_ext(c.callee, "dnd", c.dnd);
        // The list is written to 201 even when the caller is 0. That case shows that the list of
        // the actual caller decides: "*" at 201 is of no use to somebody outside.
        set_ext(a201, "disturb", c.disturb);
        EXPECT_EQ(is_dnd_for_caller(c.callee, c.caller < 0 ? a201 : c.caller), c.applies);
    }
}

TEST_F(screening_test, reachable_needs_registration_line_and_no_dnd) {
    EXPECT_FALSE(extension_is_reachable(a202));  // no registration
    add_registration(a202, "sip:202@192.0.2.2", "r1");
    EXPECT_TRUE(extension_is_reachable(a202));
    set_ext(a202, "dnd", "true");
    EXPECT_FALSE(extension_is_reachable(a202));
    // Do-not-disturb is taken back before the line limit is tried. Otherwise the last check would
    // be false for the wrong reason.
    set_ext(a202, "dnd", "");
    // With a limit of one line, the single leg created next for 202 already uses it up, so the
    // extension is not reachable although it is registered.
    set_ext(a202, "lines", "1");
    int busy = legs.create_row(false);
    legs.set(busy, str("ext"), dec(a202), false, false);
    legs.set(busy, str("ref"), dec(call), false, false);
    EXPECT_FALSE(extension_is_reachable(a202));
}

TEST_F(screening_test, cell_lookup_seven_digits_only_after_full_match) {
    int other = add_domain("other.example");
    int foreign = add_account(other, "300");
    add_cell(foreign, "+19785551234");
    // This short row is created before 202's full number, which ends in the same seven digits. A
    // search that took the first row that fits in some way would answer 203 for +19785551234. The
    // expected 202 shows that full matches are tried first.
    add_cell(a203, "5551234");
    add_cell(a202, "+19785551234");
    struct {
        // +16175551234 is stored nowhere, but its last seven digits are 5551234, the number of
        // 203. It is found with the switch on and gives 0 with it off. "1234" has fewer than seven
        // digits and finds nothing even with the switch on.
        const char* seven;
        const char* number;
        int domain;
        int expect;
    } cases[] = {
        {"", "+19785551234", d, a202},        {"true", "+19785551234", d, a202},  // full match first
        {"", "+16175551234", d, 0},           {"true", "+16175551234", d, a203},  // last seven digits
        {"true", "+19785551234", other, foreign}, {"true", "5551234", d, a203},
        {"true", "", d, 0},                   {"true", "1234", d, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.number);
        // The switch is written to d alone. The case that searches the other domain finds its
        // account through the full number and does not need it.
        domains.set(d, str("seven_digits"), str(c.seven), false, false);
        EXPECT_EQ(find_account_by_cell(c.domain, str(c.number)), c.expect);
    }
}

TEST_F(screening_test, camp_on_switch_lists_cells_and_local_callers) {
    const char* black = "Caller +19785550100 is on the black list, not allowing camp on";
    const char* white = "Caller +19785550100 is on the white list, allowing camp on";
    const char* cell = "Caller +19785550100 is known cell phone, allowing camp on";
    // This leg has no "ext", so a call arriving on it does not come from a local extension.
    int trunk_leg = legs.create_row(false);
    struct {
        // A domain value goes before the global setting in both directions: "false" refuses
        // although the setting is "true", and "true" lets the call get as far as the black list
        // although the setting is "false". An empty domain value leaves it to the setting, and
        // with both empty camp-on is enabled.
        const char* domain_switch;
        const char* setting;
        const char* from;
        const char* entry;  // a202's personal entry for the caller
        bool cell;
        bool local;  // caller's leg belongs to 201
        bool allowed;
        // The line that gives the reason, or nullptr where the decision is made without one of the
        // three lines.
        const char* line;
    } cases[] = {
        {"", "false", "<sip:9785550100@pbx.example>", "white", false, true, false, nullptr},
        {"false", "true", "<sip:9785550100@pbx.example>", "white", false, true, false, nullptr},
        {"true", "false", "<sip:9785550100@pbx.example>", "black", false, true, false, black},
        {"", "", "<sip:9785550100@pbx.example>", "white", false, false, true, white},
        {"", "", "<sip:9785550100@pbx.example>", "", true, false, true, cell},
        {"", "", "<sip:9785550100@pbx.example>", "", false, false, false, nullptr},
        {"", "", "<sip:9785550100@pbx.example>", "", false, true, true, nullptr},
        {"", "", "<sip:pbx.example>", "white", false, true, false, nullptr},  // no user part
        {"", "", "garbage <", "white", false, true, false, nullptr},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(++n);
        domains.set(d, str("camp_enabled"), str(c.domain_switch), false, false);
        set_setting(s_camp_enabled, str(c.setting), false);
        cobjs.set(call, str("from"), str(c.from), false, false);
        // Both tables are emptied in each pass, since an entry left from an earlier case could
        // allow or refuse the call in this one.
        adrbook.clear();
        cells.clear();
        if (*c.entry) add_entry(a202, d, "+19785550100", c.entry);
        // The cell phone belongs to 203, while 202 is called. A known cell phone does not have to
        // be the callee's own.
        if (c.cell) add_cell(a203, "+19785550100");
        facility_log log(LOG_APP, 5);
        // The caller's 9785550100 has to be brought to the stored form +19785550100 to be found. A
        // black entry refuses even a local caller, who would be allowed without any entry.
        EXPECT_EQ(camp_on_allowed(call, c.local ? primary : trunk_leg, d, a202), c.allowed);
        // All three lines are counted in each case, so a right answer given for a wrong reason
        // fails as well.
        for (const char* l : {black, white, cell}) EXPECT_EQ(log.count(l), c.line && !strcmp(l, c.line) ? 1 : 0);
    }
}

TEST_F(screening_test, admin_callers) {
    // A leg without an extension has nobody whose "admin" could be read, and 99999 below names no
    // leg. Both must answer false even while 201 is an administrator.
    int outside = legs.create_row(false);
    EXPECT_FALSE(caller_is_admin(primary));
    set_ext(a201, "admin", "true");
    EXPECT_TRUE(caller_is_admin(primary));
    EXPECT_FALSE(caller_is_admin(outside));
    EXPECT_FALSE(caller_is_admin(99999));
}

}  // namespace
