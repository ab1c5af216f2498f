// What the call objects tell the services above them, and the answers they
// need from them (core/listeners.h). The call objects are the base the
// services build on: the handlers of the call types (attendant, mailbox,
// external call, hunt and agent groups, ...) and the clients that follow
// the legs (watchers, CSTA, the web clients, TAPI) are above, and the frame
// adds and installs them at start-up (frame/wiring.cpp, install_listeners).
// Until then an event goes nowhere and each installed function gives its
// default: the call's type reacts to nothing and the call objects carry on
// as with a type of no reaction of its own.
//
// Every notify and call runs on the caller's thread with main_mutex held,
// in the place where the direct call was, so the services see the rows as
// the call objects left them.
#pragma once

#include "calls/call_events.h"
#include "core/listeners.h"
#include "core/str.h"

// --- what happened ------------------------------------------------------------

// The calls of an account changed (a leg came, went or changed state, the
// account became or stopped being a call object's service account, its CO
// line was taken or freed): the account's watchers are told.
extern constinit listeners<void(int account)> account_calls_changed;
// A leg of an account changed state (state empty) or ended ("terminated",
// with the reason "redirect" or "normal"): the CSTA monitors.
extern constinit listeners<void(int leg, const str& from, const str& state, const str& reason)>
    leg_state_reported;
// The same for the web clients, unless web_console_disabled: the account's
// call list in its domain.
extern constinit listeners<void(int account, int domain, int cobj, int leg, bool inbound)> web_call_state_changed;
// A leg a TAPI client follows (its reference) changed state or ended.
extern constinit listeners<void(int leg, const str& tapi)> tapi_leg_state_changed;
// A leg is ending: its call record is written while its row is still there.
extern constinit listeners<void(int cobj, int leg)> leg_ending;
// A call object of a service account was removed (the paging groups start
// their next stored page).
extern constinit listeners<void(int account)> service_call_removed;
// A call object's time segment was closed with its type (the agent groups
// offer their next call).
extern constinit listeners<void(int cobj, const str& type)> call_segment_closed;
// A call object takes over a leg (pickup, retrieval) and becomes a fresh
// attendant call with that leg as its primary one.
extern constinit listeners<void(int cobj, int leg)> attendant_call_reset;
// An administrator e-mail of the event that the setting (an index s_...)
// governs: a call to an emergency number.
extern constinit listeners<void(int event_setting, const str& subject, const str& body, const str& attachment)>
    admin_email_due;

// --- what the call's type does -----------------------------------------------
// The handler of the call object's type (cobjs.type) reacts; "true" when the
// type has a reaction of its own, else the call objects do what they do for
// a type without one. Default: no type reacts.

// 180 to 199 for a destination leg.
extern constinit installed<bool(int cobj, const str& type, const str& call_id, bool has_sdp)> call_type_ringing;
// 200 to 299 for a destination leg (the type connects the legs itself).
extern constinit installed<bool(int cobj, int primary, const str& primary_id, int leg, const str& type,
                                const dialog_response_event& event)>
    call_type_answered;
// 300 and above for a destination leg.
extern constinit installed<bool(int cobj, const str& type, const dialog_response_event& event)> call_type_failed;
// A leg of the call hung up by itself.
extern constinit installed<bool(int cobj, const str& type, bool primary)> call_type_hangup;
// A key of the primary leg; a key of a called leg.
extern constinit installed<void(int cobj, const str& type, const str& key)> call_type_dtmf;
extern constinit installed<void(int cobj, const str& type, const str& call_id, const str& key)>
    call_type_callee_dtmf;
// A hold or resume of a leg: whether the exchange plays music to the other
// party; the music it plays (true when the type chooses it, else the
// domain's).
extern constinit installed<bool(int cobj, const str& type, bool primary)> call_type_plays_music;
extern constinit installed<bool(int cobj, const str& type, str& source)> call_type_music_source;
// The end of a playback on the primary leg; on another leg.
extern constinit installed<void(int cobj, const str& type)> call_type_eof;
extern constinit installed<void(int cobj, const str& type, const str& call_id, int leg)> call_type_member_eof;
// A timer of the leg ran out (other than the charging timer "tocrg").
extern constinit installed<void(int cobj, const str& type, int leg, const dialog_timeout_event& event)>
    call_type_timeout;
// The end of a playback that was the mailbox marker of an attendant leg;
// true when it was and is used up.
extern constinit installed<bool(int leg)> mailbox_marker_eof;

// --- the handlers routing hands a call to ------------------------------------

// The handler of the destination account's type (users.type) takes the call.
extern constinit installed<void(int cobj, int account, const str& users_type)> start_call_handler;
// The mailbox of the call's service account takes the call.
extern constinit installed<void(int cobj)> start_mailbox_call;
// The call goes out to the address (an external call).
extern constinit installed<void(int cobj, const str& destination)> start_external_call;
// The attendant calls the extension's intercom, or the cell phone of the
// account, named by the number.
extern constinit installed<void(int cobj, const str& target)> start_intercom_call;
extern constinit installed<void(int cobj, const str& target)> start_cell_phone_call;
// The star-code handler carries out the dialled code.
extern constinit installed<void(int cobj, const str& number)> start_star_code;
// The extension whose mailbox a number beginning with the domain's mailbox
// prefix names; 0 when none (the default).
extern constinit installed<int(int domain, const str& user)> mailbox_prefix_owner;
// Whether the account's extension column (picom, pcc, ...) admits the
// target. Default: no.
extern constinit installed<bool(int account, int target, const str& column, bool default_value)>
    account_permits_call;

// --- answers ------------------------------------------------------------------

// The call object parked on the orbit the retriever names (or its first
// one); 0 when none (the default).
extern constinit installed<int(int retriever, const str& name)> parked_call_source;
// Parks the parker's held call on the named orbit; the orbit account, 0
// when nothing was parked (the default).
extern constinit installed<int(int parker, const str& name)> park_held_call;
// The caller's leg of a ringing call of the named target that the account
// may pick up from its leg; without a target, the first of its pickup list.
// 0 when none (the default).
extern constinit installed<int(int account, int leg, const str& target, bool log_unsupported)> pickup_call_source;
extern constinit installed<int(int account, int leg)> undirected_pickup_call_source;
// The CO line of the trunk for a call (coline_allocate). Default: the trunk
// has no CO lines (true, line 0).
extern constinit installed<bool(int trunk, const str& excluded_type, int& line, int account, const str& name)>
    allocate_coline;
// A new message of the account for a recording of the call; its messages
// row, 0 when none (the default).
extern constinit installed<int(int cobj, int account, const str& type)> recording_message_source;
// The prompt list the called party hears while the call waits for its
// confirmation key: who calls and which key to press. Default: nothing.
extern constinit installed<str(int cobj, int primary, const str& key)> confirmation_prompt;
// One charging period of the call object (cobj_charge_step). Default: no
// charging.
extern constinit installed<void(int cobj, int leg, const str& call_id, const str& upfront, bool silent)>
    charge_step;
