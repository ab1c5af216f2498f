/*
 * Turns posted form fields into rows of the buttons table, which hang off a button_lists row
 * through their profile column, and then sends the affected phones their new keys. A personal list
 * carries the account in its user column; a shared list leaves that column empty. Saving settles
 * which list is meant, checks its domain, rewrites or edits the rows and resyncs last, so phones
 * are told only after the tables have changed. Choosing a shared list deletes the personal one,
 * and the next save in user mode creates a new one.
 */
#include "webpages/button_forms.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/csv_records.h"
#include "core/log.h"
#include "messaging/account_events.h"
#include "messaging/event_delivery.h"
#include "web/http_session.h"
#include "core/csv_records.h"
#include "core/html_text.h"

namespace {

// Missing or non-numeric text gives 0, which the callers reject as an account id.
int variable_number(const http_session& s, const char* name) {
    str v = s.get_variable(str(name));
    return v.is_integer() ? v.to_int() : 0;
}

// The row id after the letter of a key field ("a12" -> 12); -1 when the
// rest is not all digits or too long for a row id.
long long key_field_id(std::string_view name) {
    // One letter plus at most ten digits, so the sum cannot overflow long long; the INT_MAX test
    // below then makes the later cast to int lossless.
    if (name.size() < 2 || name.size() > 11) return -1;
    long long id = 0;
    for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return id <= INT_MAX ? id : -1;
}

// Writes the values of one key; the last write saves the row.
void write_key(int row, int profile, int domain, const str& number, const str& type, const str& parameter,
               const str& label) {
    // The user column is derived from the parameter at write time. It can go stale when accounts
    // change, and update_button_users recomputes it.
    int account = find_user(domain, parameter, false);
    buttons.set(row, str("profile"), decimal(profile), false, true);
    buttons.set(row, str("number"), number, false, true);
    buttons.set(row, str("type"), type, false, true);
    buttons.set(row, str("user"), decimal(account), false, true);
    buttons.set(row, str("line"), parameter, false, true);
    buttons.set(row, str("parameter"), parameter, false, true);
    buttons.set(row, str("label"), label, true, true);
}

void create_key(int profile, int domain, const str& number, const str& type, const str& parameter,
                const str& label) {
    write_key(buttons.create_row(false), profile, domain, number, type, parameter, label);
}

// The telephones of every extension that uses the shared profile.
void resync_profile_users(int profile) {
    for (int record : extensions.select(str("profile"), decimal(profile), INT_MAX, 0, false)) {
        // The extension's record number is mapped to its row in users, because registrations are
        // looked up by that account id. Extensions without such a row are skipped.
        int account = users.find2(str("id"), decimal(record), str("type"), str("extensions"));
        if (account > 0) resync_account_phones(account);
    }
}

}  // namespace

bool is_valid_button_number(const str& number) {
    if (number == "dnd") return true;
    std::string_view v = number.view();
    // Three characters at most keeps n at 999 or below. Leading zeros pass: "007" counts as 7,
    // while "0" and "139" fail the range test.
    if (v.empty() || v.size() > 3) return false;
    int n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 138;
}

void resync_account_phones(int account) {
    if (account <= 0) return;
    for (int registration : get_user_registrations(account, str())) {
        push_button_config(registration);
        send_user_notify(account, registration, str("check-sync;reboot=false"), str(), str());
    }
}

