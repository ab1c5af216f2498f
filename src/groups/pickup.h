// Picking up a call that rings elsewhere.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Extension calls younger than this are not picked up by name: the phone
// that rings may still be about to answer.
const int pickup_minimum_age_ms = 1000;

// The caller's leg of a ringing call of the named target (an extension,
// hunt group, agent group or IVR node of the picker's domain) that the
// picker may take from its own leg; with log_unsupported, targets of other
// types are logged. 0 when none.
int find_pickup_call(int account, int leg, const str& target, bool log_unsupported);
// The first call of the picker's `pickups` targets; without that list any
// ringing hunt, extension or agent-group call of the domain. 0 when none.
int find_undirected_pickup_call(int account, int leg);
