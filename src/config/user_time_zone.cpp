/*
 * Resolves an account's zone name from its own setting outward.
 */
#include "config/user_time_zone.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "config/time_zones.h"

str get_user_time_zone(int account) {
    str zone = get_extension_setting(account, str("tz"));
    if (!zone.empty()) return zone;
    // A domain without a tz yields the default zone here.
    return get_domain_time_zone(get_user_domain(account));
}
