// The held calls of an account.
//
// Locking: caller holds main_mutex.
#pragma once

// The account's leg in state "holding" whose call was put on hold last
// (latest hold start of its call object, then the highest leg row); 0 when
// none.
int latest_held_leg(int account);
