// The two events with which a leg that received a new INVITE asks the
// call-control half before the call exists there: GetDialogPolicy (which
// credentials the caller must prove) and GetDialogState (everything needed
// to route the call). Writers on the server half, handlers on the
// call-control half.
//
// The writers run on the SIP threads or the sip_thread_queue worker with
// srv_run_mutex held and only queue; the handlers run on the
// http_thread_queue worker under main_mutex.
#pragma once

#include "core/str.h"

// GetDialogPolicy: Call-ID (leg number), From, To, Transport, Trunk; every
// element always written, every value XML-escaped.
void ctrl_get_dialog_policy(int leg, const str& transport, const str& from, const str& to, const str& trunk);
// GetDialogState: Call-ID, SIP-ID, From, To, URI, Transport, Codec (decimal,
// -1 for none) always; Trunk, Replaces, Identity, Id when not empty;
// Privacy "true" only when set. Every text is XML-escaped, the SIP Call-ID
// too: it is the peer's text.
void ctrl_get_dialog_state(int leg, const str& sip_id, const str& from, const str& to, const str& uri,
                           const str& trunk, const str& replaces, int codec, const str& identity,
                           const str& registration, bool privacy, const str& transport);

// Fill one record (link/event_records.h) and hand it to the call objects
// through dialog_policy_listeners and incoming_call_listeners.
void soap_get_dialog_policy(const str& content);
void soap_get_dialog_state(const str& content);
