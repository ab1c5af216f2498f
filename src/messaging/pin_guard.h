// Limits on guessing a PIN over the keypad (mailbox owner, star codes, hot
// desking). A call ends with 486 at its third wrong PIN. Across
// calls, ten failures for one account within five minutes block PIN entry
// for that account for five minutes, so a caller cannot simply redial and
// keep guessing. Kept in memory only: a restart forgets the counts.
//
// Locking: caller holds main_mutex.
#pragma once

#include <cstdint>

// Failures a single call may make before it is ended.
constexpr int pin_failures_per_call = 3;

// True while the account's PIN entry is blocked (now: monotonic
// milliseconds, rtimestamp::now().to_ms()).
bool pin_entry_blocked(int account, int64_t now_ms);
// Counts one wrong PIN for the account; true when this failure starts a
// block (the tenth within five minutes). The caller logs the block.
bool record_pin_failure(int account, int64_t now_ms);
// A right PIN clears the account's failures.
void clear_pin_failures(int account);
// Forgets every count (tests).
void reset_pin_guard();
