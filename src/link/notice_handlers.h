// The call-control end of the server notices: Message, AdminEmail,
// FileWritten, UpdateCID, ReportRejectedCertificate and BlackListAdr. Each
// handler takes the raw content of its message element.
//
// Run by dispatch_ctrl_soap on the http_thread_queue worker under
// main_mutex, which also guards the two counters.
#pragma once

#include "core/str.h"

// AdminEmails of the kinds "email_rtp_timeout" and "email_call_timeout",
// counted also when the e-mail itself is switched off (SNMP reports them).
extern unsigned rtp_timeout_count;
extern unsigned call_timeout_count;

void soap_message(const str& content);
void soap_admin_email(const str& content);
void soap_file_written(const str& content);
void soap_update_cid(const str& content);
void soap_report_rejected_certificate(const str& content);
void soap_black_list_adr(const str& content);

// The minutes an address stays on the black list, from the setting
// blacklist_expires in seconds, rounded to the nearest minute.
int blacklist_minutes(int seconds);
