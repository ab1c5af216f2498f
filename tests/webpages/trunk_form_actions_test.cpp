// The trunk actions of the form handler and the trunk commands of the
// pages: the trunk form post, rates, the trunk text, deleting,
// re-registering and the selection keys, each against the session's domain
// and rights; the trunk list, loaders and trunk text of the templates.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../link/link_test_util.h"
#include "admin/trunk_text.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "page_commands_fixture.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/rates.h"
#include "webpages/trunk_actions.h"

namespace {

using page_test::page_fixture;
using page_test::s;
using page_test::t;

// Gives the level of the newest log record whose text equals the argument exactly: the loop does
// not stop at a match, so a later one overwrites an earlier one. -1 means no such record. The log
// lock is held for the whole walk because the entries are shared.
int level_of(const std::string& text) {
    mutex_holder h(log_mutex);
    int level = -1;
    for (const log_record& r : log_entries)
        if (r.text.to_string() == text) level = r.level;
    return level;
}

// Sets up two domains and posts forms with the session placed in the first. Trunks of the second
// domain therefore stand for foreign rows in each test. The rights passed to post are 0 for an
// administrator, 1 for a domain administrator and 2 for a user.
class trunk_actions : public page_fixture {
protected:
    void SetUp() override {
        page_fixture::SetUp();
        settings_file_name = "pbx.xml";
        load_settings();
        // A test may end with this setting at "false", as the first one does. Emptying it here
        // lets the next test start with domain administrators allowed to change trunks.
        set_setting_raw(s_trunk_dom_admin, str());
        set_setting_raw(s_ac_dom_admin, str());
        own = add_domain("pbx.example");
        other = add_domain("other.example");
        // Emptied last, so that a test reading the server queue finds only what its own posts
        // sent.
        link_test::clear_queues();
    }
    void TearDown() override {
        link_test::clear_queues();
        page_fixture::TearDown();
    }
    // A domain takes two rows: the domain itself and an alias that carries the name and points
    // back to the domain by its id in decimal text. The id returned is the one trunks store in
    // their domain column.
    int add_domain(const char* name) {
        int d = domains.create_row(false);
        domains.set(d, str("name"), str(name), false, false);
        int a = domain_alias.create_row(false);
        domain_alias.set(a, str("domain"), dec(d), false, false);
        domain_alias.set(a, str("name"), str(name), false, false);
        return d;
    }
    static str dec(int n) { return str::format("%d", n); }
    // The type matters beyond the row itself: the selection keys of the trunk list are built from
    // it, as in "gateway_" plus the id.
    int add_trunk(int domain, const char* name, const char* type = "register") {
        int tr = trunks.create_row(false);
        trunks.set(tr, str("domain"), dec(domain), false, false);
        trunks.set(tr, str("name"), str(name), false, false);
        trunks.set(tr, str("type"), str(type), true, false);
        return tr;
    }
    // Posts the form as a session of those rights in the own domain.
    void post(int rights, std::map<std::string, std::string> fields) {
        // The session comes first, since the domain is then set on it. The domain is the own one
        // for each level of rights, also for an administrator.
        with_session(rights);
        set("domain", std::to_string(own));
        // Being a map, it holds a field name once, and the order in which a test lists its fields
        // does not reach the handler.
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        request.detached_output = str();
        request.handle_form(str("dom_trunks.htm"), form);
    }
    // Reads the table directly and not through the session, so a test sees what was stored. A
    // column never written reads as "".
    std::string cell(int tr, const char* column) { return t(trunks.get(tr, str(column))); }
    std::string var(const char* name) { return t(session().get_variable(str(name))); }
    int own = 0, other = 0;
};

TEST_F(trunk_actions, addtrunk_creates_and_loads_the_trunk) {
    // The form input is cleaned on the way in: " Carrier " loses its outer spaces and "alice x" is
    // cut at the space. The field reg_global ends up in the column global.
    post(1, {{"addtrunk", "Save"}, {"name", " Carrier "}, {"type", "register"}, {"reg_user", "alice x"},
             {"pass1", "pw"}, {"pass2", "pw"}, {"reg_global", "true"}});
    int tr = trunks.find2(str("domain"), dec(own), str("name"), str("Carrier"));
    // Stops the test here on failure, since the checks below use the id as a row and as the trunk
    // of the next post.
    ASSERT_GT(tr, 0);
    EXPECT_EQ(cell(tr, "reg_user"), "alice");
    EXPECT_EQ(cell(tr, "global"), "true");
    EXPECT_EQ(var("trunk"), std::to_string(tr));
    EXPECT_EQ(var("reg_user"), "alice");
    // The session gets a mask of eight asterisks in place of the password, so the page shown after
    // saving does not carry "pw".
    EXPECT_EQ(var("reg_pass"), "********");
    // Posted back with the mask (left out by the handler), the password stays.
    post(1, {{"addtrunk", "Save"}, {"trunk", std::to_string(tr)}, {"name", "Carrier"}, {"pass1", "********"},
             {"pass2", "********"}});
    EXPECT_EQ(cell(tr, "reg_pass"), "pw");
    // Another domain's id is refused, its row unchanged.
    int far = add_trunk(other, "Far");
    post(1, {{"addtrunk", "Save"}, {"trunk", std::to_string(far)}, {"name", "Mine"}});
    EXPECT_EQ(cell(far, "name"), "Far");
    EXPECT_EQ(cell(far, "domain"), std::to_string(other));
    // trunk_dom_admin "false": a domain administrator creates nothing.
    set_setting_raw(s_trunk_dom_admin, str("false"));
    // The count is taken after the earlier posts, which leave Carrier and Far, so only a row made
    // by the next post could change it.
    int rows = trunks.row_count();
    post(1, {{"addtrunk", "Save"}, {"name", "New"}});
    EXPECT_EQ(trunks.row_count(), rows);
}

TEST_F(trunk_actions, adddialplan_creates_a_plan_of_the_domain) {
    post(1, {{"adddialplan", "Add"}, {"name", "Local"}});
    EXPECT_GT(dial_plan.find2(str("domain"), dec(own), str("name"), str("Local")), 0);
    post(1, {{"adddialplan", "Add"}, {"name", "Local"}});
    // A second plan of the same name is reported through this variable, and the row count stays at
    // 1.
    EXPECT_EQ(var("dom_exists"), "true");
    EXPECT_EQ(dial_plan.row_count(), 1);
}

TEST_F(trunk_actions, deletetrunk_and_trunkdel) {
    int tr = add_trunk(own, "Main");
    int keep_plan = dial_plan.create_row(true);
    // Three entries of one plan point to the trunk. Deleting the trunk must remove each of them,
    // while the plan that held them stays.
    for (int i = 0; i < 3; i++) {
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("trunk"), dec(tr), false, false);
        dial_plan_entry.set(e, str("id"), dec(keep_plan), true, false);
    }
    int far = add_trunk(other, "Far");
    post(1, {{"deletetrunk", "Delete"}, {"trunk", std::to_string(far)}});
    EXPECT_TRUE(trunks.has_row(far));
    EXPECT_EQ(log.count("Did not delete trunk because domain is not the same"), 1);
    EXPECT_EQ(level_of("Did not delete trunk because domain is not the same"), 1);
    // Neither value names a trunk: one is zero, the other no number. Main and Far must both
    // survive, hence the count of 2.
    for (const char* bad : {"0", "x"}) {
        post(1, {{"deletetrunk", "Delete"}, {"trunk", bad}});
        EXPECT_EQ(trunks.row_count(), 2) << bad;
    }
    // A user may not delete the domain's trunk.
    post(2, {{"deletetrunk", "Delete"}, {"trunk", std::to_string(tr)}});
    EXPECT_TRUE(trunks.has_row(tr));
    post(1, {{"deletetrunk", "Delete"}, {"trunk", std::to_string(tr)}});
    EXPECT_FALSE(trunks.has_row(tr));
    EXPECT_EQ(dial_plan_entry.row_count(), 0);
    EXPECT_TRUE(dial_plan.has_row(keep_plan));
    // The variable is removed from the session, not just emptied, so no later page works on the id
    // of the deleted trunk.
    EXPECT_EQ(session().variables.count(str("trunk")), 0u);

