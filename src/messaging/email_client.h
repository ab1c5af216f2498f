// The e-mail thread: takes the spool's messages one at a time, attaches
// the voicemail recordings a message refers to, picks the SMTP server and
// credentials, connects (plain, STARTTLS or TLS from the first byte), drives
// the SMTP engine and then removes the message, gives it up, or queues it
// again under the next sequence number with its attempt count raised.
//
// Runs on its own thread. spool_mutex is held only while a file is picked
// and read and while the outcome is recorded; main_mutex only around table
// reads and delete_email_only_message, never together with spool_mutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/str.h"
#include "messaging/email_spool.h"

// Read by the SNMP agent without a lock.
struct email_counters {
    std::atomic<uint32_t> delivered{0};     // messages that reached the server
    std::atomic<uint32_t> failed{0};        // attempts that ended rejected or failed
    std::atomic<uint32_t> last_failed{0};   // 1 after a failed attempt, 0 after a delivery
};
extern email_counters email_statistics;

// Pauses of the thread in milliseconds; tests shorten them.
struct email_client_timing {
    int retry_pause_ms = 5000;       // after a connection-level failure
    int recording_wait_ms = 1000;    // before a recording is read
    int silence_ms = 120000;         // a server silent this long fails the attempt
    int idle_wait_ms = 60000;        // longest wait for new messages
};
extern email_client_timing email_timing;

// Attempts that fail on the connection level beyond this count remove the message.
const int email_max_attempt = 50;

// The port of a server text "host[:port]": its own, else 465 with TLS from
// the first byte and 25 without.
int smtp_server_port(const str& server, bool implicit_tls);
// Completes a "multipart/mixed" message: every "audio/wav" part whose body
// names a messages row gets that row's recording as Base64. Returns the row
// to delete after the attempt (type "email"), else 0. Takes main_mutex.
int complete_email_attachments(email_message& m);
// Deletes a messages row and its file when no other row refers to the file.
// Takes main_mutex; 0 does nothing.
void delete_email_only_message(int row);
// One delivery attempt for the first spool file. False when the spool is
// empty or no server is configured (the message stays).
bool deliver_next_email();
// Body of the e-mail thread; never returns.
void run_email_client();
