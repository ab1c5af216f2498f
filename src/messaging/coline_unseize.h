// Seizing and releasing a CO line from a telephone's "shared" key. A
// seizure is run-time state (colines.user and colines.ts, not saved); the
// watchers of the line's account are told of every change.
//
// Caller holds main_mutex.
#pragma once

#include "calls/call_queries.h"  // coline_unseize
#include "core/str.h"

// Seizes the CO line named in the domain for the account that made the
// registration (registrations.fuser), stamped with the monotonic clock.
// A name that names no CO line: "Seize line: Cannot find line %s"
// (application facility, level 5), nothing changes.
void coline_seize(int domain, int registration, const str& name);
// Releases the seizure of the CO line named in the domain; nothing for a
// name that names no CO line.
void coline_unseize_by_name(int domain, const str& name);
