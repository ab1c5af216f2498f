// The feature steps behind the CSTA requests, shared by the framed CSTA
// handlers and the SOAP forms of the same requests, so both act alike and
// differ only in how they read the request and write the answer.
//
// Locking: main_mutex held.
#pragma once

#include "core/str.h"

// Forwarding and do-not-disturb of one account (checks done by the caller).
// csta_step_set_forwarding: nullptr when done, else the error value
// ("invalidForwardingType"); nothing changes on an error.
const char* csta_step_set_forwarding(int account, const str& type, const str& activate, const str& destination,
                                     const str& ring_count);
// The items of the account's forwarding list, element names with the prefix
// ("" or "csta:"); the single "not forwarded" item when nothing is set.
str csta_step_forwarding_list(int account, const char* prefix);
void csta_step_set_dnd(int account, const str& flag);
bool csta_step_dnd_on(int account);

// The last other leg of the leg's call object stays and is routed to the
// destination dialled for the account; every other leg ends. Returns the leg
// that stays, 0 (nothing changed) when there is none.
int csta_step_transfer_away(int leg, int account, const str& destination, bool deflect);
// The leg a client names by a call id: the leg's dialog id on the link, or,
// for a leg whose dialog id has not been reported yet (a call just placed),
// the SIP Call-ID the exchange gave it. 0 when none.
int csta_step_find_leg(const str& call_id);
// The id under which the leg's dialog is addressed: its dialog id, else its
// SIP Call-ID.
str csta_step_leg_dialog(int leg);
// Click to dial for the account: with auto-answer when auto_originate is
// "doNotPrompt" (any case), else prompted. The dialog id, empty when none.
str csta_step_make_call(int account, const str& called, const str& auto_originate);
// Ends every leg of the leg's call object with 486.
void csta_step_clear_call(int leg);
