/*
 * Parks a held call on an orbit and finds parked calls again. The cobjs table is the only record
 * of what is occupied: an orbit is taken while some call object has its account in iu. Parking
 * picks the parker's held leg, takes the leg at the other end as the caller to park, chooses a
 * free orbit, and passes the call object to the orbit class. Retrieval looks up the same column.
 */
#include <climits>

#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/service_events.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/blank_words.h"
#include "groups/orbit.h"
#include "groups/parked_calls.h"
#include "messaging/account_events.h"
#include "calls/call_ivr.h"
#include "sip/constants.h"

namespace {

bool orbit_is_free(int orbit) { return !cobjs.find(str("iu"), decimal(orbit)); }

// The call object on the orbit (or in the IVR node); 0 when none.
int call_on(int account) { return cobjs.find(str("iu"), decimal(account)); }

}  // namespace

int find_call_to_park(int parker) {
    if (parker <= 0) return 0;
    int best = 0;
    uint64_t best_start = 0;
    for (int leg : legs.select(str("ext"), decimal(parker), INT_MAX, 0, false)) {
        if (legs.get(leg, str("state")) != c_holding) continue;
        uint64_t start = timestamp::from_text(cobjs.get(legs.get(leg, str("ref")).to_int(), str("hs"))).ms();
        // The first held leg is taken whatever its time, and later ones must be strictly newer.
        // Hold times 1000, 3000 and 3000 select the second leg.
        if (!best || start > best_start) {
            best = leg;
            best_start = start;
        }
    }
    return best;
}

int park_call(int parker, const str& name) {
    int leg = find_call_to_park(parker);
    int cobj = leg ? legs.get(leg, str("ref")).to_int() : 0;
    // The parker's own leg is the one on hold; the party to be parked is the other leg of the same
    // call object. Without one there is nothing to park.
    int parked = cobj ? cobj_other_leg(cobj, leg) : 0;
    if (!parked) {
        log_app(5, str::format("Could not find call of user %s that should be parked", get_user_name(parker)));
        return 0;
    }
    int domain = get_user_domain(parker);
    int orbit_account = 0;
    if (!name.empty()) {
        int account = find_user(domain, name, false);
        // A named orbit that is unknown, of another type or occupied ends the request; the
        // parker's list is not tried instead.
        if (!account || !is_orbit(account) || !orbit_is_free(account)) return 0;
        log_app(8, str::format("Parking call on orbit %s", name));
        orbit_account = account;
    } else {
        str list = get_extension_setting(parker, str("orbits")).trim(str::lws);
        if (list.empty()) return 0;
        // The order of the list is the order of preference. Names that do not resolve to an orbit
        // in the parker's domain are skipped like occupied ones.
        for (const str& candidate : blank_words(list)) {
            int account = find_user(domain, candidate, false);
            if (account && is_orbit(account) && orbit_is_free(account)) {
                orbit_account = account;
                break;
            }
        }
        if (!orbit_account) {
            log_app(5, str::format("The call of user %s cannot be parked as there was no free orbit available in %s",
                                   get_user_name(parker), list));
            return 0;
        }
    }

    cobj_set_ivr(cobj, orbit_account, c_type_orbit);
    // Stored before the orbit object is built, because its constructor reads the parker from this
    // column; without it no reminder would start.
    cobjs.set(cobj, str("ia"), decimal(parker), false, false);
    cobjs.set(cobj, str("leg"), decimal(parked), true, true);
    // The orbit object is a temporary that ends with this statement, so its destructor has stored
    // any changes before the watchers are told below.
    orbit(cobj, parked).on_new_call();

    notify_account_watchers(orbit_account, 0);
    if (get_setting(s_web_console_disabled) != "true")
        park_orbit_changed.notify(orbit_account);
    return orbit_account;
}

int find_parked_call(int retriever, const str& name) {
    int domain = get_user_domain(retriever);
    if (!name.empty()) {
        int account = find_user(domain, name, false);
        if (!account || !(is_orbit(account) || is_ivrnode(account))) return 0;
        return call_on(account);
    }
    str list = get_extension_setting(retriever, str("orbits")).trim(str::lws);
    // Without a list any parked call of the retriever's domain will do. With a list, only its
    // orbits are searched, and 0 is returned when they are all empty.
    if (list.empty()) return cobjs.find2(str("domain"), decimal(domain), str("type"), c_type_orbit);
    for (const str& candidate : blank_words(list)) {
        int account = find_user(domain, candidate, false);
        // IVR nodes are accepted only when named directly; in the list they are passed over.
        if (!account || !is_orbit(account)) continue;
        if (int cobj = call_on(account)) return cobj;
    }
    return 0;
}
