// What voice tells the group services above it, and the one answer it needs
// from them (core/listeners.h). The calls the exchange places itself are
// "caller" call objects of groups; the frame adds the consumers at start-up
// (frame/wiring.cpp, install_listeners). Until then every event goes
// nowhere and the hand-over takes no call.
//
// Every notify runs on the caller's thread with main_mutex held, where the
// direct call used to be.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// An automatic callback is due: a "caller" call object of the account,
// from and to as given, in camp mode to the destination (swap: the parties
// are exchanged once the destination answers), ringing at most seconds.
extern constinit listeners<void(int account, const str& from, const str& to, const str& destination, bool swap,
                                int seconds)>
    camp_callback_due;
// The account's wake-up call is due: a "caller" call object from and to as
// given, calling destination with the wake-up text, ringing at most seconds.
extern constinit listeners<void(int account, const str& from, const str& to, const str& destination,
                                const str& text, int seconds)>
    wakeup_call_due;
// A calling-card callback is due: a "caller" call object of the account
// calling destination, then handed to the calling card (account_text) as
// an external call asking for a number.
extern constinit listeners<void(int account, const str& from, const str& to, const str& destination,
                                const str& account_text, const str& name_account_text, const str& tag,
                                int seconds)>
    scheduled_callback_due;
// The attendant hands its call object to the account (target) of a group
// type (hunts, conferences, orbits, hoots, acds): its handler takes the
// call. False when no handler takes that type (the default).
extern constinit installed<bool(int cobj, int target, const str& type)> group_call_handover;
