// The trunk form: the field table, the name rule, the result variables and
// log lines, one announced save per form, the password pair and its mask,
// foreign trunks, and the dial plan created by name.
#include "admin/trunk_form.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../config/config_fixture.h"
#include "../link/link_test_util.h"
#include "admin/trunk_admin.h"
#include "admin/trunk_setup.h"
#include "config/lookup.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

using namespace link_test;

namespace {

using form = std::map<str, str>;

// Works with one session of domain d that lasts for the whole test, plus a second domain for
// foreign trunks. Since result variables stay in that session, a has_var() check after a later
// save also proves that old results were cleared.
class trunk_form_test : public config_test {
protected:
    void SetUp() override {
        config_test::SetUp();
        d = add_domain("pbx.example");
        other = add_domain("other.example");
        session.set_variable(str("domain"), dec(d));
        clear_queues();
        // Lets row changes of trunks queue the messages that setups() counts. It is set after
        // clear_queues(), so counting starts from empty queues.
        trunks.set_change_callback(on_trunk_row_changed);
    }
    void TearDown() override {
        // The trunks table outlives the fixture, so the callback has to be taken off again or it
        // would keep firing in later tests.
        trunks.set_change_callback(nullptr);
        clear_queues();
    }
    // Saves the form; the posted "trunk" afterwards.
    std::string save(form f) {
        // save_trunk_form puts the id of a new trunk into the map. After a refused creation the
        // entry is empty, while a refused update still shows the posted id.
        save_trunk_form(session, f);
        return S(f[str("trunk")]);
    }
    std::string var(const char* name) { return S(session.get_variable(str(name))); }
    // Looks in the map itself, which tells a variable that is absent from one that is set but
    // empty.
    bool has_var(const char* name) { return session.variables.count(str(name)) != 0; }
    std::string cell(int t, const char* column) { return S(trunks.get(t, str(column))); }
    // Counts the SetupTrunk messages and empties the queue as it does so. Each call therefore
    // covers only what was saved since the previous one.
    int setups() {
        int n = 0;
        for (const std::string& e : take_srv_queue()) n += e.find("<sns:SetupTrunk>") != std::string::npos;
        return n;
    }
    http_session session{1};
    int d = 0, other = 0;
};

TEST_F(trunk_form_test, every_field_of_the_table_is_saved_and_loaded) {
    // (form field, posted, column, stored): first-word fields keep their
    // first word, every other field its whole text.
    struct row {
        // Field and column share a name except for reg_global, which is stored in "global".
        // Loading sets variables by field name, so both are needed here.
        const char* field;
        const char* posted;
        const char* column;
        const char* stored;
    } rows[] = {
        {"type", "register", "type", "register"},
        {"to", "sip:carrier.example:5060", "to", "sip:carrier.example:5060"},
        {"dir", "inout", "dir", "inout"},
        {"dis", "false", "dis", "false"},
        {"reg_global", "true", "global", "true"},
        {"reg_display", "Main Line", "reg_display", "Main Line"},
        {"reg_account", "  4930123 extra", "reg_account", "4930123"},
        {"reg_registrar", "sip.example:5070 x", "reg_registrar", "sip.example:5070"},
        {"reg_keep", "30 seconds", "reg_keep", "30"},
        {"reg_user", "alice bob", "reg_user", "alice"},
        {"icid", "icid-1 more", "icid", "icid-1"},
        {"require", "a b", "require", "a b"},
        {"outbound_proxy", "sip:proxy.example z", "outbound_proxy", "sip:proxy.example"},
        {"remote_party", "with blank", "remote_party", "with blank"},
        {"dial_extension", "9 1", "dial_extension", "9 1"},
        {"prefix", "0 0", "prefix", "0 0"},
        {"trusted", "true", "trusted", "true"},
        {"redirect", "false", "redirect", "false"},
        {"rfcrtp", "true", "rfcrtp", "true"},
        {"analog", "false", "analog", "false"},
        {"send_email", "a@b.example c@d.example", "send_email", "a@b.example c@d.example"},
        {"use_uuid", "true", "use_uuid", "true"},
        {"use_epid", "true", "use_epid", "true"},
        {"ring180", "true", "ring180", "true"},
        {"failover", "4xx 5xx", "failover", "4xx 5xx"},
        {"privacy", "1", "privacy", "1"},
        {"glob", "2", "glob", "2"},
        {"request_timeout", "32", "request_timeout", "32"},
        {"codecs", "0 8 9", "codecs", "0 8 9"},
        {"codec_lock", "true", "codec_lock", "true"},
        {"expires", "3600", "expires", "3600"},
        {"from_user", "x y", "from_user", "x y"},
        {"tel", "true", "tel", "true"},
        {"dtmf", "rfc", "dtmf", "rfc"},
        {"aadr", "10.0.0.1 10.0.0.2", "aadr", "10.0.0.1 10.0.0.2"},
        {"interoffice", "true", "interoffice", "true"},
        {"dialplan", "5", "dialplan", "5"},
    };
    form f = {{str("name"), str("  Carrier 1\t\r\n")}, {str("pass1"), str("pw")}, {str("pass2"), str("pw")}};
    for (const row& r : rows) f[str(r.field)] = str(r.posted);
    std::string id = save(f);
    // std::stoi throws on an empty id, so a refused save ends the test at this point.
    int t = std::stoi(id);
    EXPECT_EQ(setups(), 1);   // one save with notification
    EXPECT_EQ(cell(t, "name"), "Carrier 1");
    EXPECT_EQ(cell(t, "domain"), S(dec(d)));
    EXPECT_EQ(cell(t, "reg_pass"), "pw");
    for (const row& r : rows) EXPECT_EQ(cell(t, r.column), r.stored) << r.field;
    EXPECT_FALSE(has_var("name"));
    EXPECT_FALSE(has_var("dom_name"));
    EXPECT_FALSE(has_var("dom_exists"));

    load_trunk_form(session, str(id.c_str()));
    EXPECT_EQ(var("trunk"), id);
    EXPECT_EQ(var("name"), "Carrier 1");
    // The mask has a fixed form and does not follow the length of the password, here the two
    // letters "pw".
    EXPECT_EQ(var("reg_pass"), "********");   // the stored password never reaches the page
    for (const row& r : rows) EXPECT_EQ(var(r.field), r.stored) << r.field;

    // An unknown id: every field empty.
    load_trunk_form(session, str("9999"));
    EXPECT_EQ(var("trunk"), "9999");
    for (const row& r : rows) EXPECT_EQ(var(r.field), "") << r.field;
    EXPECT_EQ(var("reg_pass"), "");
}

TEST_F(trunk_form_test, creation_uuid_log_line_and_name_rule) {
    // Has to exist before the save, or the line about the new trunk would be missed.
    captured_log log(LOG_TRUNK);
    std::string id = save({{str("name"), str("Main")}, {str("type"), str("gateway")}});
    int t = std::stoi(id);
    EXPECT_EQ(log.count("Adding new trunk Main (id=" + id + ", type=gateway) in domain pbx.example"), 1);
    std::string uuid = cell(t, "uuid");
    EXPECT_EQ(uuid.size(), 45u);
    EXPECT_EQ(uuid.rfind("urn:uuid:", 0), 0u);

    // Names against the rule: "dom_name" and "name", the table unchanged.
    for (const char* bad : {"", "   ", "a@b", "a:b", "caf\xC3\xA9", "a<b", "a/b"}) {
        int rows = trunks.row_count();
        save({{str("name"), str(bad)}});
        EXPECT_EQ(var("dom_name"), "true") << bad;
        // The refused name goes back to the page trimmed, so "   " comes back as an empty text.
        EXPECT_EQ(var("name"), S(str(bad).trim(str::lws))) << bad;
        EXPECT_EQ(trunks.row_count(), rows) << bad;
    }
    // The single message belongs to the creation of Main; the refused names announced nothing.
    EXPECT_EQ(setups(), 1);

    // Taken in this domain: "dom_exists" and the log line; free in another.
    save({{str("name"), str("Main")}});
    EXPECT_EQ(var("dom_exists"), "true");
    EXPECT_FALSE(has_var("dom_name"));
    EXPECT_EQ(var("name"), "Main");
    EXPECT_EQ(log.count("Trunk Main in domain pbx.example already exists"), 1);
    // The same session moves to the second domain, where the name is free. The save must also
    // clear the dom_exists left by the refusal before it.
    session.set_variable(str("domain"), dec(other));
    EXPECT_NE(save({{str("name"), str("Main")}}), "");
    EXPECT_FALSE(has_var("dom_exists"));
    EXPECT_EQ(trunks.row_count(), 2);
}

TEST_F(trunk_form_test, saving_under_its_own_name_renaming_and_bad_ids) {
    int a = std::stoi(save({{str("name"), str("A")}}));
    int b = std::stoi(save({{str("name"), str("B")}}));
    std::string uuid = cell(a, "uuid");
    // Throws away the messages of the two creations, so the next count covers only the update.
    setups();
    // A trunk's own row does not count as a duplicate of its name.
    EXPECT_EQ(save({{str("name"), str("A")}, {str("trunk"), dec(a)}, {str("to"), str("x")}}), S(dec(a)));
    EXPECT_EQ(cell(a, "to"), "x");
    EXPECT_EQ(cell(a, "uuid"), uuid);
    EXPECT_EQ(setups(), 1);
    save({{str("name"), str("B")}, {str("trunk"), dec(a)}});
    EXPECT_EQ(var("dom_exists"), "true");
    EXPECT_EQ(cell(a, "name"), "A");
    // "0" or no number: nothing written, no result variable.
    for (const char* id : {"0", "x"}) {
        int rows = trunks.row_count();
        save({{str("name"), str("New")}, {str("trunk"), str(id)}});
        // The refused rename above left dom_exists set, so this also checks that a save with a bad
        // id clears earlier results.
        EXPECT_FALSE(has_var("dom_exists")) << id;
        EXPECT_FALSE(has_var("dom_name")) << id;
        EXPECT_EQ(trunks.row_count(), rows) << id;
    }
    // Covers the refused rename as well as both bad ids, since the queue was last emptied before
    // them.
    EXPECT_EQ(setups(), 0);
    EXPECT_EQ(cell(b, "name"), "B");
}

// The steps share one trunk and build on each other, so their order matters: "old" must survive
// two steps before "new" replaces it. Missing fields keep the password, while two empty ones clear
// it. This differs from create_trunk, where an update without reg_pass empties the column.
TEST_F(trunk_form_test, password_pair_and_its_mask) {
    int t = std::stoi(save({{str("name"), str("T")}, {str("pass1"), str("old")}, {str("pass2"), str("old")}}));
    struct step {
        const char* label;
        form extra;
        const char* stored;
    } steps[] = {
        {"different values keep the password", {{str("pass1"), str("a")}, {str("pass2"), str("b")}}, "old"},
        // The form handler leaves the posted mask out: both fields missing.
        {"the mask posted back keeps it", {}, "old"},
        {"a new pair replaces it", {{str("pass1"), str("new")}, {str("pass2"), str("new")}}, "new"},
        {"two empty fields empty it", {{str("pass1"), str()}, {str("pass2"), str()}}, ""},
    };
    for (const step& s : steps) {
        // Name and id are added to every step: without the id the save would be a creation, and
        // without the name it would be refused.
        form f = s.extra;
        f[str("name")] = str("T");
        f[str("trunk")] = dec(t);
        save(f);
        EXPECT_EQ(cell(t, "reg_pass"), s.stored) << s.label;
    }
}

TEST_F(trunk_form_test, another_domains_trunk_is_neither_loaded_nor_saved) {
    http_session admin(0);
    admin.set_variable(str("domain"), dec(other));
    form f = {{str("name"), str("Far")}, {str("pass1"), str("secret")}, {str("pass2"), str("secret")},
              {str("reg_user"), str("far")}};
    // Called directly because save() always uses the fixture's session, which belongs to the first
    // domain.
    save_trunk_form(admin, f);
    int far = f[str("trunk")].to_int();
    ASSERT_GT(far, 0);
    EXPECT_EQ(cell(far, "domain"), S(dec(other)));

    // This refusal is logged under LOG_WEB, unlike the creation and duplicate lines, which go to
    // LOG_TRUNK.
    captured_log log(LOG_WEB);
    save({{str("name"), str("Mine")}, {str("trunk"), dec(far)}});
    EXPECT_EQ(cell(far, "domain"), S(dec(other)));
    EXPECT_EQ(cell(far, "name"), "Far");
    EXPECT_EQ(log.count("Could not save trunk because it affects another domain"), 1);
    load_trunk_form(session, dec(far));
    // A foreign trunk loads like an unknown id: the fields come back empty, with no sign of the
    // stored values.
    EXPECT_EQ(var("reg_user"), "");
    EXPECT_EQ(var("name"), "");
    // The administrator sees it.
    load_trunk_form(admin, dec(far));
    EXPECT_EQ(S(admin.get_variable(str("reg_user"))), "far");
}

TEST_F(trunk_form_test, co_lines_follow_the_form) {
    int t = std::stoi(save({{str("name"), str("T")}, {str("co_lines"), str("100 101:o")},
                            {str("dialog_permission"), str("perm")}}));
    str lines, permission;
    trunk_colines_list(t, lines, permission);
    // The posted text comes back unchanged, including the ":o" suffix of the second line; the form
    // load below must give the same text.
    EXPECT_EQ(S(lines), "100 101:o");
    EXPECT_EQ(S(permission), "perm");
    load_trunk_form(session, dec(t));
    EXPECT_EQ(var("co_lines"), "100 101:o");
    EXPECT_EQ(var("dialog_permission"), "perm");
}

TEST_F(trunk_form_test, dial_plan_by_name) {
    add_dial_plan(session, str(" Local "));
    // Found under "Local", so the blanks around the posted name were removed before storing.
    int plan = dial_plan.find2(str("domain"), dec(d), str("name"), str("Local"));
    EXPECT_GT(plan, 0);
    // On success "name" stays unset; only a refusal hands the name back to the page.
    EXPECT_FALSE(has_var("name"));
    add_dial_plan(session, str("Local"));
    EXPECT_EQ(var("dom_exists"), "true");
    EXPECT_EQ(var("name"), "Local");
    add_dial_plan(session, str("bad:name"));
    EXPECT_EQ(var("dom_name"), "true");
    // Each call clears the result of the one before, here the dom_exists of the duplicate.
    EXPECT_FALSE(has_var("dom_exists"));
    // Neither the duplicate nor the name with a colon added a row.
    EXPECT_EQ(dial_plan.row_count(), 1);
    session.set_variable(str("domain"), dec(other));
    add_dial_plan(session, str("Local"));
    EXPECT_EQ(dial_plan.row_count(), 2);
}

}  // namespace
