// What the services (provisioning, messaging, trunk calls, voice, groups)
// tell the web clients, the administration and CTI when more than one of
// them tells it (core/listeners.h); an event that one service alone tells
// is declared with that service. The frame adds the consumers at start-up
// (frame/wiring.cpp); until then every event goes nowhere.
//
// Every notify runs on the caller's thread with main_mutex held, where the
// change happens.
#pragma once

#include "core/listeners.h"

// A call was parked in the orbit (groups' park) or taken out of it (voice's
// retrieve star code): the web clients that watch the orbit get its state.
// Not notified while setting web_console_disabled is "true".
extern constinit listeners<void(int orbit)> park_orbit_changed;
