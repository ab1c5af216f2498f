#include "admin/park_orbits_state.h"

// What a park-orbit element of the web clients would hold is not settled:
// the post still wakes the clients, with nothing to add.
str park_orbits_state_xml(int account) {
    (void)account;
    return str();
}