    int second = add_trunk(own, "Second");
    // trunkdel carries the id as its own value, while deletetrunk reads it from the field trunk.
    // Both must check the domain.
    post(1, {{"trunkdel", std::to_string(far)}});
    EXPECT_TRUE(trunks.has_row(far));
    set_setting_raw(s_trunk_dom_admin, str("false"));
    post(1, {{"trunkdel", std::to_string(second)}});
    post(1, {{"deletetrunk", "Delete"}, {"trunk", std::to_string(second)}});
    EXPECT_TRUE(trunks.has_row(second));
    // With the setting emptied the same post succeeds, which shows that the setting alone had held
    // the deletion back.
    set_setting_raw(s_trunk_dom_admin, str());
    post(1, {{"trunkdel", std::to_string(second)}});
    EXPECT_FALSE(trunks.has_row(second));
}

TEST_F(trunk_actions, trunkreg_asks_the_server_for_a_new_registration) {
    int tr = add_trunk(own, "Main");
    int far = add_trunk(other, "Far");
    post(1, {{"trunkreg", std::to_string(far)}});
    EXPECT_TRUE(link_test::take_srv_queue().empty());
    std::string line = "Web interface triggered reregistration of trunk " + std::to_string(tr);
    EXPECT_EQ(log.count("Web interface triggered reregistration of trunk " + std::to_string(far)), 0);
    post(1, {{"trunkreg", std::to_string(tr)}});
    std::vector<std::string> sent = link_test::take_srv_queue();
    // Guards the access to sent[0] below and also fails if one click queued more than one request.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("<sns:ReregisterTrunk><Name>" + std::to_string(tr) + "</Name>"), std::string::npos);
    EXPECT_EQ(log.count(line), 1);
    EXPECT_EQ(level_of(line), 2);
}

