// Small questions the call handlers ask about accounts and domains while a
// call is set up: the ring-back tone and its response code, emergency
// numbers, and the CO line a leg takes or frees.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The account's own ring-back file (`users.rf`), else its domain's (`rb`),
// each only when it names a file that exists and is not empty; else
// "$t/ringback.wav".
str get_ringback_file(int account);

// 180 or 183 for a ringing leg: a trunk leg by the trunk's ring180, a leg
// of a local account by setting ring180 ("true" in any case gives 180).
int ring_response_code(int leg);

// The number is one of the blank-separated words of the domain's `e911`.
bool is_domain_emergency_number(int domain, const str& number);
// "911" in every domain, or one of the domain's own emergency numbers.
bool is_emergency_number(int domain, const str& number);

// The leg occupies the CO line: the line's seizure (`user`, `ts`) is
// cleared, `leg` names the leg (none saved at once), and the lamps of the
// line's account follow. Nothing for row 0 or a missing line.
void coline_assign_leg(int coline, int leg);
// Clears the line's seizure (`user` and `ts`, not saved) and tells the
// watchers of the line's account.
void coline_unseize(int line);
