// E-mails of the system to its administrators and reports: always the
// system-wide sender (setting email_from) and SMTP credentials, one spool
// message per address of a ";"-separated list (empty pieces and blanks
// dropped; pieces that are no address skipped). With setting sys_name set,
// the subject becomes "<sys_name>: <subject>".
//
// Any thread may call them (they read settings through the settings store
// and take spool_mutex only around the file work).
#pragma once

#include <vector>

#include "core/str.h"

struct system_email {
    str to;          // one address of the list
    str subject;
    str body;
    str attachment;  // may be empty
};

// Without attachment: the text wrapped to 72 columns as "text/plain"; with
// one: send_multipart_email of the text and the attachment.
void send_system_email(const str& addresses, const str& subject, const str& text, const str& attachment);
// "multipart/mixed" with two Base64 parts of the given types.
void send_multipart_email(const str& addresses, const str& subject, const str& data1, const str& type1,
                          const str& data2, const str& type2);
// One message per address with the body and types as given.
void send_text_email(const str& addresses, const str& subject, const str& body, const str& content_type,
                     const str& transfer_encoding);

// Every send_system_email request, also those that queued nothing (no
// sender configured), oldest first (at most the newest 1024), taken out of
// the record. The record is what the status pages and tests look at; the
// mails themselves go through the spool.
std::vector<system_email> take_system_email_outbox();