TEST_F(trunk_actions, setrates_replaces_the_rates_of_an_own_trunk) {
    int tr = add_trunk(own, "Main");
    int far = add_trunk(other, "Far");
    // The foreign trunk needs a rate beforehand, otherwise the refused empty post below could not
    // be told from one that cleared it.
    import_rates(far, str("far,49,1,60,0\r\n"));
    // The "#Currency: EUR" line is not a rate: its value goes to the trunk's cur column, and the
    // second line becomes the rate row.
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(tr)}, {"rates", "#Currency: EUR\r\nDE,49,2,60,0\r\n"}});
    EXPECT_TRUE(trunk_has_rates(tr));
    EXPECT_EQ(cell(tr, "cur"), "EUR");
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(far)}, {"rates", ""}});
    EXPECT_TRUE(trunk_has_rates(far));
    post(1, {{"setrates", "Save"}, {"trunk", "9999"}, {"rates", "x,1,1,1,1"}});
    EXPECT_FALSE(trunks.has_row(9999));
    // An empty text is a valid import for an own trunk and removes its rates.
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(tr)}, {"rates", ""}});
    EXPECT_FALSE(trunk_has_rates(tr));
}

// The rates page saved as shown: the text it showed comes back, and the
// trunk keeps its rows (under their ids) and its currency, also an empty
// one that a new import would make "USD".
TEST_F(trunk_actions, setrates_with_the_shown_text_changes_nothing) {
    int bare = add_trunk(own, "Bare");
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(bare)}, {"rates", export_rates(bare).to_string()}});
    EXPECT_EQ(cell(bare, "cur"), "");
    EXPECT_FALSE(trunk_has_rates(bare));
    int tr = add_trunk(own, "Main");
    import_rates(tr, str("DE,49,2,60,0\r\nUS,1,3\r\n"));
    // The import above may fill in a currency, so it is emptied afterwards to get a trunk with
    // rates but no currency.
    trunks.set(tr, str("cur"), str(), true, true);
    // Remembering the row id tells a kept row from one deleted and imported again with equal
    // content.
    int first = find_rate(tr, str("49"));
    std::string shown = export_rates(tr).to_string();
    // As a browser sends a text area back: its line ends as CR LF.
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(tr)}, {"rates", shown}});
    EXPECT_EQ(find_rate(tr, str("49")), first);
    EXPECT_EQ(cell(tr, "cur"), "");
    EXPECT_EQ(export_rates(tr).to_string(), shown);
    // A changed text is imported as before.
    post(1, {{"setrates", "Save"}, {"trunk", std::to_string(tr)}, {"rates", shown + "FR,33,4\r\n"}});
    EXPECT_NE(find_rate(tr, str("33")), 0);
    EXPECT_EQ(cell(tr, "cur"), "USD");
}

TEST_F(trunk_actions, savetrunk_imports_only_into_the_own_domain) {
    int tr = add_trunk(own, "Main");
    int far = add_trunk(other, "Far");
    const std::string refused = "Could not save trunk because it affects another domain";
    // A foreign trunk, an id without a row and zero are refused alike, each with one log line,
    // which makes the 3 counted below.
    for (int id : {far, 9999, 0}) {
        post(1, {{"savetrunk", "Save"}, {"trunk", std::to_string(id)}, {"text", "Name: Taken"}});
        EXPECT_EQ(cell(far, "name"), "Far");
    }
    EXPECT_EQ(log.count(refused), 3);
    EXPECT_EQ(level_of(refused), 2);
    post(2, {{"savetrunk", "Save"}, {"trunk", std::to_string(tr)}, {"text", "Name: User"}});
    EXPECT_EQ(cell(tr, "name"), "Main");
    // 1 << 20 is 1048576 characters, and the name line adds 10 more. A text this long is refused
    // as a whole: not even its first line takes effect.
    std::string huge(1 << 20, 'a');
    post(1, {{"savetrunk", "Save"}, {"trunk", std::to_string(tr)}, {"text", "Name: Big\n" + huge}});
    EXPECT_EQ(cell(tr, "name"), "Main");
    // Keys match in any case and need no space after the colon. Only the first colon separates, so
    // "TO:sip:a:5060" stores "sip:a:5060".
    post(1, {{"savetrunk", "Save"}, {"trunk", std::to_string(tr)}, {"text", "NAME: Renamed\r\nTO:sip:a:5060"}});
    EXPECT_EQ(cell(tr, "name"), "Renamed");
    EXPECT_EQ(cell(tr, "to"), "sip:a:5060");
}

