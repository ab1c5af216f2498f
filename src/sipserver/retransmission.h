// The transaction layer around pending packets: the transport jobs that put
// a record on one target, UDP retransmission with growing intervals, the
// matching of received messages against pending records (repeated requests
// answered from the stored response, repeated 2xx answered with the stored
// ACK, challenges answered once with stored credentials), refused
// destinations, and the end of each record's lifetime (a local 408 for an
// unanswered request, the end of the leg for an unacknowledged final
// response to INVITE).
//
// T1 = 500 ms, T2 = 4 s, lifetime 64 x T1 = 32 s unless the message sets its
// own. Every function runs with srv_run_mutex held.
#pragma once

#include "core/ip.h"
#include "core/str.h"
#include "sip/packet.h"

struct pending_packet;

// Transport jobs "udp|tcp|tls address port": true when the packet was handed
// to send_a_packet, false when resolution goes on with the next job (always
// for a DISCOVER pseudo-request, whose targets are collected instead).
bool try_udp_target(int number, pending_packet& record, const str& job);
bool try_tcp_target(int number, pending_packet& record, const str& job);
bool try_tls_target(int number, pending_packet& record, const str& job);

// Timer callbacks (one-number form).
void resend_packet(int number);
void pending_packet_remove(int number);

// A repeated request over TCP or TLS: the record's stored response, with
// the repeat's Via, goes out on the connection (or tunnel) the repeat came
// on.
void resend_on_arrival_connection(const pending_packet& record, const sip_packet& request);
// True when the received message was dealt with here and must be dropped.
bool message_repetition(const sip_packet& message);
// True when the record's request went out again with credentials.
bool answer_challenge(const sip_packet& response, pending_packet& record);
// A PRACK arrived: stop repeating the reliable provisional response.
void stop_message_repetition(const str& call_id, unsigned cseq, const str& method);
// A destination refused (ICMP port unreachable, a connect that failed): the
// records sent there move on to their next targets; a request with none
// left gets a local 503 (a transport failure, handed on like the local
// 408; over UDP at its second refusal while it has no answer at all) and
// is no longer retransmitted; a refusal kept as bytes (which has none) is
// no longer retransmitted.
void on_connection_refused(const str& transport, const ip_address& address);

// Where the local 408 of a timed-out request goes: the response dispatcher
// (travel_backward) unless a test or a test program takes it. Returns the
// previous handler.
typedef void (*timeout_response_handler)(sip_packet& response);
timeout_response_handler set_timeout_response_handler(timeout_response_handler handler);
