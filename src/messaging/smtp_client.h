// The SMTP client engine of the e-mail thread: driven only by received
// data. The thread feeds every chunk of plaintext from the server into
// smtp_on_input and collects what the engine wants sent from
// smtp_session::output; the engine answers with the next command (EHLO,
// STARTTLS with a second EHLO through TLS, AUTH PLAIN or LOGIN, MAIL FROM,
// one RCPT TO, DATA, the message, QUIT) until an end state.
//
// One session per connection, used by the e-mail thread alone; it reads
// setting smtp_starttls through the settings store's own lock.
#pragma once

#include <ctime>

#include "core/str.h"
#include "messaging/email_spool.h"
#include "security/tls.h"

enum smtp_states {
    smtp_greeting = 1,      // connected, greeting awaited
    smtp_ehlo = 2,          // "EHLO localhost" sent
    smtp_ehlo_again = 3,    // second EHLO after a 5xx to the first
    smtp_starttls = 4,      // "STARTTLS" sent
    smtp_ehlo_tls = 5,      // EHLO sent again through TLS
    smtp_auth = 6,          // AUTH sent (and while answering LOGIN challenges)
    smtp_mail = 7,          // MAIL FROM sent
    smtp_rcpt = 8,          // RCPT TO sent
    smtp_data = 9,          // DATA sent
    smtp_message = 10,      // message sent
    smtp_quit = 11,         // QUIT sent
    smtp_rejected = 12,     // end: the server refused the message (no retry)
    smtp_failed = 13,       // end: connection-level failure (retried)
    smtp_delivered = 14,    // end: delivered
};

// Replies are collected up to this size; a longer reply ends the attempt as
// a connection-level failure.
const int smtp_reply_limit = 65536;

struct smtp_session {
    email_message message;
    int state = smtp_greeting;
    str reply_buffer;
    str auth_method;              // "PLAIN", "LOGIN" or empty
    bool starttls_offered = false;
    bool tls_active = false;
    tls endpoint;                 // client side once TLS starts
    str output;                   // bytes for the wire, taken by the thread
    bool record_commands = false; // tests: keep each plaintext command in commands
    str commands;
    time_t now = 0;               // Date header time; 0 = the current time
    str last_reply;               // the server's last complete reply, one line, for the log
    str failure;                  // why the attempt ended rejected or failed, for the log
};

// The command a state waits on the answer to ("RCPT TO"), for the log.
const char* smtp_state_command(int state);

// Appends the data to the reply buffer and acts on a complete reply. A 4xx
// answer is temporary: the attempt ends failed and the message is tried
// again; a 5xx answer (but the first EHLO's) ends it rejected. Either way
// failure names the command and the server's answer.
void smtp_on_input(smtp_session& s, const str& data);
// Consumes reply lines from the buffer; the reply code once the final line
// is there, else 0. Capability lines of an EHLO reply set the auth method
// (PLAIN before LOGIN) and, with smtp_starttls "true", starttls.
int parse_smtp_reply(str& buffer, str& auth_method, bool& starttls);
// The first CR LF line without its CR LF, taken out of the buffer; empty
// (buffer unchanged) when there is no CR LF.
str take_crlf_line(str& buffer);
// Queues text for the wire (through TLS when active); the log shows
// log_text instead of the text when it is not empty.
void smtp_send(smtp_session& s, const str& text, const str& log_text);
str smtp_path_address(const str& text);
// Base64 of user NUL user NUL password, one line.
str smtp_auth_plain_token(const email_message& m);
bool needs_header_encoding(const str& value);
// The header line (no CR LF), Q-encoded as RFC 2047 when needed; with
// keep_address a trailing "<address>" stays unencoded.
str encode_header_value(const str& prefix, const str& value, bool keep_address);
// Everything sent after the 354: header, the body with CR LF line ends and
// every line beginning with "." doubled, then ".\r\n". Content-Length counts
// the body as stored. header_out receives the header for the log.
str smtp_message_text(const email_message& m, time_t now, str& header_out);
