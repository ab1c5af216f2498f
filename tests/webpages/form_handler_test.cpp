// The form handler: which action a form's fields select, under which rights,
// and which page answers.
#include "webpages/form_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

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
        handled_forms.clear();
    }
    // The actions run for a form posted by a session of those rights.
    std::vector<std::string> run(int rights, const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& page = "x.htm") {
        http_request& r = request(rights);
        if (session()) session()->set_variable(str("domain"), str("7"));
        std::map<str, str> form;
        for (auto& [n, v] : fields) form[s(n)] = s(v);
        handled_forms.clear();
        r.detached_output = str();
        r.handle_form(s(page), form);
        std::vector<std::string> actions;
        for (auto& h : handled_forms) actions.push_back(S(h.action));
        return actions;
    }
};

using V = std::vector<std::string>;

// Keys whose actions are built leave no record; their own tests check what
// they do (list_form_actions_test.cpp).
const std::set<std::string> built_keys = {"searchadrbook", "addadrbook",     "loadadrbook", "adrbookdel",
                                          "delete_address", "white_list",     "black_list",  "delete_call"};
V recorded(V keys) {
    keys.erase(std::remove_if(keys.begin(), keys.end(), [](const std::string& k) { return built_keys.count(k) != 0; }),
               keys.end());
    return keys;
}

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
                    // addbutton follows in the chain: it runs whenever a
                    // refused key did not end the chain (tail keys never do).
                    V got = run(rights, {{k.key, "1"}, {"addbutton", "1"}});
                    std::string key = k.key;
                    V want;
                    if (rows == tail_rows) {
                        want = {"addbutton"};
                        if (ok) want.push_back(key);
                    } else if (key == "addbutton" || i > 27) {
                        want = {"addbutton"};
                    } else if (ok) {
                        want = {key};
                    } else if (!k.in_action) {
                        want = {"addbutton"};
                    }
                    EXPECT_EQ(got, recorded(want)) << k.key << " rights " << rights << " setting false " << setting_false;
                    // ".x": an image button for a key, nothing for a field.
                    V x = run(rights, {{std::string(k.key) + ".x", "12"}});
                    EXPECT_EQ(x, recorded((ok && k.as == 'k') ? V{k.key} : V{})) << k.key << ".x rights " << rights;
                }
                if (k.setting) set_setting_raw(setting_of(k.setting), str());
            }
        }
    }
}

TEST_F(form_handler, edge_cases_of_the_chain_and_the_tail) {
    EXPECT_EQ(run(0, {{"save", "1"}, {"addacc", "1"}}), V{"save"});
    EXPECT_EQ(run(0, {{"addacc", "1"}, {"delete_selected", "1"}}), (V{"addacc", "delete_selected"}));
    EXPECT_EQ(run(0, {{"save.x", "3"}, {"save.y", "4"}}), V{"save"});
    EXPECT_EQ(run(0, {{"clearlog.x", "3"}}), V{});
    // A domain administrator's save does not match: a later key runs.
    EXPECT_EQ(run(1, {{"save", "1"}, {"addbutton", "1"}}), V{"addbutton"});
    // A domain administrator's templates matches, runs nothing and ends the chain.
    EXPECT_EQ(run(1, {{"templates", "1"}, {"addbutton", "1"}}), V{});
    // Empty values are no keys; unknown keys run nothing.
    EXPECT_EQ(run(0, {{"save", ""}, {"nonsense", "1"}}), V{});
    // gotodomain and delete_address both see the domain of the request's start.
    EXPECT_EQ(run(0, {{"gotodomain", "3"}, {"delete_address", "1"}}), recorded(V{"gotodomain", "delete_address"}));
    for (auto& h : handled_forms) EXPECT_EQ(h.session_domain, 7) << S(h.action);
    // Without a session nothing runs.
    EXPECT_EQ(run(-1, {{"addbutton", "1"}}), V{});
}

TEST_F(form_handler, user_sessions_may_not_edit_accounts_even_with_an_empty_setting) {
    // The setting empty: administrators and domain administrators, never a user
    // or a console session.
    EXPECT_EQ(run(2, {{"delete_selected", "1"}}), V{});
    EXPECT_EQ(run(3, {{"clear_reg", "1"}, {"remove_email", "1"}}), V{});
    EXPECT_EQ(run(1, {{"delete_selected", "1"}}), V{"delete_selected"});
    set_setting_raw(s_ac_dom_admin, str("false"));
    EXPECT_EQ(run(1, {{"delete_selected", "1"}}), V{});
    EXPECT_EQ(run(0, {{"delete_selected", "1"}}), V{"delete_selected"});
    // A user may not save the domain settings; a domain administrator may.
    EXPECT_EQ(run(2, {{"editdomain", "1"}}), V{});
    EXPECT_EQ(run(1, {{"editdomain", "1"}}), V{"editdomain"});
}

TEST_F(form_handler, masked_secrets_are_left_out_of_the_form) {
    EXPECT_EQ(run(0, {{"save", "1"}, {"pw_pass", "********"}, {"smtp_pass", "new"}}), V{"save"});
    ASSERT_EQ(handled_forms.size(), 1u);
    EXPECT_EQ(handled_forms[0].fields.count(str("pw_pass")), 0u);
    EXPECT_EQ(S(handled_forms[0].fields[str("smtp_pass")]), "new");
}

TEST_F(form_handler, the_page_served_and_reg_index_when_none_is_named) {
    put("html/reg_index.htm", "INDEX-PAGE");
    put("html/other.htm", "OTHER-PAGE");
    run(0, {{"addbutton", "1"}}, "");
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
    std::vector<std::pair<std::string, std::string>> fields;
    for (int i = 0; i < 10000; i++) fields.push_back({"f_" + std::to_string(i), "on"});
    fields.push_back({"delete_selected", "1"});
    EXPECT_EQ(run(0, fields), V{"delete_selected"});
    ASSERT_EQ(handled_forms.size(), 1u);
    EXPECT_EQ(selected_row_ids(handled_forms[0].fields).size(), 9999u);
}
