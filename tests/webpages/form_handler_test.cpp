// The form handler: which action a form's fields select, under which rights,
// and which page answers.
#include "webpages/form_handler.h"
#include "../common/form_action_recorder.h"

#include <gtest/gtest.h>

#include <optional>

#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

using V = std::vector<std::string>;

// Every key of the chain (in order) and of the tail: how it is present,
// who may run it (A administrator, D administrator or domain administrator,
// E the editing rights: administrator, or domain administrator while the
// setting is not "false"; S any session) and whether the action itself
// checks the rights (then a refused key still ends the chain).
struct key_row {
    const char* key;
    char as;  // 'k' key (".x" accepted), 'f' field
    char who;
    const char* setting;  // the setting of an E row
    bool in_action;
};

const key_row chain_rows[] = {
    {"save", 'k', 'A', nullptr, false},         {"adddomain", 'k', 'A', nullptr, false},
    {"savetar", 'k', 'A', nullptr, false},      {"savepnp", 'k', 'A', nullptr, false},
    {"importcert", 'k', 'A', nullptr, false},   {"loadcore", 'k', 'A', nullptr, false},
    {"savemoh", 'k', 'A', nullptr, false},      {"deletemoh", 'k', 'A', nullptr, false},
    {"newmoh", 'k', 'A', nullptr, false},       {"editmoh", 'f', 'A', nullptr, false},
    {"restart", 'k', 'A', nullptr, false},      {"shutdown", 'k', 'A', nullptr, false},
    {"pbxstop", 'k', 'A', nullptr, false},      {"pbxrestart", 'k', 'A', nullptr, false},
    {"upgradepbx", 'k', 'A', nullptr, false},   {"restartsysservice", 'k', 'A', nullptr, false},
    {"restore", 'k', 'A', nullptr, false},      {"upload", 'k', 'A', nullptr, false},
    {"dump", 'k', 'A', nullptr, false},         {"quickdump", 'k', 'A', nullptr, false},
    {"testemail", 'k', 'A', nullptr, false},
    {"templates", 'k', 'A', nullptr, true},     {"translation", 'k', 'A', nullptr, true},
    {"editdomainname", 'k', 'A', nullptr, false}, {"getconfig", 'k', 'A', nullptr, false},
    {"adddialplan", 'k', 'E', "dp", false},     {"addtrunk", 'k', 'E', "trunk", false},
    {"setrates", 'k', 'E', "trunk", false},     {"addbutton", 'k', 'S', nullptr, false},
    {"addconf", 'k', 'S', nullptr, false},      {"searchadrbook", 'k', 'S', nullptr, false},
    {"addadrbook", 'k', 'S', nullptr, false},   {"loadadrbook", 'k', 'S', nullptr, false},
    {"deletetrunk", 'k', 'S', nullptr, false},  {"deletewav", 'k', 'S', nullptr, false},
    {"deletecert", 'k', 'A', nullptr, false},   {"editaccount", 'k', 'S', nullptr, false},
    {"editfiles", 'k', 'S', nullptr, false},    {"addacc", 'k', 'E', "ac", true},
    {"editdomain", 'k', 'D', nullptr, false},   {"savedial", 'k', 'S', nullptr, false},
    {"savetrunk", 'k', 'S', nullptr, false},    {"savebutton", 'k', 'S', nullptr, false},
    {"editbutton", 'k', 'S', nullptr, false},   {"addreg", 'k', 'S', nullptr, false},
    {"sendim", 'k', 'S', nullptr, false},       {"clearlog", 'f', 'A', nullptr, false},
    {"clearreg", 'f', 'S', nullptr, false},     {"welcome", 'f', 'S', nullptr, false},
    {"checksync", 'f', 'S', nullptr, false},    {"trunkdel", 'f', 'E', "trunk", true},
    {"trunkreg", 'f', 'E', "trunk", true},      {"adrbookdel", 'f', 'S', nullptr, false},
    {"domaindel", 'f', 'A', nullptr, false},    {"gotodomain", 'f', 'A', nullptr, false},
    {"domainedit", 'f', 'A', nullptr, false},   {"dialplanedit", 'f', 'E', "dp", false},
    {"dialplandel", 'f', 'E', "dp", false},     {"dialentrydel", 'f', 'E', "dp", false},
    {"bd", 'f', 'S', nullptr, false},           {"send_cdr", 'f', 'S', nullptr, false},
    {"sq", 'f', 'S', nullptr, false},           {"addaccess", 'f', 'A', nullptr, false},
    {"da", 'f', 'A', nullptr, false},           {"bc", 'f', 'S', nullptr, false},
    {"msgdel", 'f', 'S', nullptr, false},       {"delete_conf", 'f', 'S', nullptr, false},
    {"sched_conf", 'f', 'S', nullptr, false},   {"load_conf", 'f', 'S', nullptr, false},
    {"delete_call", 'f', 'S', nullptr, false},
};

