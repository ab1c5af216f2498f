#include "admin/domain_admin.h"

#include "admin/state_changes.h"
#include "config/accounts.h"
#include "config/table.h"
#include "messaging/account_events.h"
#include "webpages/html_text.h"

namespace {

// Nothing reads these in a running process yet: keep only the newest.
void keep_recent(std::vector<str>& v, const str& line) {
    if (v.size() >= 1024) v.erase(v.begin(), v.begin() + 512);
    v.push_back(line);
}

str decimal(int n) { return str::format("%d", n); }

std::vector<int32_t> rows_with(table& t, const char* column, const str& value) {
    return t.select(str(column), value, 2147483647, 0, false);
}

}  // namespace

void delete_registrations_by_column(const str& column, const str& value) {
    for (int r : registrations.select(column, value, 2147483647, 0, false)) delete_registration(r);
}

void delete_domain(int domain) {
    if (domain <= 0) return;
    str id = decimal(domain);
    for (int a : rows_with(user_alias, "domain", id))
        if (user_alias.has_row(a)) delete_user_alias(a);
    for (int p : rows_with(dial_plan, "domain", id)) delete_dial_plan(p);
    trunks.delete_rows(str("domain"), id);
    delete_registrations_by_column(str("domain"), id);
    adrbook.delete_rows(str("domain"), id);
    for (int p : rows_with(button_lists, "domain", id)) delete_button_profile(p);
    // Names left behind would send their hosts to a domain that is gone.
    domain_alias.delete_rows(str("domain"), id);
    domains.delete_row(domain);
    refresh_domain_lists();
}

void rebuild_alias_list(int domain) { keep_recent(admin_requests, str::format("rebuild_alias_list %d", domain)); }

void refresh_domain_lists() {
    for (int d : domains.select_all(2147483647, 0, false)) {
        rebuild_alias_list(d);
        update_button_users(d);
    }
}
