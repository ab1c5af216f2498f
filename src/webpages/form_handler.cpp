#include "webpages/form_handler.h"

#include "config/settings.h"
#include "core/log.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

// How a key is present: as an action (".x" accepted) or as a plain field.
enum class presence { key, field };

// Who may run an action. In the chain, a gate "in match" makes a key whose
// test fails not match (testing goes on); a gate "in action" lets the key
// alone match and end the chain, the action running only when it passes.
enum class gate {
    admin,          // rights 0, in match
    admin_action,   // rights 0, in action
    admin_restore,  // rights 0 and a default archive name, in match
    domain_admin,   // rights 0 or 1, in match
    accounts,       // may_edit_accounts, in match
    accounts_action,
    dial_plans,     // may_edit_dial_plans, in match
    trunks,         // may_edit_trunks, in match
    trunks_action,
    session,        // any session; the action checks what is its own
};

struct form_action {
    const char* key;
    presence as;
    gate rights;
};

constexpr presence K = presence::key;
constexpr presence F = presence::field;

// The chain, in test order: the first key that matches runs, the rest is
// not tested.
const form_action chain[] = {
    {"save", K, gate::admin},
    {"adddomain", K, gate::admin},
    {"savetar", K, gate::admin},
    {"savepnp", K, gate::admin},
    {"importcert", K, gate::admin},
    {"loadcore", K, gate::admin},
    {"savemoh", K, gate::admin},
    {"deletemoh", K, gate::admin},
    {"newmoh", K, gate::admin},
    {"editmoh", F, gate::admin},
    {"restart", K, gate::admin},
    {"shutdown", K, gate::admin},
    {"pbxstop", K, gate::admin},
    {"pbxrestart", K, gate::admin},
    {"upgradepbx", K, gate::admin},
    {"restartsysservice", K, gate::admin},
    {"restore", K, gate::admin_restore},
    {"upload", K, gate::admin},
    {"dump", K, gate::admin},
    {"quickdump", K, gate::admin},
    // The e-mail page's test mail.
    {"testemail", K, gate::admin},
    {"templates", K, gate::admin_action},
    {"translation", K, gate::admin_action},
    {"editdomainname", K, gate::admin},
    {"getconfig", K, gate::admin},
    {"adddialplan", K, gate::dial_plans},
    {"addtrunk", K, gate::trunks},
    {"setrates", K, gate::trunks},
    {"addbutton", K, gate::session},
    {"addconf", K, gate::session},
    {"searchadrbook", K, gate::session},
    {"addadrbook", K, gate::session},
    {"loadadrbook", K, gate::session},
    {"deletetrunk", K, gate::session},
    {"deletewav", K, gate::session},
    {"deletecert", K, gate::admin},
    {"editaccount", K, gate::session},
    {"editfiles", K, gate::session},
    {"addacc", K, gate::accounts_action},
    // A user or console session must not change its domain's settings.
    {"editdomain", K, gate::domain_admin},
    {"savedial", K, gate::session},
    {"savetrunk", K, gate::session},
    {"savebutton", K, gate::session},
    {"editbutton", K, gate::session},
    {"addreg", K, gate::session},
    {"sendim", K, gate::session},
    {"clearlog", F, gate::admin},
    {"clearreg", F, gate::session},
    {"welcome", F, gate::session},
    {"checksync", F, gate::session},
    {"trunkdel", F, gate::trunks_action},
    {"trunkreg", F, gate::trunks_action},
    {"adrbookdel", F, gate::session},
    {"domaindel", F, gate::admin},
    {"gotodomain", F, gate::admin},
    {"domainedit", F, gate::admin},
    {"dialplanedit", F, gate::dial_plans},
    {"dialplandel", F, gate::dial_plans},
    {"dialentrydel", F, gate::dial_plans},
    {"bd", F, gate::session},
    {"send_cdr", F, gate::session},
    {"sq", F, gate::session},
    {"addaccess", F, gate::admin},
    {"da", F, gate::admin},
    {"bc", F, gate::session},
    {"msgdel", F, gate::session},
    {"delete_conf", F, gate::session},
    {"sched_conf", F, gate::session},
    {"load_conf", F, gate::session},
    {"delete_call", F, gate::session},
};

