// Releasing a CO line seized from a telephone. Caller holds main_mutex.
#pragma once

// Clears the line's user and ts (not saved: a seizure is run-time state)
// and tells the watchers of the line's account (the users row of type
// "colines" whose id is the line).
void coline_unseize(int line);
