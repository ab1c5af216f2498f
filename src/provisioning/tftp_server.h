// The TFTP server (RFC 1350, octet transfers, 512-byte blocks): phones read
// files from "tftp/" or configurations generated for them, and may upload
// into "tftp/" when `tftp_write` is "true".
//
// Threads and locks: the handlers run on the main thread, the timers on the
// http_thread_queue worker, both with main_mutex held; the sessions need no
// lock of their own.
#pragma once

#include <map>

#include "core/ip.h"
#include "core/str.h"
#include "core/timer.h"
#include "core/udp.h"

// One transfer on a socket of its own, keyed by that socket's local port.
struct tftp_session {
    UDP socket;
    ip_address peer;
    bool from_file = false;
    int fd = -1;
    str data;               // rest of a generated text still to send
    timeout expiry;         // 60 s after it was last armed
    timeout retransmit;     // 1 s
    str last_packet;
    int transmissions = 0;
    int block = 1;          // read: block in flight; write: block expected next
    bool last_block = false;
    str name;
    str received;
    bool complete = false;
    bool writing = false;

    tftp_session() = default;
    tftp_session(const tftp_session&) = delete;
    tftp_session& operator=(const tftp_session&) = delete;
    ~tftp_session();
};
// The main loop's name for a session.
typedef tftp_session tftp_transfer;

extern std::map<int, tftp_session> tftp_transfers;

// Limits that keep spoofed or runaway requests from tying the server up.
constexpr int tftp_max_transfers = 64;
constexpr int tftp_max_transfers_per_address = 8;
constexpr int tftp_max_upload_blocks = 65535;

// A datagram on a listening socket. Caller holds main_mutex.
void tftp_handle_request(UDP& socket, const str& data, const ip_address& source);
// A datagram on a session's socket; may remove the entry. Caller holds main_mutex.
void tftp_handle_transfer_packet(std::map<int, tftp_session>::iterator entry, const str& data,
                                 const ip_address& source);

// Timer callbacks (by port), exposed for tests. Caller holds main_mutex.
void tftp_retransmit(int port);
void tftp_session_expired(int port);
// Ends every session (tests, restart).
void tftp_remove_all_sessions();

// The text before the first zero byte; empty when there is none.
str until_nul(const str& text);
// Query pairs of "a=b&c=d" ("+" and "%xx" decoded, names lower case, values
// trimmed) into vars; "ip", "mac" and "filename" are never replaced.
void tftp_parse_query(const str& query, std::map<str, str>& vars);
