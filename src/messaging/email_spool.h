// The e-mail spool: every e-mail the system sends is first written as one
// file into "spool" below the working directory and later delivered by the
// e-mail thread (email_client.h). Queueing never waits on the network.
//
// Files: "spool/index.txt" holds the last sequence number handed out (plain
// decimal, no line end); "spool/%07d-%02d.msg" is one message, the second
// number counting the connection-level failures so far. The directory is
// 0700 and the files 0600: a message holds the SMTP password in clear.
//
// Locks: the queueing functions that read tables (send_user_email,
// send_domain_email) run with main_mutex held; spool_mutex guards the index
// file and the creation, renaming and removal of spool files and is taken
// after main_mutex, never before it.
#pragma once

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

struct email_message {
    str from;                // normal form: display name directly before "<address>"
    str to;
    str user;                // SMTP AUTH user; empty = no authentication
    str password;
    str subject;             // unencoded UTF-8
    str content_type;
    str body;                // exactly as it goes after the header
    str transfer_encoding;   // empty = no Content-Transfer-Encoding line
    int domain = 0;          // 0 = system settings only

    // The spool file text: header lines with CR LF, an empty line, the body.
    // CR, LF and NUL in header values are written as blanks, so a value can
    // never add a header line of its own.
    str to_spool_text() const;
    // Reads a spool file text; lines end at CR, LF or CR LF; unknown keys are
    // ignored; a text without an empty line has no body.
    void from_spool_text(const str& text);
};

extern mutex spool_mutex;
extern semaphore email_semaphore;

// Writes one message file (from and to already in normal form). False, with
// a log line, when from or to is empty or the file could not be written;
// a failed queueing leaves no file behind.
bool enqueue_email(int domain, const str& from, const str& to, const str& user, const str& password,
                   const str& subject, const str& content_type, const str& transfer_encoding, const str& body);
// Queues the message once for each ";"-separated address of the account's
// extensions.email_address, with the sender and credentials of its domain
// (or the global ones when setting email_global is "true"). True when every
// address was queued. Caller holds main_mutex.
bool send_user_email(int account, const str& subject, const str& content_type, const str& transfer_encoding,
                     const str& body);
// Queues the message for one address with the domain's sender. Caller holds
// main_mutex.
bool send_domain_email(int domain, const str& to, const str& subject, const str& content_type,
                       const str& transfer_encoding, const str& body);

// True when some byte precedes the first "@".
bool is_email_address(const str& text);
// Bare address, "<a>", "[a]", "name <a>" or "\"quoted name\" <a>". Refuses
// control bytes (below 0x20 and 0x7F) and more than 8 nested brackets.
bool parse_email_address(const str& text, str& display_name, str& address);
// format_email_address of the parsed parts; empty when the text does not parse.
str normalize_email_address(const str& text);
// "%s<%s>".
str format_email_address(const str& display_name, const str& address);
// Empty stays empty, "<..." stays as it is, anything else gets "<" ">".
str angle_bracket_address(const str& text);
// "spool/" + the first entry ending in ".msg" in directory-listing order;
// empty when there is none. Caller holds spool_mutex.
str first_spool_file();
// Hands out the next sequence number (index file read, plus one, written
// back). Caller holds spool_mutex.
int next_spool_number_nolock();
