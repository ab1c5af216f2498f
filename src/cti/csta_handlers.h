// The CSTA request handlers, one per request element. Each gets the
// request's 8-byte frame header, the raw content of the request element, a
// status (preset 200), a reason and the answer (both preset empty), and
// leaves in the answer the complete frame of its answer (empty: nothing is
// sent). The session requests are in csta_sessions.h (StartApplicationSession
// also gets the connection's CSTA session text, written, its key and its
// peer address), MonitorStart and MonitorStop in csta_monitors.h, the
// queries in csta_queries.h (GetSwitchingFunctionDevices hands back a
// follow-up the connection sends after the answer). Before any handler but
// the open ones the connection asks csta_request_permitted.
//
// The call-control and feature handlers also get the live session of the
// connection: a session acts only on its own account (csta_access.h).
//
// DirectedPickupCall and the fallback for other names live in
// csta_messages.h.
//
// The table of the handlers by element name is csta_requests.cpp.
//
// Locking: called on the connection's thread with main_mutex held.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "cti/csta_messages.h"
#include "cti/csta_monitors.h"
#include "cti/csta_queries.h"
#include "cti/csta_sessions.h"

#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

void csta_alternate_call(CSTA_HANDLER_ARGS, const str& session);
void csta_answer_call(CSTA_HANDLER_ARGS, const str& session);
void csta_clear_connection(CSTA_HANDLER_ARGS, const str& session);
void csta_consultation_call(CSTA_HANDLER_ARGS, const str& session);
void csta_deflect_call(CSTA_HANDLER_ARGS, const str& session);
void csta_generate_digits(CSTA_HANDLER_ARGS, const str& session);
void csta_hold_call(CSTA_HANDLER_ARGS, const str& session);
void csta_make_call(CSTA_HANDLER_ARGS, const str& session);
void csta_reconnect_call(CSTA_HANDLER_ARGS, const str& session);
void csta_retrieve_call(CSTA_HANDLER_ARGS, const str& session);
void csta_single_step_transfer_call(CSTA_HANDLER_ARGS, const str& session);
void csta_transfer_call(CSTA_HANDLER_ARGS, const str& session);
void csta_get_message_waiting_indicator(CSTA_HANDLER_ARGS, const str& session);
void csta_set_message_waiting_indicator(CSTA_HANDLER_ARGS, const str& session);
void csta_get_do_not_disturb(CSTA_HANDLER_ARGS, const str& session);
void csta_set_do_not_disturb(CSTA_HANDLER_ARGS, const str& session);
void csta_get_forwarding(CSTA_HANDLER_ARGS, const str& session);
void csta_set_forwarding(CSTA_HANDLER_ARGS, const str& session);

#undef CSTA_HANDLER_ARGS

class http_request;

// One request element of a CSTA connection, by its element name (prefix
// stripped, case ignored) and raw content: the unknown ones answered
// "serviceNotSupported" ("Unsupported CSTA request %s"), the others after
// csta_request_permitted by their handler in the order of the table
// (csta_requests.cpp), with the connection's CSTA session, key and peer.
// Leaves the answer frame, and the follow-up frame of
// GetSwitchingFunctionDevices; true when a handler ran (the connection
// then sends the events it posted first). Installed by the frame as the
// web server's csta_request_handler (web/upper_handlers.h).
bool csta_handle_request(http_request& connection, const str& header, const str& name, const str& content,
                         str& answer, str& follow_up);

// One item of a GetForwardingResponse list (destination escaped; the ring
// count only when not 0).
str csta_forward_list_item(const str& type, const str& status, const str& destination, int ring_count);
