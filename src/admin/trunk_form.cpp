// The trunk form and the dial-plan creation by name (see trunk_form.h).
#include "admin/trunk_form.h"

#include "admin/trunk_admin.h"
#include "admin/trunk_fields.h"
#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "trunkcalls/colines.h"
#include "web/http_session.h"

namespace {

const str secret_mask("********");

str field(const std::map<str, str>& form, const char* name) {
    auto it = form.find(str(name));
    return it == form.end() ? str() : it->second;
}

void clear_results(http_session& session) {
    session.remove_variable(str("dom_exists"));
    session.remove_variable(str("dom_name"));
}

// The trimmed name, or empty with "dom_name" and "name" set when it breaks
// the name rule.
str checked_name(http_session& session, const str& posted) {
    str name = posted.trim(str::lws);
    if (is_valid_trunk_name(name)) return name;
    session.set_variable(str("dom_name"), str("true"));
    session.set_variable(str("name"), name);
    // The edit page loads the stored trunk after a refusal: the refused
    // name goes into a variable of its own for the error line.
    session.set_variable(str("refused_name"), name);
    return str();
}

void log_trunk(const str& text) {
    if (log_enabled(LOG_TRUNK, 7)) write_log(LOG_TRUNK, 7, text, str::null);
}

}  // namespace

void load_trunk_form(http_session& session, const str& id) {
    session.set_variable(str("trunk"), id);
    int trunk = id.to_int();
    bool shown = trunk > 0 && trunks.has_row(trunk) && is_own_trunk(session, trunk);
    for (int i = 0; i < trunk_field_count; i++) {
        const trunk_field& f = trunk_fields[i];
        str value = shown ? trunks.get(trunk, str(f.column)) : str();
        // The stored password never reaches the page; the mask posted back
        // keeps it.
        if (str(f.column) == "reg_pass" && !value.empty()) value = secret_mask;
        session.set_variable(str(f.form_field), value);
    }
    str lines, permission;
    if (shown) trunk_colines_list(trunk, lines, permission);
    session.set_variable(str("co_lines"), lines);
    session.set_variable(str("dialog_permission"), permission);
}

void save_trunk_form(http_session& session, std::map<str, str>& form) {
    clear_results(session);
    str name = checked_name(session, field(form, "name"));
    if (name.empty()) return;
    str id = field(form, "trunk");
    str domain_text = session.get_variable(str("domain"));
    int holder = trunks.find2(str("domain"), domain_text, str("name"), name);
    int trunk = id.empty() ? 0 : id.to_int();
    if (holder && (id.empty() || holder != trunk)) {
        session.set_variable(str("dom_exists"), str("true"));
        session.set_variable(str("name"), name);
        session.set_variable(str("refused_name"), name);
        log_trunk(str::format("Trunk %s in domain %s already exists", name, get_domain_name(domain_text.to_int())));
        return;
    }
    if (!id.empty()) {
        if (trunk <= 0) return;
        // Saving another domain's trunk would move it into this domain with
        // every setting replaced; a missing row would be made up.
        if (!trunks.has_row(trunk) || !is_own_trunk(session, trunk)) {
            if (log_enabled(LOG_WEB, 2))
                write_log(LOG_WEB, 2, str("Could not save trunk because it affects another domain"), str::null);
            return;
        }
    } else {
        trunk = trunks.create_row(false);
        log_trunk(str::format("Adding new trunk %s (id=%d, type=%s) in domain %s", name, trunk, field(form, "type"),
                              get_domain_name(domain_text.to_int())));
        form[str("trunk")] = str::format("%d", trunk);
        trunks.set(trunk, str("uuid"), make_uuid(), false, false);
    }
    trunks.set(trunk, str("name"), name, false, false);
    trunks.set(trunk, str("domain"), domain_text, false, false);
    // The password fields arrive without a value when the browser posted
    // the mask back (the form handler leaves masked fields out): keep it.
    bool pass_posted = form.count(str("pass1")) || form.count(str("pass2"));
    str pass1 = field(form, "pass1");
    if (pass_posted && pass1 == field(form, "pass2")) trunks.set(trunk, str("reg_pass"), pass1, false, false);
    for (int i = 0; i < trunk_field_count; i++) {
        const trunk_field& f = trunk_fields[i];
        str column(f.column);
        if (column == "name" || column == "reg_pass") continue;
        str value = field(form, f.form_field);
        trunks.set(trunk, column, f.first_word ? trunk_first_word(value) : value, false, false);
    }
    trunks.save_row(trunk, true);
    trunk_update_colines(trunk, field(form, "co_lines"), field(form, "dialog_permission"), domain_text.to_int());
    session.remove_variable(str("name"));
}

void add_dial_plan(http_session& session, const str& posted) {
    clear_results(session);
    str name = checked_name(session, posted);
    if (name.empty()) return;
    str domain_text = session.get_variable(str("domain"));
    if (dial_plan.find2(str("domain"), domain_text, str("name"), name)) {
        session.set_variable(str("dom_exists"), str("true"));
        session.set_variable(str("name"), name);
        return;
    }
    int plan = dial_plan.create_row(false);
    dial_plan.set(plan, str("domain"), domain_text, false, false);
    dial_plan.set(plan, str("name"), name, true, true);
    session.remove_variable(str("name"));
}