const key_row tail_rows[] = {
    {"delete_selected", 'k', 'E', "ac", false},  {"reboot_selected", 'k', 'E', "ac", false},
    {"disable_selected", 'k', 'E', "ac", false}, {"enable_selected", 'k', 'E', "ac", false},
    {"delete_trunks", 'k', 'E', "trunk", false}, {"disable_trunks", 'k', 'E', "trunk", false},
    {"enable_trunks", 'k', 'E', "trunk", false}, {"delete_address", 'k', 'S', nullptr, false},
    {"white_list", 'k', 'S', nullptr, false},    {"black_list", 'k', 'S', nullptr, false},
    {"clear_reg", 'k', 'E', "ac", false},        {"remove_cellphone", 'k', 'E', "ac", false},
    {"remove_email", 'k', 'E', "ac", false},     {"remove_mac", 'k', 'E', "ac", false},
    {"acc_action", 'f', 'E', "ac", false},
};

int setting_of(const char* which) {
    std::string w = which;
    return w == "ac" ? s_ac_dom_admin : w == "dp" ? s_dp_dom_admin : s_trunk_dom_admin;
}

// The probe is a recorded key of the chain that any session may run.
const char* const probe = "searchadrbook";

size_t chain_index(const std::string& key) {
    for (size_t i = 0; i < std::size(chain_rows); i++)
        if (key == chain_rows[i].key) return i;
    return std::size(chain_rows);
}

bool may(const key_row& r, int rights, bool setting_false) {
    switch (r.who) {
    case 'A': return rights == 0;
    case 'D': return rights <= 1;
    case 'E': return rights == 0 || (rights == 1 && !setting_false);
    default: return rights <= 3;
    }
}

class form_handler : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        for (int s : {s_ac_dom_admin, s_dp_dom_admin, s_trunk_dom_admin}) set_setting_raw(s, str());
        // A restore here must not find the shipped archive.
        old_default = default_config_name;
        default_config_name = str("missing-default.tar");
    }
    void TearDown() override {
        default_config_name = old_default;
        fixture::TearDown();
    }
    str old_default;
    // Off: the actions really run (run() then reports none).
    bool record_actions = true;
    // The actions picked for a form posted by a session of those rights.
    std::vector<std::string> run(int rights, const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& page = "x.htm") {
        http_request& r = request(rights);
        if (session()) session()->set_variable(str("domain"), str("7"));
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        std::optional<form_action_recorder> recorder;
        if (record_actions) recorder.emplace();
        r.detached_output = str();
        r.handle_form(s(page), form);
        std::vector<std::string> actions;
        for (auto& h : handled_forms) actions.push_back(S(h.action));
        return actions;
    }
};

}  // namespace

