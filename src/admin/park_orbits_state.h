// The state text of an account's park orbits for the web clients (which
// orbit holds which call).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

str park_orbits_state_xml(int account);
// The orbit's state (park_orbits_state_xml) to the web clients that watch it
// (post_state_change, kind "orbit"): what a call parked in or taken out of
// the orbit tells them (config/service_events.h's park_orbit_changed).
void post_park_orbit_state(int orbit);