// The tail: each key tested in this order and run whenever it matches.
const form_action tail[] = {
    {"delete_selected", K, gate::accounts},
    {"reboot_selected", K, gate::accounts},
    {"disable_selected", K, gate::accounts},
    {"enable_selected", K, gate::accounts},
    {"delete_trunks", K, gate::trunks},
    {"disable_trunks", K, gate::trunks},
    {"enable_trunks", K, gate::trunks},
    {"delete_address", K, gate::session},
    {"white_list", K, gate::session},
    {"black_list", K, gate::session},
    // Clearing the registrations, cell phones, e-mail and MAC addresses of
    // accounts is account editing.
    {"clear_reg", K, gate::accounts},
    {"remove_cellphone", K, gate::accounts},
    {"remove_email", K, gate::accounts},
    {"remove_mac", K, gate::accounts},
    {"acc_action", F, gate::accounts},
};

}  // namespace

std::vector<const char*> form_action_keys() {
    std::vector<const char*> keys;
    for (const form_action& a : chain) keys.push_back(a.key);
    for (const form_action& a : tail) keys.push_back(a.key);
    return keys;
}

namespace {

bool may_edit(const http_request& request, int setting) {
    const http_session* s = request.current_session();
    if (!s) return false;
    return s->rights == 0 || (s->rights == 1 && !(get_setting(setting) == "false"));
}

bool passes(const http_request& request, gate g) {
    switch (g) {
    case gate::admin:
    case gate::admin_action: return is_admin_session(request.current_session());
    case gate::admin_restore: return is_admin_session(request.current_session()) && !default_config_name.empty();
    case gate::domain_admin: return is_domain_admin_session(request.current_session());
    case gate::accounts:
    case gate::accounts_action: return may_edit_accounts(request);
    case gate::dial_plans: return may_edit_dial_plans(request);
    case gate::trunks:
    case gate::trunks_action: return may_edit_trunks(request);
    case gate::session: return request.current_session() != nullptr;
    }
    return false;
}

bool checked_in_action(gate g) {
    return g == gate::admin_action || g == gate::accounts_action || g == gate::trunks_action;
}

bool present(const form_fields& form, const form_action& a) {
    return a.as == presence::key ? has_form_action(form, a.key) : has_form_field(form, a.key);
}

// The page engine shows secret settings as this mask; posted back unchanged
// it must leave the stored secret alone.
const str secret_mask("********");

}  // namespace

str form_value(const form_fields& form, const char* key) {
    auto it = form.find(str(key));
    return it == form.end() ? str() : it->second;
}

bool has_form_field(const form_fields& form, const char* key) { return !form_value(form, key).empty(); }

bool has_form_action(const form_fields& form, const char* key) {
    return has_form_field(form, key) || !form_value(form, (std::string(key) + ".x").c_str()).empty();
}

bool may_edit_accounts(const http_request& request) { return may_edit(request, s_ac_dom_admin); }
bool may_edit_dial_plans(const http_request& request) { return may_edit(request, s_dp_dom_admin); }
bool may_edit_trunks(const http_request& request) { return may_edit(request, s_trunk_dom_admin); }

std::vector<int> selected_row_ids(const form_fields& form) {
    std::vector<int> ids;
    for (const auto& [name, value] : form) {
        int i = 0, n = name.length();
        while (i < n && name.at(i) == '_') i++;
        while (i < n && name.at(i) != '_') i++;
        while (i < n && name.at(i) == '_') i++;
        long long id = 0;
        bool digits = false;
        while (i < n && name.at(i) >= '0' && name.at(i) <= '9') {
            digits = true;
            if (id < 2147483647LL) id = id * 10 + (name.at(i) - '0');
            i++;
        }
        if (digits && id > 0 && id <= 2147483647LL) ids.push_back((int)id);
    }
    return ids;
}

void handle_form(http_request& request, const str& page_name, const std::map<str, str>& fields) {
    if (log_enabled(LOG_WEB, 6))
        write_log(LOG_WEB, 6, str::format("Form %s with %d fields", page_name, (int)fields.size()), str::null);
    str page = page_name.empty() ? str("reg_index.htm") : page_name;
    http_session* s = request.current_session();
    if (s) {
        form_fields form;
        for (const auto& [name, value] : fields)
            if (!(value == secret_mask)) form.emplace(name, value);
        // Actions that switch the domain (gotodomain, domainedit) do not
        // move the rest of this request to it.
        int session_domain = s->get_variable(str("domain")).to_int();
        for (const form_action& a : chain) {
            if (!present(form, a)) continue;
            bool allowed = passes(request, a.rights);
            if (!allowed && !checked_in_action(a.rights)) continue;
            if (allowed && run_form_action(request, form_action_call{a.key, page, form, session_domain})) return;
            break;
        }
        for (const form_action& a : tail) {
            if (!present(form, a) || !passes(request, a.rights)) continue;
            if (run_form_action(request, form_action_call{a.key, page, form, session_domain})) return;
        }
    }
    request.serve_file(page, str());
}
