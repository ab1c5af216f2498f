// Wall-clock time as the network time services and the reports read it.
// No state; any thread.
#pragma once

#include <cstdint>

// Fills ms with gettimeofday's seconds (taken as signed) times 1000 plus the
// microseconds divided by 1000. Nothing is reported on failure; the value
// then stays 0.
void read_wall_clock_ms(uint64_t& ms);
// The current time in whole seconds since 1970 (time()).
uint64_t now_seconds();
// The milliseconds within the second of a millisecond time (0 to 999).
int millis_within_second(uint64_t ms);
