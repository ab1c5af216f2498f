// What the link's event handlers tell the call-control half above it: the
// call objects, CTI, messaging, groups and the frame add their functions at
// start-up (frame/wiring.cpp, install_listeners). With none added an event
// is read and goes no further.
//
// The handlers notify on the http_thread_queue worker with main_mutex held
// (inside tolvard_soap); srv_set_dialog_state notifies on its caller's
// thread, which holds main_mutex too.
#pragma once

#include "core/listeners.h"
#include "core/str.h"
#include "link/event_records.h"

// The dialog progress events (link/dialog_events.h), each unless the
// observer a test installed takes it.
extern constinit listeners<void(const dialog_response_event&)> dialog_response_listeners;
extern constinit listeners<void(const dialog_hangup_event&)> dialog_hangup_listeners;
extern constinit listeners<void(const dialog_eof_event&)> dialog_eof_listeners;
extern constinit listeners<void(const dialog_dtmf_event&)> dialog_dtmf_listeners;
extern constinit listeners<void(const dialog_timeout_event&)> dialog_timeout_listeners;
extern constinit listeners<void(const dialog_hold_event&)> dialog_hold_listeners;
extern constinit listeners<void(const dialog_refer_event&)> dialog_refer_listeners;
// DialogEND of a leg whose row in legs names a call object: that call is to
// end with the code and reason (486 "Busy Here").
extern constinit listeners<void(int cobj, int code, const str& reason)> call_end_listeners;
// CMC: the client matter code of the leg's call object.
extern constinit listeners<void(int cobj, const str& cmc)> cmc_listeners;
// DialogRec: the leg (its number text) turns its recording "on" or "off".
extern constinit listeners<void(const str& call_id, const str& state)> recording_listeners;
// TAPI: the x-tapi action of the subscription in that row of registrations.
extern constinit listeners<void(int registration_row, const str& action)> tapi_action_listeners;

// The questions of a leg that received a new INVITE (link/call_setup_events.h).
extern constinit listeners<void(const dialog_policy_query&)> dialog_policy_listeners;
extern constinit listeners<void(const dialog_state_query&)> incoming_call_listeners;

// The server notices (link/notice_handlers.h, link/trunk_control.h).
// Message "x-pbx-config" with its URL, let through by message_management.
extern constinit listeners<void(const str& url)> configuration_message_listeners;
// Message "application/x-buttons" from the registration in that row.
extern constinit listeners<void(int registration_row, const str& from, const str& to, const str& body)>
    button_message_listeners;
// Any other Message between two local accounts.
extern constinit listeners<void(int from_account, int to_account, const str& type, const str& body,
                                const str& subject)>
    instant_message_listeners;
// An administrator e-mail of the event that the setting (an index s_...)
// governs: AdminEmail, BlackListAdr and TrunkStatus.
extern constinit listeners<void(int event_setting, const str& subject, const str& body, const str& attachment)>
    admin_email_listeners;
// BlackListAdr: the address (4 or 16 bytes) is to be refused from now on,
// as a prefix of that length (32 or 128): the SIP server's access list.
extern constinit listeners<void(const str& address, int prefix_length)> address_blacklisted_listeners;
// FileWritten: a recording is complete.
extern constinit listeners<void(const str& file)> file_written_listeners;
// UpdateCID: the leg known as old_id is now new_id.
extern constinit listeners<void(const str& old_id, const str& new_id)> update_cid_listeners;

// SetDialogState's writer keeps the leg's row in step with the code it is
// about to send: the state that row is to take (ringback, alerting,
// connected).
extern constinit listeners<void(int row, const str& state)> leg_state_listeners;
