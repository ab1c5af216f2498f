// The dial-plan group of form actions: savedial, dialplanedit, dialplandel
// and dialentrydel. Every one of them acts only on plans of the session's
// domain and needs the right to edit dial plans.
#include "webpages/dial_plan_form_actions.h"

#include <string_view>

#include "admin/account_helpers.h"
#include "config/accounts.h"
#include "config/table.h"
#include "core/csv_records.h"
#include "core/log.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "core/csv_records.h"

namespace {

void log_web_line(int level, const str& text) {
    if (log_enabled(LOG_WEB, level)) write_log(LOG_WEB, level, text, str::null);
}

// A posted row id: its decimal value, 0 for anything else.
int row_id(const str& text) { return text.is_integer() ? text.to_int() : 0; }

bool plan_of_domain(int plan, int domain) {
    return plan > 0 && dial_plan.has_row(plan) && dial_plan.get(plan, str("domain")) == decimal(domain);
}

bool is_marker(const str& trunk) { return trunk == "-" || trunk == "+" || trunk == "*"; }

// Whether an entry of the domain may use the trunk value: a marker, a trunk
// of the domain, or another domain's trunk offered to all ("global" true).
bool trunk_allowed(const str& trunk, int domain) {
    if (is_marker(trunk)) return true;
    if (!trunk.is_integer()) return false;
    int t = trunk.to_int();
    if (t <= 0 || !trunks.has_row(t)) return false;
    return trunks.get(t, str("domain")) == decimal(domain) || trunks.get(t, str("global")) == "true";
}

// The trunk value of a text line: a marker as it is, else the row id of the
// trunk of that name (the domain's own first); "0" when there is none or it
// belongs to another domain and is not global.
str trunk_by_name(const str& name, int domain) {
    if (is_marker(name)) return name;
    int t = trunks.find2(str("name"), name, str("domain"), decimal(domain));
    if (t == 0) t = trunks.find(str("name"), name);
    if (t == 0) return str("0");
    str value = decimal(t);
    return trunk_allowed(value, domain) ? value : str("0");
}

void replace_entries_from_text(const str& edited, str text, int domain) {
    dial_plan_entry.delete_rows(str("id"), edited);
    // Bounded by the text: every round consumes at least one line.
    while (!text.empty()) {
        str line = csv_next_line(text);
        str preference = csv_next_field(line, ';');
        str trunk_name = csv_next_field(line, ';');
        str cmc = csv_next_field(line, ';');
        str pattern = csv_next_field(line, ';');
        str replacement = csv_next_field(line, ';');
        if (trunk_name.empty() || preference.empty() || pattern.empty()) continue;
        str trunk = trunk_by_name(trunk_name, domain);
        if (trunk == "0") {
            log_web_line(2, str::format("Dial plan text: trunk %s is not one of this domain, line skipped", trunk_name));
            continue;
        }
        int e = dial_plan_entry.create_row(false);
        dial_plan_entry.set(e, str("id"), edited, false, false);
        dial_plan_entry.set(e, str("preference"), preference, false, false);
        dial_plan_entry.set(e, str("trunk"), trunk, false, false);
        dial_plan_entry.set(e, str("cmc"), cmc, false, false);
        dial_plan_entry.set(e, str("pattern"), pattern, false, false);
        dial_plan_entry.set(e, str("replacement"), replacement, true, true);
    }
}

void save_editor_rows(const str& edited, const form_fields& form, int domain) {
    for (int i = 0;; i++) {
        str n = decimal(i);
        auto field = [&](const char* prefix) { return form_value(form, (str(prefix) + n).c_str()); };
        if (form.find(str("dpz") + n) == form.end()) break;
        int row = row_id(field("dpz"));
        str preference = field("dpa"), trunk = field("dpb"), pattern = field("dpc"), replacement = field("dpd");
        str cmc = form.count(str("dpe") + n) ? str("c") : form.count(str("dpf") + n) ? str("p") : str();
        if (row != 0 && !(dial_plan_entry.has_row(row) && dial_plan_entry.get(row, str("id")) == edited)) {
            log_web_line(2, str("Received inconsistent input for dial plan, not writing it"));
            continue;
        }
        if (!trunk.empty() && !preference.empty() && !pattern.empty()) {
            if (!trunk_allowed(trunk, domain)) {
                log_web_line(2, str::format("Dial plan entry %d: trunk %s is not one of this domain, not writing it",
                                            i, trunk));
                continue;
            }
            if (row == 0) {
                row = dial_plan_entry.create_row(false);
                dial_plan_entry.set(row, str("id"), edited, false, false);
            }
            dial_plan_entry.set(row, str("preference"), preference, false, false);
            dial_plan_entry.set(row, str("trunk"), trunk, false, false);
            dial_plan_entry.set(row, str("pattern"), pattern, false, false);
            dial_plan_entry.set(row, str("replacement"), replacement, false, false);
            dial_plan_entry.set(row, str("cmc"), cmc, true, true);
        } else if (row != 0) {
            delete_dial_plan_entry(row);
        }
    }
}

}  // namespace

void save_dial_plan_form(http_session& session, const form_fields& form, bool administrator, int session_domain) {
    int plan = row_id(form_value(form, "dialplan"));
    if (!plan_of_domain(plan, session_domain)) {
        log_web_line(2, str("Could not save dial plan because it affects another domain"));
        return;
    }
    str name = form_value(form, "name");
    if (!name.empty()) dial_plan.set(plan, str("name"), name, true, true);
    str global = form_value(form, "global");
    if (!global.empty() && administrator) dial_plan.set(plan, str("global"), global, true, true);
    str edited = session.get_variable(str("dialplan"));
    if (edited.empty()) return;
    // The entries go only to the plan that was checked above.
    if (row_id(edited) != plan) {
        log_web_line(2, str("Could not save dial plan because it affects another domain"));
        return;
    }
    edited = decimal(plan);
    str csv = form_value(form, "csv");
    if (!csv.empty())
        replace_entries_from_text(edited, csv, session_domain);
    else
        save_editor_rows(edited, form, session_domain);
}

bool run_dial_plan_form_action(http_request& request, const form_action_call& call, bool& answered) {
    std::string_view key(call.key);
    if (key != "savedial" && key != "dialplanedit" && key != "dialplandel" && key != "dialentrydel") return false;
    answered = false;
    http_session* s = request.current_session();
    // Saving is dial-plan editing as much as the other three.
    if (!s || !may_edit_dial_plans(request)) return true;
    if (key == "savedial") {
        save_dial_plan_form(*s, call.form, is_admin_session(s), call.session_domain);
    } else if (key == "dialplanedit") {
        str value = form_value(call.form, "dialplanedit");
        if (plan_of_domain(row_id(value), call.session_domain))
            s->set_variable(str("dialplan"), value);
        else
            log_web_line(5, str("Wrong domain: Trying to edit the dialplan"));
    } else if (key == "dialplandel") {
        int plan = row_id(form_value(call.form, "dialplandel"));
        if (plan_of_domain(plan, call.session_domain))
            delete_dial_plan(plan);
        else
            log_web_line(5, str("Wrong domain: Trying to delete the dialplan"));
    } else {
        int entry = row_id(form_value(call.form, "dialentrydel"));
        int plan = entry > 0 && dial_plan_entry.has_row(entry) ? row_id(dial_plan_entry.get(entry, str("id"))) : 0;
        if (plan_of_domain(plan, call.session_domain))
            delete_dial_plan_entry(entry);
        else
            log_web_line(5, str("Wrong domain: Trying to delete the dialplan entry"));
    }
    return true;
}
