#include "webpages/account_csv_import.h"

#include <vector>

#include "config/accounts.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/csv_records.h"
#include "core/log.h"
#include "web/form_decoding.h"
#include "web/http_session.h"
#include "core/csv_records.h"

namespace {

struct csv_sheet {
    char separator = ';';
    std::vector<str> columns;   // header names by index
    int type_index = -1;
    int alias_index = -1;
};

csv_sheet read_header(str& text) {
    csv_sheet sheet;
    sheet.separator = detect_csv_separator(text);
    str header = csv_next_line(text);
    while (!header.empty()) {
        str name = csv_next_field(header, sheet.separator);
        if (name == "type" && sheet.type_index < 0) sheet.type_index = (int)sheet.columns.size();
        if (name == "alias" && sheet.alias_index < 0) sheet.alias_index = (int)sheet.columns.size();
        sheet.columns.push_back(name);
    }
    return sheet;
}

std::vector<str> read_record(str& text, const csv_sheet& sheet) {
    str line = csv_next_line(text);
    std::vector<str> record;
    record.reserve(sheet.columns.size());
    for (size_t i = 0; i < sheet.columns.size(); i++) record.push_back(csv_next_field(line, sheet.separator));
    return record;
}

str field(const std::vector<str>& record, int index) { return index < 0 ? str() : record[index]; }

std::vector<str> alias_words(const str& alias) {
    std::vector<str> out;
    int start = 0, n = alias.length();
    for (int i = 0; i <= n; i++) {
        if (i == n || alias.at(i) == ' ') {
            if (i > start) out.push_back(alias.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// A dial plan's id by name: the domain's own plan, else a global one; "0"
// when none.
str dial_plan_id(const str& name, const str& domain) {
    int plan = dial_plan.find2(str("name"), name, str("domain"), domain);
    if (!plan) {
        for (int p : dial_plan.select(str("domain"), str(), 2147483647, 0, false))
            if (dial_plan.get(p, str("name")) == name) { plan = p; break; }
    }
    return decimal(plan);
}

str button_list_id(const str& name, const str& domain) {
    return decimal(button_lists.find2(str("name"), name, str("domain"), domain));
}

// Writes one column of a record into the account: its users row first, else
// its record in the type table. "domain" and "id" are the account's place
// and are never taken from the text.
void write_account_column(int account, const str& type, const str& column, const str& value, const str& domain) {
    if (column == "domain" || column == "id" || column == "type" || column == "alias" || column.empty()) return;
    if (users.column_index(column) >= 0) {
        users.set(account, column, column == "dial_plan" ? dial_plan_id(value, domain) : value, true, true);
        return;
    }
    table& t = table_by_name(type);
    int row = users.get(account, str("id")).to_int();
    if (row <= 0 || !t.has_row(row) || t.column_index(column) < 0) return;
    str stored = (type == "extensions" && column == "profile") ? button_list_id(value, domain) : value;
    t.set(row, column, stored, true, true);
}

}  // namespace

void import_accounts_csv(const str& csv, http_session& session) {
    str text = csv;
    csv_sheet sheet = read_header(text);
    if (sheet.type_index < 0 || sheet.alias_index < 0) return;
    str domain = decimal(session.get_variable(str("domain")).to_int());
    // create_user renames the account in "id" when it names one.
    str open_account = session.get_variable(str("id"));
    session.remove_variable(str("id"));
    {
        account_bulk_guard bulk;
        while (!text.empty()) {
            std::vector<str> record = read_record(text, sheet);
            str type = field(record, sheet.type_index);
            std::vector<str> aliases = alias_words(field(record, sheet.alias_index));
            if (type.empty() || aliases.empty()) continue;
            int account = create_user(session, aliases, type);
            if (!account || !is_table_name(type)) continue;
            int row = table_by_name(type).create_row(true);
            if (type == "extensions") users.set(account, str("epid"), generate_epid(), false, false);
            users.set(account, str("id"), decimal(row), true, true);
            for (size_t i = 0; i < sheet.columns.size(); i++)
                write_account_column(account, type, sheet.columns[i], record[i], domain);
        }
    }
    if (!open_account.empty()) session.set_variable(str("id"), open_account);
}

void update_accounts_csv(const str& csv, http_session& session) {
    str text = csv;
    csv_sheet sheet = read_header(text);
    if (sheet.type_index < 0 || sheet.alias_index < 0) return;
    int domain = session.get_variable(str("domain")).to_int();
    account_bulk_guard bulk;
    while (!text.empty()) {
        std::vector<str> record = read_record(text, sheet);
        str type = field(record, sheet.type_index);
        std::vector<str> aliases = alias_words(field(record, sheet.alias_index));
        if (type.empty() || aliases.empty() || domain == 0) continue;
        for (const str& alias : aliases) {
            int account = find_user(domain, alias, false);
            if (!account) {
                log_app(5, str::format("Account %s not found in domain %s for the update", alias, get_domain_name(domain)));
                continue;
            }
            str own_type = users.get(account, str("type"));
            if (!is_table_name(type)) continue;
            // The record's type names the table to write; an account of
            // another type keeps its own record untouched.
            if (!(own_type == type)) {
                log_app(5, str::format("Account %s is of type %s, not %s: not updated", alias, own_type, type));
                continue;
            }
            for (size_t i = 0; i < sheet.columns.size(); i++)
                write_account_column(account, own_type, sheet.columns[i], record[i], decimal(domain));
        }
    }
}
