// CSTA application sessions: StartApplicationSession, StopApplicationSession
// and ResetApplicationSessionTimer, the session removal, the way a framed
// message reaches a session's connection, and which requests a connection
// may make.
//
// A session is an entry of the web session map (web/web_sessions.h) with
// rights 2 and the variables "id", "domain", "login_name" and "tcp_socket".
// "tcp_socket" holds the key of the connection that started the session
// (post_to_connection, web/http_request.h): keys are never reused, so a
// message of a session whose connection has closed is dropped instead of
// reaching a later connection, and it goes through that connection's TLS.
// When the connection closes, the sessions it started end with it
// (csta_connection_closed).
//
// Locking: everything here runs with main_mutex held.
#pragma once

#include <cstdint>

#include "core/str.h"

#define CSTA_HANDLER_ARGS const str& header, const str& content, int& status, str& reason, str& answer

// peer_address: the connection's peer address bytes (for the IP access
// list's failure accounting); empty without a socket.
void csta_start_application_session(CSTA_HANDLER_ARGS, str& connection_session, uint64_t connection_key,
                                    const str& peer_address);
void csta_stop_application_session(CSTA_HANDLER_ARGS);
void csta_reset_application_session_timer(CSTA_HANDLER_ARGS);

#undef CSTA_HANDLER_ARGS

// Erases the session of that id and the monitors it started.
void csta_remove_session(const str& id);
// The connection of that key has closed: every session started on it ends
// with its monitors. Such a session can never again send or receive (keys
// are never reused), and its monitors would otherwise take the device's
// events from a monitor of the client's next connection until it expired.
void csta_connection_closed(uint64_t connection_key);
// Hands a framed message to the connection of the session; dropped with a
// log line when the session or its connection is gone.
void csta_send_to_session(const str& id, const str& frame);

// The session of the connection when it is live and was started on this
// connection; empty otherwise.
str csta_live_session(const str& connection_session, uint64_t connection_key);
// The domain row id of a live session of the connection; 0 without one.
int csta_session_domain(const str& connection_session, uint64_t connection_key);
// Whether the connection may make the request of that element name (local
// part): the session requests, GetSwitchingFunctionCaps and GetCSTAFeatures
// (and DirectedPickupCall, which no one gets) always, the others only with a live session of its own. A refused
// request gets its framed "privilegeViolationOnSpecifiedDevice" answer and
// a log line.
bool csta_request_permitted(const str& name, const str& connection_session, uint64_t connection_key,
                            const str& header, str& answer);

// The duration a session gets for a requested duration text: setting
// nat_tcp for an empty, non-numeric, zero or negative text and as the
// upper bound.
int csta_session_duration(const str& requested);
