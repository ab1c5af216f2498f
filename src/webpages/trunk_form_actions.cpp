// The trunk actions of the form handler: the trunk form, rates, the trunk
// text, deleting, re-registering, and the actions on selected trunks; and
// the creation of a dial plan by name, which follows the trunk form's rule.
#include <map>
#include <string>

#include "admin/trunk_admin.h"
#include "admin/trunk_form.h"
#include "admin/trunk_text.h"
#include "config/table.h"
#include "core/log.h"
#include "link/trunk_control.h"
#include "trunkcalls/colines.h"
#include "trunkcalls/rates.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "webpages/form_handler.h"
#include "webpages/trunk_actions.h"

namespace {

// A trunk row of the session's domain (the domain as the request began).
bool in_session_domain(int trunk, int session_domain) {
    return trunk > 0 && session_domain > 0 && trunks.has_row(trunk) &&
           trunks.get(trunk, str("domain")).to_int() == session_domain;
}

// Equal texts, whatever their line ends: a browser sends a text area's
// lines back ended by CR LF.
bool same_text(const str& a, const str& b) {
    auto plain = [](const str& t) {
        std::string out;
        std::string in = t.to_string();
        for (size_t i = 0; i < in.size(); i++)
            if (!(in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n')) out += in[i];
        return out;
    };
    return plain(a) == plain(b);
}

// The selection actions and setrates: an administrator reaches every
// existing trunk, others only their domain's.
bool may_touch(const http_session& session, int trunk, int session_domain) {
    if (trunk <= 0 || !trunks.has_row(trunk)) return false;
    return session.rights == 0 || in_session_domain(trunk, session_domain);
}

// Its CO-line accounts, the dial-plan entries that route to it, its row.
void remove_trunk(int trunk) {
    trunk_update_colines(trunk, str(), str(), trunks.get(trunk, str("domain")).to_int());
    dial_plan_entry.delete_rows(str("trunk"), str::format("%d", trunk));
    trunks.delete_row(trunk);
}

void set_disabled(const http_session& session, int session_domain, const std::vector<int>& ids, const char* value) {
    for (int id : ids)
        if (may_touch(session, id, session_domain)) trunks.set(id, str("dis"), str(value), true, true);
}

int field_id(const form_fields& form, const char* name) {
    str v = form_value(form, name);
    return v.is_integer() ? v.to_int() : 0;
}

}  // namespace

void save_trunk_text_form(http_session& session, const std::map<str, str>& form, bool) {
    int trunk = field_id(form, "trunk");
    int own = session.get_variable(str("domain")).to_int();
    if (!in_session_domain(trunk, own)) {
        log_web(2, str("Could not save trunk because it affects another domain"));
        return;
    }
    str text = form_value(form, "text");
    // Every line is saved and announced on its own: a pasted text far longer
    // than a trunk's would keep the disk and the SIP server busy for long.
    if (text.length() > trunk_text_limit) {
        log_web(2, str::format("Trunk text of %d bytes is too long, trunk %d not changed", text.length(), trunk));
        return;
    }
    import_trunk_text(trunk, text, session);
}

void delete_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids) {
    for (int id : ids)
        if (may_touch(session, id, session_domain)) remove_trunk(id);
}

void disable_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids) {
    set_disabled(session, session_domain, ids, "true");
}

void enable_selected_trunks(const http_session& session, int session_domain, const std::vector<int>& ids) {
    set_disabled(session, session_domain, ids, "false");
}

bool run_trunk_form_action(http_request& request, const form_action_call& call, bool&) {
    str key(call.key);
    http_session* s = request.current_session();
    if (!s) return false;
    http_session& session = *s;
    const form_fields& form = call.form;
    if (key == "addtrunk") {
        std::map<str, str> fields = form;
        save_trunk_form(session, fields);
        str trunk = form_value(fields, "trunk");
        if (!trunk.empty()) load_trunk_form(session, trunk);
    } else if (key == "adddialplan") {
        add_dial_plan(session, form_value(form, "name"));
    } else if (key == "setrates") {
        int trunk = field_id(form, "trunk");
        if (!may_touch(session, trunk, call.session_domain)) return true;
        // The rates page saved as it was shown: a new import would make the
        // same rows under new ids and write "USD" for an empty currency.
        if (same_text(form_value(form, "rates"), export_rates(trunk))) return true;
        delete_trunk_rates(trunk);
        import_rates(trunk, form_value(form, "rates"));
    } else if (key == "savetrunk") {
        if (!may_edit_trunks(request)) {
            log_web(2, str("Could not save trunk: this login may not edit trunks"));
            return true;
        }
        save_trunk_text_form(session, form, session.rights == 0);
    } else if (key == "deletetrunk") {
        str t = form_value(form, "trunk");
        if (t.empty()) return true;
        int trunk = t.to_int();
        if (!may_edit_trunks(request)) {
            log_web(1, str("Did not delete trunk because this login may not edit trunks"));
        } else if (in_session_domain(trunk, call.session_domain)) {
            remove_trunk(trunk);
            session.remove_variable(str("trunk"));
        } else {
            log_web(1, str("Did not delete trunk because domain is not the same"));
        }
    } else if (key == "trunkdel") {
        int trunk = field_id(form, "trunkdel");
        if (may_edit_trunks(request) && in_session_domain(trunk, call.session_domain)) remove_trunk(trunk);
    } else if (key == "trunkreg") {
        int trunk = field_id(form, "trunkreg");
        if (may_edit_trunks(request) && in_session_domain(trunk, call.session_domain)) {
            log_web(2, str::format("Web interface triggered reregistration of trunk %d", trunk));
            srv_reregister_trunk(str::format("%d", trunk));
        }
    } else if (key == "delete_trunks") {
        delete_selected_trunks(session, call.session_domain, selected_row_ids(form));
    } else if (key == "disable_trunks") {
        disable_selected_trunks(session, call.session_domain, selected_row_ids(form));
    } else if (key == "enable_trunks") {
        enable_selected_trunks(session, call.session_domain, selected_row_ids(form));
    } else {
        return false;
    }
    return true;
}
