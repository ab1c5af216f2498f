#include "admin/trunk_setup.h"

#include <algorithm>
#include <set>
#include <vector>

#include "config/table.h"
#include "core/main_mutex.h"
#include "link/trunk_control.h"

namespace {

str cell(int trunk, const char* column) { return trunks.get(trunk, str(column)); }

// The server splits these lists at blanks: a name holding a blank, tab or
// line break would reach it as two entries, one of them never configured.
bool is_list_word(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++) {
        unsigned c = name.at(i);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return false;
    }
    return true;
}

// Rows of t whose domain is the domain, in row order (the value index keeps
// the order in which rows received the value, not their ids).
std::vector<int32_t> domain_rows(table& t, int domain) {
    if (domain <= 0) return {};
    std::vector<int32_t> rows = t.select(str("domain"), decimal(domain), 2147483647, 0, false);
    std::sort(rows.begin(), rows.end());
    return rows;
}

str domain_names(int domain) {
    str out;
    for (int row : domain_rows(domain_alias, domain)) {
        str name = domain_alias.get(row, str("name"));
        if (!is_list_word(name)) continue;
        if (!out.empty()) out += ' ';
        out += name;
    }
    return out;
}

str domain_dids(int domain, bool global_only) {
    std::set<str> numbers;
    for (int row : domain_rows(user_alias, domain)) {
        str name = user_alias.get(row, str("name"));
        if (!is_list_word(name) || (global_only && name.at(0) != '+')) continue;
        numbers.insert(name);
    }
    str out;
    for (const str& n : numbers) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

}  // namespace

void setup_trunk(int trunk) {
    // A row that is gone or has no name is no trunk: on_trunk_row_changed removes
    // it on the server, and a set-up would register it there again (the
    // domain's alias changes set up every row of the domain).
    if (!trunks.has_row(trunk) || cell(trunk, "name").empty()) return;
    int domain = cell(trunk, "domain").to_int();
    str country_code = domain > 0 ? domains.get(domain, str("country_code")) : str();
    str area_code = domain > 0 ? domains.get(domain, str("area_code")) : str();
    if (area_code.at(0) == '0') area_code = area_code.substr(1);

    trunk_setup_values v;
    v.name = decimal(trunk);
    v.trunk_name = cell(trunk, "name");
    v.display_name = cell(trunk, "reg_display");
    if (cell(trunk, "type") != "gateway") v.account = cell(trunk, "reg_account");
    v.registrar = cell(trunk, "reg_registrar");
    v.username = cell(trunk, "reg_user");
    v.password = cell(trunk, "reg_pass");
    v.outbound_proxy = cell(trunk, "outbound_proxy");
    v.expires = cell(trunk, "expires");
    v.keepalive = cell(trunk, "reg_keep");
    v.request_timeout = cell(trunk, "request_timeout");
    v.rfc_rtp = cell(trunk, "rfcrtp");
    v.analog_trunk = cell(trunk, "analog");
    v.dtmf = cell(trunk, "dtmf");
    v.use_uuid = cell(trunk, "use_uuid");
    v.uuid = cell(trunk, "uuid");
    v.inter_office = cell(trunk, "interoffice");
    v.dial_plan = cell(trunk, "dialplan");
    v.direction = cell(trunk, "dir");
    v.disabled = cell(trunk, "dis");
    v.proxy_require = cell(trunk, "require");
    v.address = cell(trunk, "aadr");
    v.domains = domain_names(domain);
    v.icid_value = cell(trunk, "icid");
    v.did = domain_dids(domain, !country_code.empty());
    v.area_code = area_code;
    v.country_code = country_code;
    srv_setup_trunk(v);
}

void setup_all_trunks() {
    mutex_holder h(main_mutex);
    for (int trunk : trunks.select_all(2147483647, 0, false)) {
        // The first status after start-up then always counts as a change.
        trunks.set(trunk, str("status"), str(), false, false);
        trunks.set(trunk, str("minor"), str(), true, false);
        setup_trunk(trunk);
    }
    trunks.set_change_callback(on_trunk_row_changed);
}

void on_trunk_row_changed(table& t, int trunk) {
    if (cell(trunk, "name").empty())
        srv_delete_trunk(decimal(trunk));
    else
        setup_trunk(trunk);
}
