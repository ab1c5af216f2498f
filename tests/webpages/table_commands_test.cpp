// The table-editing and selection commands.
#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "page_commands_fixture.h"
#include "config/time_zones.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"

namespace {

using page_test::page_fixture;
using page_test::t;

// These tests run page commands by name against a session and small tables, then check what the
// commands leave behind: session variables, text written to the page, or log lines. A test first
// creates the rows, settings and variables it needs, then passes a command line to run, or puts
// one inside markup for expand. Commands usually name a session variable that holds a row number,
// so the row must exist and its number be stored before the command runs. Settings outlive a
// single command, so the tests or TearDown empty the ones they changed.
class table_commands : public page_fixture {
protected:
    void TearDown() override {
        set_setting_raw(s_timezone, str());
        page_fixture::TearDown();
    }
};

TEST_F(table_commands, load_rows_and_errors) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("example.com"), false, false);
    domains.set(d, str("prov_pass"), str("provsecret"), false, false);
    set("dom", std::to_string(d));
    // The form display=name stores the column name in the variable display, while a bare column
    // name is also the variable's name. The trailing space and line end must not disturb the
    // columns before them.
    run("load domains dom display=name name missing_column prov_pass \r\n");
    EXPECT_EQ(t(session().get_variable(str("display"))), "example.com");
    EXPECT_EQ(t(session().get_variable(str("name"))), "example.com");
    // An unknown column still makes its variable; only its existence is checked here, not its
    // value.
    EXPECT_TRUE(session().has_variable(str("missing_column")));
    // A row's cells go out as stored (the domain pages edit them).
    EXPECT_EQ(t(session().get_variable(str("prov_pass"))), "provsecret");

    set("name", "kept");
    // Both failing loads name the column name as well, so the value kept, checked at the end,
    // shows that a failed load leaves existing variables alone.
    run("load nosuch dom name");
    EXPECT_EQ(log.count("load: Table nosuch not found"), 1);
    EXPECT_EQ(page_test::logged_level("load: Table nosuch not found"), 0);
    run("load users empty name");
    EXPECT_EQ(log.count("load: Index empty not set"), 1);
    EXPECT_EQ(page_test::logged_level("load: Index empty not set"), 2);
    EXPECT_EQ(t(session().get_variable(str("name"))), "kept");
}

TEST_F(table_commands, load_agent_login_is_true_or_false) {
    int d = domains.create_row(false);
    int e = extensions.create_row(false);
    int u = users.create_row(false);
    // The user row points to the extension through its type and id together.
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str::format("%d", e), false, false);
    users.set(u, str("domain"), str::format("%d", d), false, false);
    set("ext", std::to_string(e));
    // No agent login was set up for this extension, yet the variable gets the word false rather
    // than an empty text.
    run("load extensions ext agent_login");
    EXPECT_EQ(t(session().get_variable(str("agent_login"))), "false");
}

TEST_F(table_commands, load_admin_masks_secrets) {
    set_setting_raw(s_email_pass, str("mailsecret"));
    set_setting_raw(s_app_product, str("PBX"));
    run("load admin");
    // The mask is eight asterisks although the stored password has ten characters, so its length
    // does not show.
    EXPECT_EQ(t(session().get_variable(str("email_pass"))), "********");
    EXPECT_EQ(t(session().get_variable(str("app_product"))), "PBX");
    // An empty password stays empty instead of being masked, which keeps unset distinguishable
    // from set.
    set_setting_raw(s_email_pass, str());
    run("load admin");
    EXPECT_EQ(t(session().get_variable(str("email_pass"))), "");
    set_setting_raw(s_app_product, str());
}

TEST_F(table_commands, set_allow_edit) {
    // Only the first word after the variable name is stored, so green is dropped.
    run("set color red green");
    EXPECT_EQ(t(session().get_variable(str("color"))), "red");
    // Unlike set, allow keeps the rest of the line as it stands, including the double space.
    run("allow css gif  png");
    EXPECT_EQ(t(session().get_variable(str("allow"))), "css gif  png");
    std::string out;
    set("markup", "<b>x</b>");
    run("edit markup", &out);
    EXPECT_EQ(out, "<b>x</b>");
    // The variable out still holds the earlier markup, so the empty result also shows that it was
    // replaced. Reading an unknown variable must not create it.
    run("edit nothing", &out);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(session().has_variable(str("nothing")));
}

TEST_F(table_commands, selection_marks_give_the_attribute_or_none) {
    set_setting_raw(s_app_product, str("PBX"));
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("example.com"), false, false);
    set("dom", std::to_string(d));
    set("color", "red");
    struct {
        const char* command;
        const char* output;
    } cases[] = {
        {"rsel app_product PBX", "<option selected=\"selected\">"},
        {"rsel app_product X", "<option>"},
        {"rsel no_such PBX", "<option>"},
        {"dbsel domains:name:dom example.com", "<option selected=\"selected\">"},
        {"dbsel domains:name:dom other", "<option>"},
        {"dbsel nosuch:name:dom example.com", "<option>"},
        {"ssel color red", "<option selected=\"selected\">"},
        {"ssel color blue", "<option>"},
        {"ssel missing red", "<option>"},
    };
    // The command sits inside the attribute's quotes. A match yields the value selected; otherwise
    // the whole attribute goes, with the space before it, leaving a plain option tag. A missing
    // setting, table or variable counts as no match.
    for (const auto& c : cases)
        EXPECT_EQ(expand(std::string("<option selected=\"{ssi ") + c.command + "}\">"), c.output) << c.command;
    set_setting_raw(s_app_product, str());
}

