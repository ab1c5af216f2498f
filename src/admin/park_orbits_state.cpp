#include "admin/park_orbits_state.h"

#include "admin/state_changes.h"
#include "config/identity.h"

// What a park-orbit element of the web clients would hold is not settled:
// the post still wakes the clients, with nothing to add.
str park_orbits_state_xml(int account) {
    (void)account;
    return str();
}

void post_park_orbit_state(int orbit) {
    post_state_change(orbit, get_user_domain(orbit), park_orbits_state_xml(orbit), str("orbit"));
}
