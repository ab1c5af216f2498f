#include "config/account_index.h"

#include <algorithm>
#include <string_view>

#include "config/accounts.h"
#include "config/config_events.h"
#include "config/identity.h"
#include "config/table.h"

std::vector<str> admin_requests;

namespace {

// Nothing reads these in a running process yet: keep only the newest.
void keep_recent(std::vector<str>& v, const str& line) {
    if (v.size() >= 1024) v.erase(v.begin(), v.begin() + 512);
    v.push_back(line);
}

}  // namespace

std::map<uint32_t, std::vector<int32_t>> domain_account_index;

void delete_registrations_by_column(const str& column, const str& value) {
    for (int r : registrations.select(column, value, 2147483647, 0, false)) delete_registration(r);
}

void delete_domain_data(int domain) {
    if (domain <= 0) return;
    str id = decimal(domain);
    for (int a : rows_with(user_alias, "domain", id))
        if (user_alias.has_row(a)) delete_user_alias(a);
    for (int p : rows_with(dial_plan, "domain", id)) delete_dial_plan(p);
    trunks.delete_rows(str("domain"), id);
    delete_registrations_by_column(str("domain"), id);
    adrbook.delete_rows(str("domain"), id);
    for (int p : rows_with(button_lists, "domain", id)) button_profile_orphaned.notify(p);
    // Names left behind would send their hosts to a domain that is gone.
    domain_alias.delete_rows(str("domain"), id);
    domains.delete_row(domain);
    refresh_all_domain_account_indexes();
}

void refresh_domain_account_index(int domain) {
    if (domain <= 0) return;
    std::vector<int32_t> rows = rows_with(user_alias, "domain", decimal(domain));
    // The names are read once and kept alive in names; the sort moves only
    // (view, row) pairs. A stable sort in row order, then the last row of
    // each run of equal names: the result of a map filled in row order.
    const str c_name("name");
    std::vector<str> names;
    names.reserve(rows.size());
    for (int32_t r : rows) names.push_back(user_alias.get(r, c_name));
    std::vector<std::pair<std::string_view, int32_t>> named;
    named.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); i++) named.emplace_back(names[i].view(), rows[i]);
    std::stable_sort(named.begin(), named.end(),
                     [](const std::pair<std::string_view, int32_t>& a, const std::pair<std::string_view, int32_t>& b) {
                         return a.first < b.first;
                     });
    std::vector<int32_t>& entry = domain_account_index[(uint32_t)domain];
    entry.clear();
    entry.reserve(named.size());
    for (size_t i = 0; i < named.size(); i++)
        if (i + 1 == named.size() || named[i + 1].first != named[i].first) entry.push_back(named[i].second);
    keep_recent(admin_requests, str::format("refresh_domain_account_index %d", domain));
}

void refresh_all_domain_account_indexes() {
    domain_account_index.clear();
    for (int d : domains.select_all(2147483647, 0, false)) {
        refresh_domain_account_index(d);
        domain_accounts_changed.notify(d);
    }
}

void forget_domain_account_index(int domain) { domain_account_index.erase((uint32_t)domain); }
