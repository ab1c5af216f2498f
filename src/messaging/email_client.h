// The e-mail thread: takes the spool's messages in spool order, attaches
// the voicemail recordings a message refers to, picks the SMTP server and
// credentials, connects (plain, STARTTLS or TLS from the first byte), drives
// the SMTP engine and then removes the message, gives it up, or keeps it for
// another try with its attempt count raised.
//
// A server that fails (no connection, a time-out, a TLS failure, a 4xx
// answer) is left alone for a while that starts at 5 s and doubles with
// each further failure up to 10 minutes; meanwhile the messages of other
// servers go on. Only the first waiting message of a server is tried, so
// when the server answers again its messages leave in spool order. A
// message is given up on a 5xx answer, or once its tries are used up and it
// is a day old: it is then logged at level 1 and moved to "spool/failed/",
// never deleted, and a voicemail kept only for its e-mail stays in the
// mailbox as a new message.
//
// Runs on its own thread. spool_mutex is held only while a file is picked
// and read and while the outcome is recorded; main_mutex only around table
// reads and the messages row of a voicemail, never together with
// spool_mutex. The back-off state and the clock belong to this thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/str.h"
#include "messaging/email_spool.h"
#include "provisioning/email_counters.h"

// email_statistics (provisioning/email_counters.h): counted by this thread.

// Pauses of the thread in milliseconds; tests shorten them.
struct email_client_timing {
    int first_retry_ms = 5000;       // a server's first failure: this long before the next try
    int max_retry_ms = 600000;       // the pause doubles with each failure up to this
    int recording_wait_ms = 1000;    // before a recording is read
    int silence_ms = 120000;         // a server silent this long fails the attempt
    int idle_wait_ms = 60000;        // longest wait for new messages
    int64_t give_up_age_ms = 86400000;   // used-up tries give a message up only once it is this old
};
extern email_client_timing email_timing;

// The thread's clock: milliseconds of wall-clock time (a message's age is
// measured against its spool file's modification time). Tests install their own.
extern int64_t (*email_clock)();

// Attempt counts stop here; a message with this count that fails again is
// given up once it is old enough (email_client_timing::give_up_age_ms).
const int email_max_attempt = 50;

// The pause after a server's failures-th failure in a row: first_retry_ms,
// doubled for each further failure, at most max_retry_ms.
int64_t email_retry_delay_ms(int failures);
// When the server (its text as configured, "host[:port]") may be tried
// next on email_clock; 0 while it has no failure. E-mail thread (and tests).
int64_t email_server_next_try(const str& server);
// Forgets every server's failures (tests, and a changed configuration).
void reset_email_backoff();
// Reads the test-only environment variable TOLVARD_TEST_EMAIL_RETRY
// ("first_ms,max_ms", e.g. "200,800") into email_timing, so that a
// black-box test can walk the back-off in seconds. Ignored when unset or
// malformed.
void apply_email_test_timing();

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
// The e-mail of a voicemail kept only for it ("email" row) was given up:
// the row becomes an ordinary new voicemail message ("vmail", new "true"),
// the owner's message-waiting state is refreshed and the log says so.
// Takes main_mutex; 0, a missing row or one of another type does nothing.
void keep_email_only_message(int row);
// One delivery attempt for the first spool file (in spool order) whose
// server is not waiting out a failure. False when no message could be
// tried: the spool is empty, every server with messages is waiting, or no
// server is configured (the messages stay).
bool deliver_next_email();
// Body of the e-mail thread; never returns.
void run_email_client();