void save_buttons(http_session& session, const form_fields& form) {
    int session_domain = variable_number(session, "domain");
    // A console session may change its own keys, not the domain's shared
    // profiles: only administrators edit those.
    bool user_mode = session.rights >= 2 || form_value(form, "mode") == "user";
    int account = 0, profile = 0;
    if (user_mode) {
        account = variable_number(session, "id");
        if (account <= 0) return;
        profile = button_lists.find(str("user"), decimal(account));
        // The personal list is found by its user column, so an account gets one on its first save
        // and reuses it afterwards.
        if (profile <= 0) {
            profile = button_lists.create_row(false);
            button_lists.set(profile, str("domain"), decimal(session_domain), false, true);
            button_lists.set(profile, str("user"), decimal(account), true, true);
        }
        // Repeated on every save, so the extension points at the list being edited even if its
        // setting named another one.
        set_extension_setting(account, str("profile"), decimal(profile));
    } else {
        str id = form_value(form, "button");
        profile = id.is_integer() ? id.to_int() : 0;
    }
    str profile_domain = profile > 0 ? button_lists.get(profile, str("domain")) : str();
    // Applies to both modes and comes before any key is touched. A missing list has an empty
    // domain here and is refused too.
    if (profile <= 0 || !button_lists.has_row(profile) || profile_domain != decimal(session_domain)) {
        if (log_enabled(LOG_WEB, 2))
            write_log(LOG_WEB, 2,
                      str::format("Could not save buttons because it affects another domain. Button domain %s, "
                                  "logged in domain %s",
                                  profile_domain, decimal(session_domain)),
                      str::null);
        return;
    }
    str name = form_value(form, "name");
    if (!name.empty()) button_lists.set(profile, str("name"), name, true, true);

    str csv = form_value(form, "csv");
    if (!csv.empty()) {
        // The old keys go before the text is parsed, so lines skipped below leave no key behind;
        // text with no valid line empties the profile.
        buttons.delete_rows(str("profile"), decimal(profile));
        // Bounded by the text: each line consumes at least one byte.
        while (!csv.empty()) {
            str line = csv_next_line(csv);
            str number = csv_next_field(line, ';');
            str type = csv_next_field(line, ';');
            str parameter = csv_next_field(line, ';');
            str label = csv_next_field(line, ';');
            if (!is_valid_button_number(number) || type.empty()) continue;
            create_key(profile, session_domain, number, type, parameter, label);
        }
    } else {
        for (const auto& [field, number] : form) {
            // The "a" field drives each key, and its partners are fetched by the same suffix:
            // "a12" brings in "b12", "c12" and "l12". Other names starting with "a" fail
            // key_field_id and are ignored.
            std::string_view n = field.view();
            if (n.empty() || n[0] != 'a') continue;
            long long id = key_field_id(n);
            if (id < 0) continue;
            std::string suffix(n.substr(1));
            str type = form_value(form, ("b" + suffix).c_str());
            str parameter = form_value(form, ("c" + suffix).c_str());
            str label = form_value(form, ("l" + suffix).c_str());
            int row = (int)id;
            bool exists = row > 0 && buttons.has_row(row);
            str row_profile = exists ? buttons.get(row, str("profile")) : str();
            // In user mode a row of another list is copied, not changed. With personal list 9, a
            // posted "a12" whose row belongs to list 4 creates a new row in 9 and leaves row 12
            // alone. An empty number then creates nothing.
            bool new_key = row == 0 || (user_mode && row_profile != decimal(profile));
            if (new_key) {
                if (!number.empty()) create_key(profile, session_domain, number, type, parameter, label);
                continue;
            }
            // Only shared mode can get here with a mismatch, since user mode has already treated
            // such rows as new.
            if (!exists || row_profile != decimal(profile)) {
                if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str("Invalid button reference"), str::null);
                continue;
            }
            if (number.empty())
                buttons.delete_row(row);
            else
                write_key(row, profile, session_domain, number, type, parameter, label);
        }
    }
    // A personal list concerns one account, whereas a shared one may be used by many extensions.
    if (user_mode)
        resync_account_phones(account);
    else
        resync_profile_users(profile);
}

void select_button_profile(http_session& session, const form_fields& form) {
    int domain = variable_number(session, "domain");
    int account = variable_number(session, "id");
    if (account <= 0 || get_user_domain(account) != domain) return;
    int personal = button_lists.find(str("user"), decimal(account));
    str chosen = form_value(form, "profile");
    // Choosing the list already in use must stop here, or the code below would delete that list
    // and then point the extension at it.
    if (!chosen.empty() && personal > 0 && chosen == decimal(personal)) return;
    // Only a shared profile of the account's own domain (an administrator
    // may choose any): another domain's keys would send its extensions'
    // names and numbers to this phone.
    if (!chosen.empty()) {
        int id = chosen.is_integer() ? chosen.to_int() : 0;
        // A list with an owner counts as foreign even inside the domain, so one user cannot adopt
        // another's personal keys. Rights 0 lifts this test, but the row must still exist.
        bool foreign = id > 0 && (button_lists.get(id, str("domain")) != decimal(domain) ||
                                  !button_lists.get(id, str("user")).empty());
        if (id <= 0 || !button_lists.has_row(id) || (foreign && session.rights != 0)) {
            if (log_enabled(LOG_WEB, 5)) write_log(LOG_WEB, 5, str("Invalid button reference"), str::null);
            return;
        }
        chosen = decimal(id);
    }
    // Deleted only after every check has passed, so a refused choice leaves the personal keys
    // intact. An empty choice also gets here and leaves the extension with no profile.
    if (personal > 0) delete_button_profile(personal);
    set_extension_setting(account, str("profile"), chosen);
    resync_account_phones(account);
}

void update_button_users(int domain) {
    str d = decimal(domain);
    for (int profile : button_lists.select(str("domain"), d, INT_MAX, 0, false)) {
        for (int b : buttons.select(str("profile"), decimal(profile), INT_MAX, 0, false)) {
            str parameter = buttons.get(b, str("parameter"));
            if (parameter.empty()) continue;
            str user = decimal(find_user(domain, parameter, false));
            // Both sides are decimal text, so unchanged rows compare equal and are not written
            // again.
            if (buttons.get(b, str("user")) != user) buttons.set(b, str("user"), user, true, true);
        }
    }
}