TEST_F(form_handler, every_key_with_its_presence_and_rights) {
    for (bool setting_false : {false, true}) {
        for (const key_row* rows : {chain_rows, tail_rows}) {
            size_t n = rows == chain_rows ? std::size(chain_rows) : std::size(tail_rows);
            for (size_t i = 0; i < n; i++) {
                const key_row& k = rows[i];
                if (k.setting) set_setting_raw(setting_of(k.setting), str(setting_false ? "false" : ""));
                for (int rights : {0, 1, 2, 3}) {
                    bool ok = may(k, rights, setting_false);
                    // The probe follows in the chain: it runs whenever a
                    // refused key did not end the chain (tail keys never do).
                    V got = run(rights, {{k.key, "1"}, {probe, "1"}});
                    std::string key = k.key;
                    V want;
                    if (rows == tail_rows) {
                        want = {probe};
                        if (ok) want.push_back(key);
                    } else if (key == probe || i > chain_index(probe)) {
                        want = {probe};
                    } else if (ok) {
                        want = {key};
                    } else if (!k.in_action) {
                        want = {probe};
                    }
                    EXPECT_EQ(got, (want)) << k.key << " rights " << rights << " setting false " << setting_false;
                    // ".x": an image button for a key, nothing for a field.
                    V x = run(rights, {{std::string(k.key) + ".x", "12"}});
                    EXPECT_EQ(x, ((ok && k.as == 'k') ? V{k.key} : V{})) << k.key << ".x rights " << rights;
                }
                if (k.setting) set_setting_raw(setting_of(k.setting), str());
            }
        }
    }
}

TEST_F(form_handler, edge_cases_of_the_chain_and_the_tail) {
    // save runs first in the chain, addacc not.
    EXPECT_EQ(run(0, {{"save", "1"}, {"addacc", "1"}}), (V{"save"}));
    EXPECT_EQ(run(0, {{"addacc", "1"}}), (V{"addacc"}));
    EXPECT_EQ(run(0, {{"addbutton", "1"}, {"delete_trunks", "1"}}), (V{"addbutton", "delete_trunks"}));
    EXPECT_EQ(run(0, {{"save.x", "3"}, {"save.y", "4"}}), (V{"save"}));
    EXPECT_EQ(run(0, {{"clearlog.x", "3"}}), V{});
    // A domain administrator's save does not match: a later key runs.
    EXPECT_EQ(run(1, {{"save", "1"}, {"addbutton", "1"}}), (V{"addbutton"}));
    // A domain administrator's templates matches, runs nothing and ends the chain.
    EXPECT_EQ(run(1, {{"templates", "1"}, {probe, "1"}}), V{});
    // Empty values are no keys; unknown keys run nothing.
    EXPECT_EQ(run(0, {{"save", ""}, {"nonsense", "1"}}), V{});
    // A field of the chain and a key of the tail both run, each with the
    // domain of the request's start.
    EXPECT_EQ(run(0, {{"gotodomain", "3"}, {"delete_address", "1"}}), (V{"gotodomain", "delete_address"}));
    for (auto& h : handled_forms) EXPECT_EQ(h.session_domain, 7) << S(h.action);
    // Without a session nothing runs.
    EXPECT_EQ(run(-1, {{probe, "1"}}), V{});
}

// An account of domain 7 with one alias; the alias row id.
int alias_in_domain_7(const char* name) {
    int account = users.create_row(false);
    users.set(account, s("type"), s("extensions"), false, false);
    users.set(account, s("domain"), s("7"), true, false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, s("user"), s(std::to_string(account)), false, false);
    user_alias.set(alias, s("domain"), s("7"), false, false);
    user_alias.set(alias, s("name"), s(name), true, false);
    users.set(account, s("alias"), s(std::to_string(alias)), true, false);
    return alias;
}

