// The call-type handlers of the group services: hunt groups ("hunt"),
// conferences ("conference"), park orbits ("orbit"), hoot lines ("hoot"),
// agent groups ("acd") and calls the exchange places ("caller"). Each is
// built for one event from the call object's row (leg 0: the primary leg),
// runs one operation and writes back what changed when it is destroyed.
//
// Caller holds main_mutex.
#pragma once

#include "groups/acd.h"
#include "groups/caller.h"
#include "groups/conference.h"
#include "groups/hoot.h"
#include "groups/hunt.h"
#include "groups/orbit.h"
