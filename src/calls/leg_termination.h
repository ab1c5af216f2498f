// Ending legs and call objects: the SIP/media half is told to end a leg,
// the leg's row goes when the end is reported, and a call object goes with
// its last leg.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Tells the server to end the leg (legs row) with the code and reason (a
// code above 1000: the code less 1000, "Call completed elsewhere"), marks it
// "terminated"; nothing for a leg that is terminated already or has no row.
void leg_terminate(int cobj, int leg, int code, const str& reason);
// Ends every leg of the call object but the kept one with 486 "Busy Here".
void cobj_drop_other_legs(int cobj, int keep);
// Moves the leg into the call object and connects its media with the
// partner leg.
void cobj_adopt_leg(int cobj, int leg, int partner);
// Removes the leg's row after its end (report kept in legs.stat first);
// the call object goes with its last leg.
void leg_end(int cobj, int leg, const str& reason, const str& report);
// Deletes the call object's row.
void cobj_remove(int cobj);
