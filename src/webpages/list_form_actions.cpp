// The address-book and current-call actions of the forms: one entry added
// or changed, a CSV import, the search fields, deletion, white and black
// listing of selected entries, and ending a call from the calls page.
//
// Every action stays within the session's domain. Personal entries belong
// to the session's account (page variable "id"): an entry of another
// account is neither changed nor deleted, except by an administrator; the
// domain's shared entries are changed by administrators and domain
// administrators only.
#include <climits>

#include "calls/call_events.h"
#include "config/table.h"
#include "core/csv_records.h"
#include "core/log.h"
#include "sip/constants.h"
#include "web/form_decoding.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "config/phone_number.h"
#include "webpages/call_deletion.h"
#include "core/csv_records.h"
#include "webpages/account_forms.h"
#include "webpages/form_handler.h"

namespace {

int number_of(const str& v) { return v.is_integer() ? v.to_int() : 0; }

// The owner of the personal entries the session may touch: its account
// (page variable "id"), empty when it has none.
str session_owner(const http_session& s) {
    str id = s.get_variable(str("id"));
    return number_of(id) > 0 ? id : str();
}

// An entry that the list actions may delete or mark: of the session
// domain and, when personal, the session account's (any for the
// administrator).
bool may_touch_entry(const http_session& s, int session_domain, int row) {
    if (row <= 0 || !adrbook.has_row(row)) return false;
    if (adrbook.get(row, str("domain")) != decimal(session_domain)) return false;
    str user = adrbook.get(row, str("user"));
    // The domain's shared book is kept by its administrators; a user
    // touches only its own entries.
    if (user.empty()) return s.rights <= 1;
    if (s.rights == 0) return true;
    str owner = session_owner(s);
    return !owner.empty() && user == owner;
}

void add_entry(http_session& s, const form_action_call& call) {
    bool domain_mode = form_value(call.form, "mode") == "domain";
    if (domain_mode && s.rights >= 2) return;
    int row = number_of(form_value(call.form, "adrbook"));
    str owner = domain_mode ? str() : session_owner(s);
    // A personal entry needs an account to belong to; without one it would
    // turn into an entry of the whole domain.
    if (!domain_mode && owner.empty()) return;
    str domain = decimal(call.session_domain);
    if (row != 0) {
        if (!adrbook.has_row(row) || adrbook.get(row, str("domain")) != domain) return;
        if (!domain_mode && adrbook.get(row, str("user")) != owner) return;
    } else {
        row = adrbook.create_row(false);
        adrbook.set(row, str("domain"), domain, false, false);
        if (!domain_mode) adrbook.set(row, str("user"), owner, false, false);
    }
    str number = form_value(call.form, "number");
    adrbook.set(row, str("display_number"), number, false, false);
    adrbook.set(row, str("number"), normalize_phone_number(call.session_domain, number), false, false);
    adrbook.set(row, str("first"), form_value(call.form, "first"), false, false);
    adrbook.set(row, str("name"), form_value(call.form, "last"), false, false);
    for (const char* column : {"type", "cmc", "comment"})
        adrbook.set(row, str(column), form_value(call.form, column), false, false);
    str speed = form_value(call.form, "speed");
    adrbook.set(row, str("speed"), speed, true, false);
    if (domain_mode) clear_duplicate_speed_dial(domain, row, speed);
}

void import_entries(http_session& s, const form_action_call& call) {
    bool domain_mode = form_value(call.form, "mode") == "domain";
    if (domain_mode && s.rights >= 2) return;
    str owner = domain_mode ? str() : session_owner(s);
    if (!domain_mode && owner.empty()) return;
    str domain = decimal(call.session_domain);
    if (form_value(call.form, "clear") == "true") {
        for (int row : adrbook.select2(str("domain"), domain, str("user"), owner, INT_MAX, 0, false))
            adrbook.delete_row(row);
    }
    str text = form_value(call.form, "csv");
    // A byte-order mark of a spreadsheet's UTF-8 export is no part of the first name.
    if (text.length() >= 3 && text.at(0) == 0xEF && text.at(1) == 0xBB && text.at(2) == 0xBF) text = text.substr(3);
    char separator = detect_csv_separator(text);
    while (!text.empty()) {
        str line = csv_next_line(text);
        str first = csv_next_field(line, separator);
        str last = csv_next_field(line, separator);
        str number = csv_next_field(line, separator);
        str speed = csv_next_field(line, separator);
        str cmc = csv_next_field(line, separator);
        str canonical = normalize_phone_number(call.session_domain, number);
        if ((first.empty() && last.empty()) || canonical.empty()) continue;
        int row = adrbook.find3(str("number"), canonical, str("domain"), domain, str("user"), owner);
        if (row > 0) {
            adrbook.set(row, str("display_number"), number, false, false);
            adrbook.set(row, str("cmc"), cmc, false, false);
            adrbook.set(row, str("first"), first, false, false);
            adrbook.set(row, str("name"), last, true, false);
        } else {
            row = adrbook.create_row(false);
            adrbook.set(row, str("domain"), domain, false, false);
            adrbook.set(row, str("number"), canonical, false, false);
            adrbook.set(row, str("display_number"), number, false, false);
            adrbook.set(row, str("cmc"), cmc, false, false);
            adrbook.set(row, str("first"), first, false, false);
            adrbook.set(row, str("name"), last, false, false);
            if (!domain_mode) adrbook.set(row, str("user"), owner, false, false);
            adrbook.save_row(row, false);
        }
        if (speed.at(0) == '*') {
            adrbook.set(row, str("speed"), speed, true, false);
            clear_duplicate_speed_dial(domain, row, speed);
        }
    }
}

void end_call(const http_session& s, const form_action_call& call) {
    int id = number_of(form_value(call.form, "delete_call"));
    if (id <= 0 || !cobjs.has_row(id)) return;
    if (s.rights == 0) {
        web_delete_call(id);
        return;
    }
    // A user's login ends no calls of other accounts; its pages have none
    // to end.
    if (s.rights == 2) return;
    if (number_of(cobjs.get(id, str("domain"))) == call.session_domain) cobj_terminate(id, 486, c_busy);
}

}  // namespace

bool run_list_form_action(http_request& request, const form_action_call& call, bool& answered) {
    answered = false;
    str key(call.key);
    static const char* const keys[] = {"searchadrbook", "addadrbook", "loadadrbook", "adrbookdel",
                                       "delete_address", "white_list",  "black_list",  "delete_call"};
    bool mine = false;
    for (const char* k : keys) mine = mine || key == k;
    if (!mine) return false;
    http_session* s = request.current_session();
    if (!s) return true;
    if (key == "searchadrbook") {
        s->set_variable(str("search"), form_value(call.form, "search"));
        s->set_variable(str("maxlen"), form_value(call.form, "maxlen"));
    } else if (key == "addadrbook") {
        add_entry(*s, call);
    } else if (key == "loadadrbook") {
        import_entries(*s, call);
    } else if (key == "adrbookdel") {
        int row = number_of(form_value(call.form, "adrbookdel"));
        if (may_touch_entry(*s, call.session_domain, row)) adrbook.delete_row(row);
    } else if (key == "delete_call") {
        end_call(*s, call);
    } else {
        for (int row : selected_row_ids(call.form)) {
            if (!may_touch_entry(*s, call.session_domain, row)) continue;
            if (key == "delete_address")
                adrbook.delete_row(row);
            else
                adrbook.set(row, str("type"), str(key == "white_list" ? "white" : "black"), true, false);
        }
    }
    return true;
}