TEST_F(form_handler, user_sessions_may_not_edit_accounts_even_with_an_empty_setting) {
    record_actions = false;
    // The setting empty: administrators and domain administrators, never a user
    // or a console session.
    domains.set(7, s("display"), s("Seven"), true, false);
    int a = alias_in_domain_7("41");
    auto select = [&](const char* key) {
        return std::vector<std::pair<std::string, std::string>>{{key, "1"}, {"sel_" + std::to_string(a), "on"}};
    };
    run(2, select("delete_selected"));
    run(3, select("delete_selected"));
    EXPECT_TRUE(user_alias.has_row(a));
    run(1, select("delete_selected"));
    EXPECT_FALSE(user_alias.has_row(a));
    set_setting_raw(s_ac_dom_admin, str("false"));
    a = alias_in_domain_7("42");
    run(1, select("delete_selected"));
    EXPECT_TRUE(user_alias.has_row(a));
    run(0, select("delete_selected"));
    EXPECT_FALSE(user_alias.has_row(a));
    // A user may not save the domain settings; a domain administrator may.
    run(2, {{"editdomain", "1"}, {"display", "Mine"}});
    EXPECT_EQ(S(domains.get(7, s("display"))), "Seven");
    run(1, {{"editdomain", "1"}, {"display", "Ours"}});
    EXPECT_EQ(S(domains.get(7, s("display"))), "Ours");
}

TEST_F(form_handler, masked_secrets_are_left_out_of_the_form) {
    record_actions = false;
    set_setting_raw(s_pw_pass, str("stored digest"));
    set_setting_raw(s_dns_domain_name, str());
    run(0, {{"save", "1"}, {"pw_pass", "********"}, {"dns_domain_name", "new.example"}});
    EXPECT_EQ(get_setting(s_pw_pass), "stored digest");
    EXPECT_EQ(get_setting(s_dns_domain_name), "new.example");
}

TEST_F(form_handler, the_page_served_and_reg_index_when_none_is_named) {
    put("html/reg_index.htm", "INDEX-PAGE");
    put("html/other.htm", "OTHER-PAGE");
    run(0, {{probe, "1"}}, "");
    std::string out = S(req.detached_output);
    EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u) << out;
    EXPECT_NE(out.find("INDEX-PAGE"), std::string::npos) << out;
    ASSERT_EQ(handled_forms.size(), 1u);
    EXPECT_EQ(S(handled_forms[0].page), "reg_index.htm");
    run(2, {{"save", "1"}}, "other.htm");
    out = S(req.detached_output);
    EXPECT_NE(out.find("OTHER-PAGE"), std::string::npos) << out;
    EXPECT_EQ(out.find("304"), std::string::npos);
}

TEST(form_fields_test, selection_fields_and_presence) {
    std::map<str, str> form = {{s("x_0"), s("on")},      {s("x_abc"), s("on")}, {s("sel_12"), s("on")},
                               {s("__a__7"), s("on")},   {s("acc_action"), s("delete")},
                               {s("delete_selected"), s("1")}, {s("big_99999999999"), s("on")}};
    EXPECT_EQ(selected_row_ids(form), (std::vector<int>{7, 12}));
    EXPECT_TRUE(has_form_action(form, "delete_selected"));
    EXPECT_FALSE(has_form_action(form, "missing"));
    form[s("img.x")] = s("5");
    EXPECT_TRUE(has_form_action(form, "img"));
    EXPECT_FALSE(has_form_field(form, "img"));
    EXPECT_EQ(S(form_value(form, "nothing")), "");
}

TEST_F(form_handler, ten_thousand_fields_run_one_action) {
    record_actions = false;
    int a = alias_in_domain_7("51"), b = alias_in_domain_7("52");
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < 10000; i++) fields.push_back({"f_" + std::to_string(i), "on"});
    fields.push_back({"delete_selected", "1"});
    std::map<str, str> form;
    for (auto& [n, v] : fields) form[s(n)] = s(v);
    EXPECT_EQ(selected_row_ids(form).size(), 9999u);
    EXPECT_EQ(run(0, fields), V{});
    // The selection named both aliases (f_1 and f_2): both went, once.
    EXPECT_FALSE(user_alias.has_row(a));
    EXPECT_FALSE(user_alias.has_row(b));
    EXPECT_EQ(user_alias.row_count(), 0);
}
