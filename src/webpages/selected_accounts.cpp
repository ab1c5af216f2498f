/*
 * Turns the rows checked in the account list into one call per row. Two loops do the walking: one
 * hands the alias id straight to an operation, the other resolves the alias to its user id and
 * hands that on. The public functions only pair a loop with an operation, and
 * run_selected_account_action chooses among six of them by the posted word; delete, disable and
 * enable have no word there.
 */
#include "webpages/selected_accounts.h"

#include "admin/account_helpers.h"
#include "admin/account_operations.h"
#include "admin/domain_admin.h"
#include "config/extension_settings.h"
#include "config/registration_query.h"
#include "config/table.h"

namespace {

// The domain column is compared as text, so the id is formatted first: 7 matches "7" only. An
// alias whose row is gone counts as foreign.
bool alias_in_domain(int alias, int domain) {
    return user_alias.has_row(alias) && user_alias.get(alias, str("domain")) == str::format("%d", domain);
}

// The first family: every selected alias to one operation, foreign ones
// only for an administrator.
void for_each_selected(const form_fields& form, int rights, int session_domain, void (*operation)(int)) {
    for (int alias : selected_row_ids(form)) {
        // Rights 0 skips the whole test, the row lookup included, so the operation gets the id
        // just as it was selected.
        if (rights != 0 && !alias_in_domain(alias, session_domain)) continue;
        operation(alias);
    }
}

// The second family: accounts of the session's domain only.
template <typename F>
void for_each_selected_account(const form_fields& form, int session_domain, F operation) {
    for (int alias : selected_row_ids(form)) {
        if (!alias_in_domain(alias, session_domain)) continue;
        // Two checked aliases of one account give the same id twice, so the operation must bear
        // being repeated; storing a fixed value does.
        int account = user_alias.get(alias, str("user")).to_int();
        if (account > 0) operation(account);
    }
}

void set_selected_extension_setting(const form_fields& form, int session_domain, const char* column,
                                    const char* value) {
    for_each_selected_account(form, session_domain, [&](int account) {
        // The type is read for each account, since one selection can mix extensions with other
        // types.
        if (users.get(account, str("type")) == "extensions") set_extension_setting(account, str(column), str(value));
    });
}

}  // namespace

void delete_selected_accounts(const form_fields& form, int rights, int session_domain) {
    for_each_selected(form, rights, session_domain, delete_selected_alias);
}
void reboot_selected_accounts(const form_fields& form, int rights, int session_domain) {
    for_each_selected(form, rights, session_domain, reboot_account_phones);
}
void disable_selected_accounts(const form_fields& form, int rights, int session_domain) {
    for_each_selected(form, rights, session_domain, disable_user);
}
void enable_selected_accounts(const form_fields& form, int rights, int session_domain) {
    for_each_selected(form, rights, session_domain, enable_user);
}

void clear_selected_registrations(const form_fields& form, int session_domain) {
    // No type test here, unlike the setting actions: an account of any type in the domain loses
    // its registrations.
    for_each_selected_account(form, session_domain, [](int account) { delete_user_registrations(account); });
}
void remove_selected_cellphones(const form_fields& form, int session_domain) {
    set_selected_extension_setting(form, session_domain, "cell_dis", "");
}
void remove_selected_emails(const form_fields& form, int session_domain) {
    set_selected_extension_setting(form, session_domain, "email_address", "");
}
void remove_selected_macs(const form_fields& form, int session_domain) {
    set_selected_extension_setting(form, session_domain, "mac", "");
}
void reset_selected_dnd(const form_fields& form, int session_domain) {
    set_selected_extension_setting(form, session_domain, "dnd", "false");
}

void run_selected_account_action(const str& action, const form_fields& form, int rights, int session_domain) {
    // Only the reboot takes the rights; the other five stay within session_domain even for an
    // administrator.
    if (action == "reboot_selected") reboot_selected_accounts(form, rights, session_domain);
    else if (action == "remove_cellphone") remove_selected_cellphones(form, session_domain);
    else if (action == "remove_email") remove_selected_emails(form, session_domain);
    else if (action == "remove_mac") remove_selected_macs(form, session_domain);
    else if (action == "clear_reg") clear_selected_registrations(form, session_domain);
    else if (action == "reset_dnd") reset_selected_dnd(form, session_domain);
}