TEST_F(trunk_actions, selection_keys_skip_other_domains_and_missing_rows) {
    int a = add_trunk(own, "A", "register");
    int b = add_trunk(own, "B", "gateway");
    int far = add_trunk(other, "Far");
    std::string sa = "register_" + std::to_string(a), sb = "gateway_" + std::to_string(b),
                sf = "register_" + std::to_string(far);
    // Each selected row is judged by itself: the foreign and the missing one are passed over, and
    // the two own trunks in the same post are still disabled.
    post(1, {{"disable_trunks", "x"}, {sa, "on"}, {sb, "on"}, {sf, "on"}, {"register_9999", "on"}});
    EXPECT_EQ(cell(a, "dis"), "true");
    EXPECT_EQ(cell(b, "dis"), "true");
    EXPECT_EQ(cell(far, "dis"), "");
    EXPECT_FALSE(trunks.has_row(9999));
    post(1, {{"enable_trunks", "x"}, {sa, "on"}, {sf, "on"}});
    // Enabling writes "false", whereas a trunk never touched, like Far above, keeps an empty
    // column.
    EXPECT_EQ(cell(a, "dis"), "false");
    EXPECT_EQ(cell(b, "dis"), "true");
    post(1, {{"delete_trunks", "x"}, {sb, "on"}, {sf, "on"}});
    EXPECT_FALSE(trunks.has_row(b));
    EXPECT_TRUE(trunks.has_row(far));
    // An administrator reaches every domain.
    post(0, {{"disable_trunks", "x"}, {sf, "on"}});
    EXPECT_EQ(cell(far, "dis"), "true");
    // A user never.
    post(2, {{"delete_trunks", "x"}, {sa, "on"}});
    EXPECT_TRUE(trunks.has_row(a));
}

TEST_F(trunk_actions, page_commands_show_only_the_own_domains_trunks) {
    with_session(1);
    set("domain", std::to_string(own));
    int tr = add_trunk(own, "Main");
    // The value holds both quotes, angle brackets, an ampersand and a backslash, the characters
    // whose escaping is checked at the end of the test.
    trunks.set(tr, str("to"), str("sip:a\"b'<c>&d\\e"), true, false);
    int far = add_trunk(other, "Far");
    trunks.set(far, str("reg_pass"), str("secret"), true, false);
    import_rates(far, str("far,49,1,60,0\r\n"));
    import_rates(tr, str("own,49,1,60,0\r\n"));

    std::string out;
    EXPECT_EQ(run("trunk_list dom_trunk_edit.htm", &out), 0);
    EXPECT_NE(out.find("<a href=\"dom_trunk_edit.htm?trunk=" + std::to_string(tr) + "\">Main ("), std::string::npos);
    EXPECT_EQ(out.find("Far"), std::string::npos);
    EXPECT_NE(out.find("test.htm?trunkreg=" + std::to_string(tr)), std::string::npos);

    set("x", std::to_string(far));
    set("rates", "before");
    // The argument is the name of a variable holding the trunk id, not the id. For a foreign trunk
    // "rates" keeps its earlier value instead of being emptied.
    run("load_rates x");
    EXPECT_EQ(var("rates"), "before");
    run("load_trunk x");
    EXPECT_EQ(var("name"), "");
    set("x", std::to_string(tr));
    run("load_rates x");
    EXPECT_NE(var("rates").find("own,49"), std::string::npos);
    run("load_trunk x");
    EXPECT_EQ(var("name"), "Main");

    set("trunk", std::to_string(far));
    // A foreign trunk gives empty output but still returns 0, so the page goes on without the
    // text.
    EXPECT_EQ(run("trunk_txt", &out), 0);
    EXPECT_EQ(out, "");
    set("trunk", std::to_string(tr));
    run("trunk_txt", &out);
    // rfind with position 0 tests for a prefix. The doubled backslashes make the expected output
    // hold the characters \015\012, a line end written as octal escapes, not a real CR LF.
    EXPECT_EQ(out.rfind("# Trunk " + std::to_string(tr) + " in domain pbx.example\\015\\012Name: Main\\015\\012", 0),
              0u)
        << out;
    // Each special character becomes a backslash and its three-digit octal code: the double quote
    // is 34, so \042, and the backslash 92, so \134. Letters, colons and spaces pass unchanged.
    EXPECT_NE(out.find("To: sip:a\\042b\\047\\074c\\076\\046d\\134e\\015\\012"), std::string::npos) << out;
    EXPECT_EQ(log.count("Unknown SSI command trunk_txt"), 0);
}

}  // namespace
