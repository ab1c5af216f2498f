// The CSTA request handlers, one per request element. Each gets the
// request's 8-byte frame header, the raw content of the request element, a
// status (preset 200), a reason and the answer (both preset empty), and
// leaves in the answer the complete frame of its answer (empty: nothing is
// sent). StartApplicationSession also gets the connection's CSTA session
// text (written) and the connection's key (web/http_request.h: a number
// never reused, through which events reach that connection), MonitorStart
// the CSTA session text, GetSwitchingFunctionDevices a follow-up text that
// the connection sends framed after the answer.
//
// DirectedPickupCall and the fallback for other names live in
// csta_messages.h.
//
// Locking: called on the connection's thread with main_mutex held.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "cti/csta_messages.h"

#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

void csta_start_application_session(CSTA_HANDLER_ARGS, str& connection_session, uint64_t connection_key);
void csta_stop_application_session(CSTA_HANDLER_ARGS);
void csta_reset_application_session_timer(CSTA_HANDLER_ARGS);
void csta_get_switching_function_caps(CSTA_HANDLER_ARGS);
void csta_get_logical_device_information(CSTA_HANDLER_ARGS);
void csta_get_csta_features(CSTA_HANDLER_ARGS);
void csta_snapshot_device(CSTA_HANDLER_ARGS);
void csta_get_switching_function_devices(CSTA_HANDLER_ARGS, str& follow_up);
void csta_monitor_start(CSTA_HANDLER_ARGS, const str& connection_session);
void csta_monitor_stop(CSTA_HANDLER_ARGS);
void csta_alternate_call(CSTA_HANDLER_ARGS);
void csta_answer_call(CSTA_HANDLER_ARGS);
void csta_clear_connection(CSTA_HANDLER_ARGS);
void csta_consultation_call(CSTA_HANDLER_ARGS);
void csta_deflect_call(CSTA_HANDLER_ARGS);
void csta_generate_digits(CSTA_HANDLER_ARGS);
void csta_hold_call(CSTA_HANDLER_ARGS);
void csta_make_call(CSTA_HANDLER_ARGS);
void csta_reconnect_call(CSTA_HANDLER_ARGS);
void csta_retrieve_call(CSTA_HANDLER_ARGS);
void csta_single_step_transfer_call(CSTA_HANDLER_ARGS);
void csta_transfer_call(CSTA_HANDLER_ARGS);
void csta_get_message_waiting_indicator(CSTA_HANDLER_ARGS);
void csta_set_message_waiting_indicator(CSTA_HANDLER_ARGS);
void csta_get_do_not_disturb(CSTA_HANDLER_ARGS);
void csta_set_do_not_disturb(CSTA_HANDLER_ARGS);
void csta_get_forwarding(CSTA_HANDLER_ARGS);
void csta_set_forwarding(CSTA_HANDLER_ARGS);

#undef CSTA_HANDLER_ARGS
