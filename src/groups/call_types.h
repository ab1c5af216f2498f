// The call types' reactions to the events of the call objects: the call
// objects (calls) stand below the services and know a call's handler only
// by the name in cobjs.type; the frame installs these functions into the
// call objects' hooks (calls/call_listeners.h, frame/wiring.cpp). They live
// with the group services, the highest of the services whose handlers they
// reach (the attendant and star codes of voice, the mailbox of messaging,
// the external calls of trunkcalls, and the groups' own).
//
// Each builds the handler of the type for the one event, as the call
// objects did before; "true" where the type has a reaction of its own.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"
#include "link/event_records.h"

bool call_type_on_ringing(int cobj, const str& type, const str& call_id, bool has_sdp);
// Connects the answer itself (cobj_connect_answer) where the type agrees.
bool call_type_on_answer(int cobj, int primary, const str& primary_id, int leg, const str& type,
                         const dialog_response_event& event);
bool call_type_on_failure(int cobj, const str& type, const dialog_response_event& event);
bool call_type_on_hangup(int cobj, const str& type, bool primary);
void call_type_on_dtmf(int cobj, const str& type, const str& key);
// Only the attendant listens to the keys of the legs it calls.
void call_type_on_callee_dtmf(int cobj, const str& type, const str& call_id, const str& key);
bool call_type_on_hold(int cobj, const str& type, bool primary);
// The agent groups' and hunt groups' own music on hold.
bool call_type_music(int cobj, const str& type, str& source);
void call_type_on_eof(int cobj, const str& type);
// The attendant replays its intercept, a hoot line hears its member's end.
void call_type_on_member_eof(int cobj, const str& type, const str& call_id, int leg);
void call_type_on_timeout(int cobj, const str& type, int leg, const dialog_timeout_event& event);
// The agent groups offer their next call when a segment of theirs closes.
void call_type_segment_closed(int cobj, const str& type);

// The handler of the destination account's type (users.type: extensions,
// attendants, callingcards, hunts, conferences, orbits, hoots, acds,
// srvflags, ivrnodes) starts the call.
void call_type_start(int cobj, int account, const str& users_type);
void call_type_start_mailbox(int cobj);
void call_type_start_external(int cobj, const str& destination);
void call_type_start_intercom(int cobj, const str& target);
void call_type_start_cell_phones(int cobj, const str& target);
void call_type_start_star_code(int cobj, const str& number);

// What the called party hears while the call waits for its confirmation
// key: the caller's recorded name or number spoken, "trying to reach", and
// the key to press, between two pauses.
str call_confirmation_prompt(int cobj, int primary, const str& key);
