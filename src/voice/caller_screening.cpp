#include "voice/caller_screening.h"

#include "config/cell_numbers.h"
#include "calls/extension_capacity.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "voice/account_permissions.h"

str adrbook_number_type(int account, const str& number, int domain) {
    int row = 0;
    if (account) {
        row = adrbook.find2(str("number"), number, str("user"), str::format("%d", account));
        domain = get_user_domain(account);
    }
    // Domain entries are those without an owner.
    if (!row) row = adrbook.find3(str("number"), number, str("domain"), str::format("%d", domain), str("user"), str());
    return row ? adrbook.get(row, str("type")) : str();
}

bool is_anonymous_caller(const str& from) {
    if (from.empty()) return false;
    return from.find(c_anonymous) >= 0 || from.find(c_anonymous_invalid) >= 0 || from.find("Anonymous") >= 0 ||
           from.find("anonymous") >= 0;
}

bool is_dnd_for_caller(int callee, int caller) {
    if (get_extension_setting(callee, str("dnd")) != "true") return false;
    if (!caller) return true;
    return !account_permits(caller, callee, str("disturb"), false);
}

bool extension_is_reachable(int account) {
    if (is_dnd_for_caller(account, 0)) return false;
    if (get_user_registrations(get_hot_desk_user(account), str()).empty()) return false;
    return extension_can_take_call(account, true, false);
}

str caller_global_number(int cobj, int domain) {
    sip_address from(cobjs.get(cobj, str("from")));
    return to_global_number(domain, from.uri().get_user());
}

bool camp_on_allowed(int cobj, int leg, int domain, int callee) {
    str enabled = domains.get(domain, str("camp_enabled"));
    if (enabled.empty()) enabled = get_setting(s_camp_enabled);
    if (enabled == "false") return false;
    str number = caller_global_number(cobj, domain);
    if (number.empty()) return false;
    str type = adrbook_number_type(callee, number, 0);
    if (type == c_black) {
        log_app(5, str::format("Caller %s is on the black list, not allowing camp on", number));
        return false;
    }
    if (type == c_white) {
        log_app(5, str::format("Caller %s is on the white list, allowing camp on", number));
        return true;
    }
    if (find_account_by_cell(domain, number)) {
        log_app(5, str::format("Caller %s is known cell phone, allowing camp on", number));
        return true;
    }
    return legs.get(leg, str("ext")).to_int() != 0;
}

bool caller_is_admin(int leg) {
    int account = legs.get(leg, str("ext")).to_int();
    return account && get_extension_setting(account, str("admin")) == "true";
}
