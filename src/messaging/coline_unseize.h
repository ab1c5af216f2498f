// Seizing and releasing a CO line from a telephone's "shared" key, and
// releasing seizures that ran out (the keys' states, the allocation of a
// line for a call and the keep-alive job check them). A seizure is run-time
// state (colines.user and colines.ts, not saved); the
// watchers of the line's account are told of every change.
//
// Caller holds main_mutex.
#pragma once

#include <cstdint>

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

// Releases the line's seizure when it is older than setting seize_timeout
// seconds; true when it released it. A stamp later than the current
// monotonic time (one written before the host restarted) counts as expired.
bool coline_check_seize_timeout(int line);
// Runs coline_check_seize_timeout on every seized line (the keep-alive job).
void colines_check_seizures();

// The monotonic clock the seizure checks read, in nanoseconds; null
// restores get_monotonic_time. For tests.
void set_coline_clock(int64_t (*now_ns)());
