// The actions on selected accounts: which aliases each family reaches and
// what it changes.
#include "webpages/selected_accounts.h"

#include <gtest/gtest.h>

#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "webpages/account_forms.h"
#include "webpages_fixture.h"

using namespace webpages_test;

namespace {

// Form values and session variables are text, so row ids are turned into decimal text here.
str dec(int n) { return str::format("%d", n); }

// Two domains, each with an extension "40", so an action that went by account name instead of by
// row would hit the wrong one. The accounts are made through the ordinary account form, and the
// tests then tick them by alias id.
class selected_accounts : public fixture {
protected:
    void SetUp() override {
        fixture::SetUp();
        set_setting_raw(s_ac_dom_admin, str());
        domain = create_domain(str("pbx.example"), str());
        other = create_domain(str("other.example"), str());
        a = account(domain, "extensions", "40");
        b = account(domain, "extensions", "41");
        f = account(other, "extensions", "40");
        att = account(domain, "attendants", "500");
        // The attendant is left out on purpose: writing an extension setting for it would spoil
        // the later check that there are exactly three extension rows.
        for (int x : {a, b, f}) {
            set_extension_setting(x, s("email_address"), s("x@example.com"));
            set_extension_setting(x, s("cell_dis"), s("0171 5"));
            set_extension_setting(x, s("dnd"), s("true"));
        }
    }
    // Creates the account with administrator rights in the domain named by the session variable,
    // then looks it up again by name. The result is the user row id, or 0 when no such account was
    // made.
    int account(int dom, const char* type, const char* name) {
        http_session se(0);
        se.set_variable(s("domain"), dec(dom));
        // Extensions take their name in "account1", other types in "account".
        if (std::string(type) == "extensions") add_accounts_form(se, {{s("type"), s(type)}, {s("account1"), s(name)}});
        else add_accounts_form(se, {{s("type"), s(type)}, {s("account"), s(name)}});
        return find_user(dom, s(name), false);
    }
    // The selection keys carry the id of the alias row, while the tests hold user row ids; this
    // bridges the two.
    int alias(int account) { return users.get(account, s("alias")).to_int(); }
    // Builds what ticked check boxes would post: an alias with id 12 gives the field "sel_12" with
    // the value "on".
    form_fields pick(std::initializer_list<int> accounts) {
        form_fields form;
        for (int x : accounts) form[s("sel_" + std::to_string(alias(x)))] = s("on");
        // This key and the next name no alias, so an action given this form must get past them and
        // still handle the real ones.
        form[s("sel_0")] = s("on");
        form[s("sel_abc")] = s("on");
        return form;
    }
    std::string ext(int account, const char* column) { return S(get_extension_setting(account, s(column))); }
    // A form through the form handler by a session of those rights on the domain.
    void post(int rights, form_fields form) {
        // The form carries no domain of its own, so the session must have it before the form is
        // handled.
        http_request& r = request(rights);
        session()->set_variable(s("domain"), dec(domain));
        r.handle_form(s("x.htm"), form);
    }
    int domain = 0, other = 0, a = 0, b = 0, f = 0, att = 0;
};

TEST_F(selected_accounts, a_domain_administrator_reaches_only_the_own_domain) {
    test_support::marked_log log(true);
    form_fields form = pick({a, f});
    disable_selected_accounts(form, 1, domain);
    EXPECT_EQ(S(users.get(a, s("disabled"))), "true");
    // Not compared with "false": an account that was never disabled need not hold that text, and
    // only "true" would be wrong.
    EXPECT_NE(S(users.get(f, s("disabled"))), "true");
    enable_selected_accounts(form, 1, domain);
    EXPECT_EQ(S(users.get(a, s("disabled"))), "false");
    reboot_selected_accounts(form, 1, domain);
    // The line names the user row id, not the alias id that the form carried.
    EXPECT_EQ(log.count("Reboot accounts initiated from the web interface on user id " + std::to_string(a)), 1);
    EXPECT_EQ(log.count("Reboot accounts initiated from the web interface on user id " + std::to_string(f)), 0);
    // Deletion comes last, since the steps before it still need the row of a.
    delete_selected_accounts(form, 1, domain);
    EXPECT_EQ(find_user(domain, s("40"), false), 0);
    // Asks for the same row id, so a deleted and newly created account would fail too.
    EXPECT_EQ(find_user(other, s("40"), false), f);
    // An administrator reaches every domain.
    disable_selected_accounts(pick({f}), 0, domain);
    EXPECT_EQ(S(users.get(f, s("disabled"))), "true");
    delete_selected_accounts(pick({f}), 0, domain);
    EXPECT_EQ(find_user(other, s("40"), false), 0);
}

TEST_F(selected_accounts, the_clearing_family_skips_foreign_domains_and_other_types) {
    int r = registrations.create_row(false);
    registrations.set(r, s("tuser"), dec(b), true, false);
    int rf = registrations.create_row(false);
    registrations.set(rf, s("tuser"), dec(f), true, false);
    form_fields form = pick({a, f, att});
    // b is ticked by hand with the same key that pick() builds. It owns the registration that must
    // go, while the one of f must stay.
    form[s("sel_" + std::to_string(alias(b)))] = s("on");
    remove_selected_emails(form, domain);
    remove_selected_cellphones(form, domain);
    reset_selected_dnd(form, domain);
    clear_selected_registrations(form, domain);
    EXPECT_EQ(ext(a, "email_address"), "");
    EXPECT_EQ(ext(a, "cell_dis"), "");
    // Resetting writes "false", whereas the removed address and number are left empty.
    EXPECT_EQ(ext(a, "dnd"), "false");
    EXPECT_FALSE(registrations.has_row(r));
    EXPECT_EQ(ext(f, "email_address"), "x@example.com");
    EXPECT_EQ(ext(f, "cell_dis"), "0171 5");
    EXPECT_EQ(ext(f, "dnd"), "true");
    EXPECT_TRUE(registrations.has_row(rf));
    // The attendant has no extension record: nothing written anywhere.
    EXPECT_EQ(extensions.row_count(), 3);
}

TEST_F(selected_accounts, acc_action_runs_one_action_and_keys_combine_harmlessly) {
    set_extension_setting(a, s("mac"), s("001122334455"));
    form_fields form = pick({a});
    form[s("acc_action")] = s("reset_dnd");
    post(1, form);
    EXPECT_EQ(ext(a, "dnd"), "false");
    EXPECT_EQ(ext(a, "email_address"), "x@example.com");
    // delete is not offered through the list.
    form[s("acc_action")] = s("delete_selected");
    // Posted with administrator rights, so that missing rights cannot be the reason why nothing is
    // deleted.
    post(0, form);
    EXPECT_EQ(find_user(domain, s("40"), false), a);
    // remove_mac as a key and through the list.
    form[s("acc_action")] = s("remove_mac");
    form[s("remove_mac")] = s("1");
    post(1, form);
    EXPECT_EQ(ext(a, "mac"), "");
    // A user session runs none of them.
    set_extension_setting(a, s("dnd"), s("true"));
    form[s("acc_action")] = s("reset_dnd");
    post(2, form);
    EXPECT_EQ(ext(a, "dnd"), "true");
}

}  // namespace
