// The form actions of domains and accounts: the domain forms, the account
// forms with their small actions, and the actions on selected accounts.
#include <cstring>

#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/account_forms.h"
#include "webpages/domain_forms.h"
#include "webpages/form_handler.h"
#include "webpages/selected_accounts.h"

namespace {

// Turns the key of a posted form into one call of a domain or account handler. The key's text is
// looked up in a table that gives an enumerator, and a switch on it checks the session's rights
// where a case asks for them, then passes on the session, the form or single form values. Handlers
// shown with this code find their account through the session's "id" variable, so an account has
// to be open in the session before they do anything. The result tells the caller only whether the
// key belongs here.
enum class account_key {
    editdomainname, editdomain, domaindel, gotodomain, domainedit, send_cdr, adddomain,
    editaccount, editfiles, deletewav, addacc, clearreg, welcome, checksync, msgdel, sq, addreg,
    delete_selected, reboot_selected, disable_selected, enable_selected,
    clear_reg, remove_cellphone, remove_email, remove_mac, acc_action,
};

struct key_name {
    const char* name;
    account_key key;
};

// An action needs a row here as well as an enumerator and a case: without the row its key is
// reported as unknown. "clearreg" works on the session's account, "clear_reg" on the selected
// ones.
const key_name keys[] = {
    {"editdomainname", account_key::editdomainname}, {"editdomain", account_key::editdomain},
    {"domaindel", account_key::domaindel},           {"gotodomain", account_key::gotodomain},
    {"domainedit", account_key::domainedit},         {"send_cdr", account_key::send_cdr},
    {"adddomain", account_key::adddomain},           {"editaccount", account_key::editaccount},
    {"editfiles", account_key::editfiles},           {"deletewav", account_key::deletewav},
    {"addacc", account_key::addacc},                 {"clearreg", account_key::clearreg},
    {"welcome", account_key::welcome},               {"checksync", account_key::checksync},
    {"msgdel", account_key::msgdel},                 {"sq", account_key::sq},
    {"addreg", account_key::addreg},                 {"delete_selected", account_key::delete_selected},
    {"reboot_selected", account_key::reboot_selected}, {"disable_selected", account_key::disable_selected},
    {"enable_selected", account_key::enable_selected}, {"clear_reg", account_key::clear_reg},
    {"remove_cellphone", account_key::remove_cellphone}, {"remove_email", account_key::remove_email},
    {"remove_mac", account_key::remove_mac},         {"acc_action", account_key::acc_action},
};

}  // namespace

// False means the key is not in the table, and then "answered" keeps the caller's value. True
// means the key was recognised, even if there was no session or the rights did not suffice.
bool run_account_form_action(http_request& request, const form_action_call& call, bool& answered) {
    const key_name* found = nullptr;
    for (const key_name& k : keys)
        if (!strcmp(k.name, call.key)) found = &k;
    if (!found) return false;
    answered = false;
    http_session* s = request.current_session();
    if (!s) return true;
    const form_fields& form = call.form;
    int domain = call.session_domain;
    // Lower numbers mean more rights: 0 is the administrator, and the account form treats 2 and
    // above as a plain user.
    bool admin = s->rights == 0;
    switch (found->key) {
    case account_key::editdomainname:
        if (admin) create_domain_with_limits(*s, form);
        break;
    case account_key::editdomain:
        if (s->rights <= 1) save_domain_settings(domain, form, s->rights);
        break;
    case account_key::domaindel:
        // Often the field named like the key also carries the argument, here the domain name;
        // "deletewav" and "addreg" read "file" and "contact" instead.
        if (admin) delete_domain_name(form_value(form, "domaindel"));
        break;
    case account_key::gotodomain:
        if (admin) switch_session_domain(*s, form_value(form, "gotodomain"));
        break;
    case account_key::domainedit:
        if (admin) load_domain_into_form(*s, form_value(form, "domainedit"));
        break;
    case account_key::send_cdr: send_domain_cdr(domain); break;
    case account_key::adddomain:
        if (admin) add_domain_form(*s, form);
        break;
    // No rights check here: save_account_form refuses single columns by the session's rights.
    case account_key::editaccount: save_account_form(*s, form); break;
    case account_key::editfiles: store_account_audio_files(*s, form); break;
    case account_key::deletewav: delete_account_audio_file(*s, form_value(form, "file")); break;
    case account_key::addacc:
        // add_accounts_form has a further check of its own, a setting that can stop everyone but
        // administrators.
        if (may_edit_accounts(request)) add_accounts_form(*s, form);
        break;
    case account_key::clearreg: clear_account_registrations(*s); break;
    case account_key::welcome: send_account_welcome(*s); break;
    // The value is a registration's row id; the handler ignores one that belongs to another
    // account.
    case account_key::checksync: send_account_check_sync(*s, form_value(form, "checksync")); break;
    case account_key::msgdel: delete_account_message(*s, form_value(form, "msgdel")); break;
    case account_key::sq: choose_agent_queue(*s, form_value(form, "sq")); break;
    case account_key::addreg: {
        str contact = form_value(form, "contact");
        if (!contact.empty()) add_registration_form(*s, contact, registration_event_of_contact(contact));
        break;
    }
    case account_key::delete_selected: delete_selected_accounts(form, s->rights, domain); break;
    case account_key::reboot_selected: reboot_selected_accounts(form, s->rights, domain); break;
    case account_key::disable_selected: disable_selected_accounts(form, s->rights, domain); break;
    case account_key::enable_selected: enable_selected_accounts(form, s->rights, domain); break;
    case account_key::clear_reg: clear_selected_registrations(form, domain); break;
    case account_key::remove_cellphone: remove_selected_cellphones(form, domain); break;
    case account_key::remove_email: remove_selected_emails(form, domain); break;
    case account_key::remove_mac: remove_selected_macs(form, domain); break;
    case account_key::acc_action:
        if (may_edit_accounts(request))
            run_selected_account_action(form_value(form, "acc_action"), form, s->rights, domain);
        break;
    }
    return true;
}
