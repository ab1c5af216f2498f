#include "webpages/domain_forms.h"

#include <vector>

#include "config/accounts.h"
#include "config/domain_export.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "messaging/maintenance_mail.h"
#include "web/http_session.h"

namespace {

const char* const limit_columns[] = {"max_accounts", "max_extensions", "max_calls", "max_regs"};

bool is_limit_column(const str& column) {
    for (const char* c : limit_columns)
        if (column == c) return true;
    return false;
}

bool is_decimal(const str& value) {
    if (value.empty() || value.length() > 9) return false;
    for (int i = 0; i < value.length(); i++)
        if (value.at(i) < '0' || value.at(i) > '9') return false;
    return true;
}

// The column a settings field names: the name itself, or for
// "prefix:column[:...]" the second word.
str column_of_field(const str& name) {
    int colon = name.find(":");
    if (colon < 0) return name;
    str rest = name.substr(colon + 1);
    int second = rest.find(":");
    return second < 0 ? rest : rest.left(second);
}

}  // namespace

int create_domain_with_limits(http_session& session, const form_fields& form) {
    // The domain the administrator is visiting is no reason to rename it:
    // only a form that names the domain it edits (the field "domain") edits.
    int edited = form_value(form, "domain").to_int();
    if (edited <= 0 || !domains.has_row(edited)) edited = 0;
    int domain = create_domain(session, form_value(form, "primary_name"), form_value(form, "alias_name"), edited);
    if (domain <= 0) return 0;
    static const char* const columns[] = {"max_accounts", "max_extensions", "max_calls", "max_regs", "credit"};
    bool changed = false;
    for (const char* c : columns) {
        auto it = form.find(str(c));
        if (it == form.end()) continue;
        domains.set(domain, str(c), it->second, false, false);
        changed = true;
    }
    if (changed) domains.save_row(domain, true);
    return domain;
}

void save_domain_settings(int domain, const form_fields& form, int rights) {
    if (domain <= 0 || !domains.has_row(domain)) return;
    bool changed = false, convert = false;
    for (const auto& [name, value] : form) {
        str column = column_of_field(name);
        if (column.empty() || domains.column_index(column) < 0 || is_limit_column(column)) continue;
        if (rights != 0 && (column == "credit" || column == "name")) continue;
        // The provisioning and mail passwords show as empty fields: left
        // empty they keep the stored ones.
        if ((column == "prov_pass" || column == "email_pass") && value.empty()) continue;
        if (column == "country_code" && !(domains.get(domain, column) == value)) convert = true;
        domains.set(domain, column, value, false, false);
        changed = true;
    }
    if (changed) domains.save_row(domain, true);
    if (convert) canonicalize_domain_numbers(domain, true);
}

void delete_domain_name(const str& value) {
    // Only an alias row id names what to delete; a name would be resolved
    // to a domain id, which is no alias id.
    if (!is_decimal(value)) return;
    int alias = value.to_int();
    if (alias > 0 && domain_alias.has_row(alias)) delete_domain_alias(alias);
}

void switch_session_domain(http_session& session, const str& value) {
    if (is_decimal(value)) {
        session.set_variable(str("domain"), value);
        return;
    }
    int domain = find_domain(value);
    if (domain > 0) session.set_variable(str("domain"), str::format("%d", domain));
}

void load_domain_into_form(http_session& session, const str& value) {
    int alias = value.to_int();
    if (alias <= 0 || !domain_alias.has_row(alias)) return;
    str domain = domain_alias.get(alias, str("domain"));
    str primary = domains.get(domain.to_int(), str("name"));
    std::vector<str> others;
    for (int a : domain_alias.select(str("domain"), domain, 2147483647, 0, false)) {
        str name = domain_alias.get(a, str("name"));
        if (!(name == primary)) others.push_back(name);
    }
    str names;
    for (const str& n : others) names = names.empty() ? n : names + str(" ") + n;
    session.set_variable(str("domain"), domain);
    session.set_variable(str("primary_name"), primary);
    session.set_variable(str("alias_name"), names);
}

void send_domain_cdr(int domain) {
    if (domain <= 0) return;
    str address = domains.get(domain, str("email_cdr"));
    if (!address.empty()) send_cdr_report_email(0, domain, address);
}

int add_domain_form(http_session& session, const form_fields& form) {
    int domain = create_domain(session, form_value(form, "primary_name"), form_value(form, "alias_name"), 0);
    str archive = form_value(form, "file");
    if (domain > 0 && !archive.empty()) import_domain(domain, archive);
    return domain;
}
