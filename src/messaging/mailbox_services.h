// Small services of the voicemail code for the parts that store messages,
// recordings and call records: the MailboxFile post to an outside server and
// the newest extension call record of an account.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Posts a SOAP MailboxFile request (Call-ID, file path, purpose "mailbox" or
// "record", each XML-escaped) to the URL of setting soap_mailbox_file
// through the HTTP client; nothing when the setting is empty. The answer is
// ignored.
void post_mailbox_file(const str& call_id, const str& path, const str& purpose);

// The highest cdre row id whose u is the account; 0 when there is none.
int find_last_cdre_row(int account);