TEST_F(table_commands, dialplan_select_lists_domain_and_global_plans_once) {
    // With domain 4, plan 1 qualifies twice, by domain and as global, but must appear once. Plan 2
    // belongs to domain 5 and is not global, so it is left out; plan 3 is listed as global.
    int p1 = dial_plan.create_row(false), p2 = dial_plan.create_row(false), p3 = dial_plan.create_row(false);
    dial_plan.set(p1, str("name"), str("Local <a>"), false, false);
    dial_plan.set(p1, str("domain"), str("4"), false, false);
    dial_plan.set(p1, str("global"), str("true"), false, false);
    dial_plan.set(p2, str("name"), str("Other"), false, false);
    dial_plan.set(p2, str("domain"), str("5"), false, false);
    dial_plan.set(p3, str("name"), str("Global"), false, false);
    dial_plan.set(p3, str("global"), str("true"), false, false);
    set("domain", "4");
    set("dp", std::to_string(p3));
    // This text labels the leading option with the empty value, and its angle brackets must come
    // out escaped.
    set_translation(str("test.htm"), str("none"), str("en"), str("none <x>"));
    std::string out;
    run("dialplan_select dp dial_plan none", &out);
    EXPECT_EQ(out, "<select name=\"dial_plan\" size=\"1\" class=\"cCombo\">\r\n<option value=\"\">none &#60;x&#62;</option>\r\n"
                   "<option value=\"1\">Local &#60;a&#62;</option>\r\n"
                   "<option value=\"3\" selected=\"selected\">Global</option>\r\n</select>\r\n");
    set("dp", "03");
    // The choice is compared as text: 03 does not select the plan with value 3.
    run("dialplan_select dp dial_plan none", &out);
    EXPECT_EQ(out.find("selected=\"selected\""), std::string::npos);
}

TEST_F(table_commands, rlog_rows) {
    define_time_zone(str("Test+1"), 3600);
    set_setting_raw(s_timezone, str("Test+1"));
    clear_log();
    std::string out;
    run("rlog", &out);
    EXPECT_EQ(out, "");
    {
        // The records are added directly, under the log's mutex, to fix their times and levels;
        // the scope releases it before the command runs.
        mutex_holder h(log_mutex);
        log_entries.push_back(log_record{3, timestamp(1797243630ull * 1000), str("a<b"), str()});
        log_entries.push_back(log_record{5, timestamp(1797243631ull * 1000), str("msg"), str("att&x")});
    }
    run("rlog", &out);
    // 1797243630 seconds is 10:20:30 UTC, shown as 11:20:30 because the zone adds 3600 seconds. An
    // attachment gets a second row, and a record without one gets none.
    EXPECT_EQ(out, "<tr><td>[3]&nbsp;2026/12/14&nbsp;11:20:30:</td><td class=\"cText\">a&#60;b</td></tr>\r\n"
                   "<tr><td>[5]&nbsp;2026/12/14&nbsp;11:20:31:</td><td class=\"cText\">msg</td></tr>\r\n"
                   "<tr><td colspan=2 class=\"attachmentText\">att&#38;x</td></tr>\r\n");
}

TEST_F(table_commands, rlog_below_the_administrator_shows_the_own_domain_only) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("own.example"), true, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("domain"), str::format("%d", d), false, false);
    domain_alias.set(a, str("name"), str("own.example"), true, false);
    clear_log();
    {
        mutex_holder h(log_mutex);
        log_entries.push_back(log_record{5, timestamp(1797243630ull * 1000), str("REGISTER 40@own.example"), str()});
        log_entries.push_back(log_record{5, timestamp(1797243631ull * 1000), str("REGISTER 40@other.example"), str()});
        // Here the domain's name occurs only in the attachment, which must be enough to show the
        // record.
        log_entries.push_back(log_record{5, timestamp(1797243632ull * 1000), str("call"), str("To: <sip:41@own.example>")});
    }
    with_session(1);
    set("domain", std::to_string(d));
    std::string out;
    run("rlog", &out);
    EXPECT_NE(out.find("40@own.example"), std::string::npos);
    EXPECT_NE(out.find("41@own.example"), std::string::npos);
    EXPECT_EQ(out.find("other.example"), std::string::npos);
    // At level 0 the other domain's record appears, so it was filtered before, not absent from the
    // log.
    with_session(0);
    run("rlog", &out);
    EXPECT_NE(out.find("other.example"), std::string::npos);
    clear_log();
}

}  // namespace
