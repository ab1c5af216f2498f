#include "admin/account_helpers.h"

#include "admin/domain_admin.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "web/http_session.h"

namespace {

bool has_type(int account, const char* type) { return account > 0 && users.get(account, str("type")) == type; }

int account_of_alias(int alias) { return alias > 0 ? user_alias.get(alias, str("user")).to_int() : 0; }

}  // namespace

int find_user_with_fallback(int domain, const str& name, bool fall_back) {
    std::vector<int32_t> rows = user_alias.select2(str("domain"), decimal(domain), str("name"), name, 1, 0, false);
    if (!rows.empty()) {
        int account = user_alias.get(rows[0], str("user")).to_int();
        return is_user_disabled(account) ? 0 : account;
    }
    return fall_back ? get_enabled_account_of_alias(name) : 0;
}

str get_extension_of_alias(const str& domain, const str& name) {
    std::vector<int32_t> rows = user_alias.select2(str("domain"), domain, str("name"), name, 1, 0, false);
    if (rows.empty()) return str();
    str account = user_alias.get(rows[0], str("user"));
    return users.get(account.to_int(), str("type")) == "extensions" ? account : str();
}

void enable_user(int alias) {
    int account = account_of_alias(alias);
    if (!account) return;
    if (log_enabled(LOG_GENERAL, 1))
        write_log(LOG_GENERAL, 1,
                  str::format("Enable user initiated from the web interface on user id %d", account), str::null);
    users.set(account, str("disabled"), str("false"), true, false);
}

void disable_user(int alias) {
    int account = account_of_alias(alias);
    if (!account) return;
    if (log_enabled(LOG_GENERAL, 1))
        write_log(LOG_GENERAL, 1,
                  str::format("Disable user initiated from the web interface on user id %d", account), str::null);
    users.set(account, str("disabled"), str("true"), true, false);
    if (has_type(account, "extensions")) {
        delete_registrations_by_column(str("tuser"), decimal(account));
        delete_registrations_by_column(str("fuser"), decimal(account));
    }
}

void delete_dial_plan_entry(int entry) {
    if (entry > 0) dial_plan_entry.delete_row(entry);
}

int count_domain_accounts(int domain, const str& view) {
    auto it = domain_account_index.find((uint32_t)domain);
    if (it == domain_account_index.end()) return 0;
    if (view.empty() || view == "all") return (int)it->second.size();
    bool by_registration = view == "a_extensions" || view == "r_extensions" || view == "u_extensions";
    int count = 0;
    for (int32_t alias : it->second) {
        int account = account_of_alias(alias);
        str type = users.get(account, str("type"));
        if (type == "extensions" && by_registration) {
            if (view == "a_extensions") count++;
            else if (get_user_registrations(account, str()).empty() == (view == "u_extensions")) count++;
        } else if (type == view) {
            count++;
        }
    }
    return count;
}

str domain_alias_names(int domain) {
    str names;
    for (int r : domain_alias.select(str("domain"), decimal(domain), 2147483647, 0, false)) {
        if (!names.empty()) names += str(" ");
        names += domain_alias.get(r, str("name"));
    }
    return names;
}

str get_address_domain(const str& address) {
    // The second word when at signs separate words: leading ones skipped,
    // a run counts as one.
    int i = 0, n = address.length();
    while (i < n && address.at(i) == '@') i++;
    while (i < n && address.at(i) != '@') i++;
    while (i < n && address.at(i) == '@') i++;
    int start = i;
    while (i < n && address.at(i) != '@') i++;
    if (i > start) return address.substr(start, i - start);
    str name;
    bool first = true;
    for (int r : domain_alias.select_all(2147483647, 0, false)) {
        str next = domain_alias.get(r, str("name"));
        if (first) name = next, first = false;
        else if (!(next == name)) return str();
    }
    return name;
}

void load_domain_name_variables(http_session& session) {
    int domain = session.get_variable(str("domain")).to_int();
    if (domain == 0) return;
    session.set_variable(str("domains_name"), domains.get(domain, str("name")));
    session.set_variable(str("domains_display_name"), domains.get(domain, str("display")));
}
