// The page conditions by rights, setting and marker file, as one table.
#include "webpages/page_conditions.h"

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "webpages_fixture.h"

using webpages_test::put;
using webpages_test::s;

namespace {

// Asks is_page_condition_true the same question for five kinds of requester and compares the
// answers as one string of 0 and 1. A test first changes some state (a setting through set, rows
// in the domain tables, or the marker file through put), then calls row, which puts the condition
// to one request per kind of rights. The first test walks a table of condition names and setting
// values. The second builds its state step by step, so each expectation there depends on the lines
// before it.
class conditions : public webpages_test::fixture {
protected:
    void set(const char* name, const char* value) { set_setting_raw(find_setting(str(name)), str(value)); }
    // The condition for no session, an administrator, a domain
    // administrator, a user and a console, as five characters 0/1.
    std::string row(const char* name) {
        std::string out;
        // The order of the rights fixes the position of each character: -1 is no session, then 0,
        // 1, 2 and 3. So "01101" reads as false without a session, true for both administrators,
        // false for a user and true for the console.
        for (int rights : {-1, 0, 1, 2, 3}) out += is_page_condition_true(request(rights), str(name)) ? '1' : '0';
        return out;
    }
};

TEST_F(conditions, each_condition_by_rights_and_setting) {
    struct condition_case {
        const char* name;
        const char* setting;   // null: none
        const char* value;
        const char* expected;  // none, admin, domain admin, user, console
    };
    // The empty value stands for a setting left blank, and it shows the default of each condition:
    // blank gives "11111" for usr_change_sippass but "01101" for usr_change_watch. The order of
    // the rows matters, as a value stays in force until a later row writes the same setting.
    const condition_case cases[] = {
        {"root", nullptr, nullptr, "01000"},
        {"oem", "oem_lock", "true", "00000"},
        {"oem", "oem_lock", "", "11111"},
        {"oem", "oem_lock", "false", "11111"},
        {"email_global", "email_global", "true", "00000"},
        {"email_global", "email_global", "", "11111"},
        {"cdr_url_global", "cdr_url_global", "true", "00000"},
        {"cdr_url_global", "cdr_url_global", "x", "11111"},
        // The opposite default: users only when explicitly "true".
        {"usr_change_watch", "usr_change_watch", "", "01101"},
        {"usr_change_watch", "usr_change_watch", "false", "01101"},
        {"usr_change_watch", "usr_change_watch", "true", "11111"},
        {"usr_change_sippass", "usr_change_sippass", "", "11111"},
        {"usr_change_sippass", "usr_change_sippass", "false", "01101"},
        {"usr_change_webpass", "usr_change_webpass", "false", "01101"},
        {"usr_change_iac", "usr_change_iac", "false", "01101"},
        {"usr_change_cfnat", "usr_change_cfnat", "false", "01101"},
        {"usr_change_mbe", "usr_change_mbe", "false", "01101"},
        {"usr_change_tumpu", "usr_change_tumpu", "false", "01101"},
        {"usr_change_mnom", "usr_change_mnom", "false", "01101"},
        {"usr_change_mea", "usr_change_mea", "false", "01101"},
        {"usr_change_sammbe", "usr_change_sammbe", "false", "01101"},
        {"usr_change_asam", "usr_change_asam", "false", "01101"},
        {"usr_change_adrbook", "usr_change_adrbook", "false", "01101"},
        {"usr_change_adrbook", "usr_change_adrbook", "true", "11111"},
        {"passedit", "perm_sip_pass", "false", "01101"},
        {"passedit", "perm_sip_pass", "", "11111"},
        {"trunks", "trunk_dom_admin", "false", "01000"},
        {"trunks", "trunk_dom_admin", "", "11111"},
        {"dialplans", "dp_dom_admin", "false", "01000"},
        {"dialplans", "dp_dom_admin", "true", "11111"},
        {"accounts", "ac_dom_admin", "false", "01000"},
        {"accounts", "ac_dom_admin", "", "11111"},
        {"linux", nullptr, nullptr, "11111"},
        {"filelog", nullptr, nullptr, "11111"},
        {"soap", nullptr, nullptr, "11111"},
        {"cdr", nullptr, nullptr, "11111"},
        {"recording", nullptr, nullptr, "11111"},
        {"adhocrec", nullptr, nullptr, "11111"},
        {"failover", nullptr, nullptr, "11111"},
        {"rates", nullptr, nullptr, "11111"},
        {"barge", nullptr, nullptr, "11111"},
        {"gateway", nullptr, nullptr, "11111"},
        {"bandwidth", nullptr, nullptr, "11111"},
        {"windows", nullptr, nullptr, "00000"},
        {"Root", nullptr, nullptr, "00000"},   // compared exactly
        {"LINUX", nullptr, nullptr, "00000"},
        {"", nullptr, nullptr, "00000"},
        {"unknown", nullptr, nullptr, "00000"},
    };
    for (const condition_case& c : cases) {
        // Rows without a setting skip this, so that no null name or value reaches set; their
        // conditions are tried with whatever the earlier rows left behind.
        if (c.setting) set(c.setting, c.value);
        // EXPECT_EQ goes on after a mismatch, so one run reports each row that fails. The "-"
        // keeps a null value out of the message stream.
        EXPECT_EQ(row(c.name), c.expected) << c.name << " with " << (c.setting ? c.value : "-");
    }
}

TEST_F(conditions, localhost_and_external) {
    // One domain without an alias "localhost".
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("pbx.example"), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("name"), str("pbx.example"), false, false);
    EXPECT_EQ(row("localhost"), "11111");
    int l = domain_alias.create_row(false);
    domain_alias.set(l, str("name"), str("localhost"), false, false);
    EXPECT_EQ(row("localhost"), "00000");
    // Removing the alias restores the state that gave "11111" above, so the second domain alone
    // accounts for the next "00000".
    domain_alias.delete_row(l);
    domains.create_row(false);
    EXPECT_EQ(row("localhost"), "00000");
    // The marker file: missing, empty, filled.
    EXPECT_EQ(row("external"), "00000");
    // An existing but empty file must count like a missing one; only content turns the condition
    // on, and then for all five kinds of requester.
    put("zintrax-external-application.txt", "");
    EXPECT_EQ(row("external"), "00000");
    put("zintrax-external-application.txt", "app");
    EXPECT_EQ(row("external"), "11111");
}

}  // namespace
