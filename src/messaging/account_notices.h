// What the mailbox and the attendant tell the account's owner and devices
// after a message or a missed call: the voicemail, mailbox-full and
// missed-call e-mails, the message-waiting recount, and the cell phones
// called about a new message; and the welcome e-mail of a new account.
//
// Each e-mail goes only to an extension with extensions.email_address and
// its switch not "false" (email_mb_full, email_missed); the HTML page comes
// from the domain's template ("email_voicemail.htm", "email_mb_full.htm",
// "email_missed.htm", "email_welcome.htm"). Every request is also written
// down in messaging_requests.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// Recounts the account's messages into extensions.vm_indicator.
void update_vm_indicator(int account);
// The voicemail e-mail of one messages row by the owner's email_vmail
// ("attach": the page and the recording as an "audio/wav" part that the
// e-mail thread fills in; "plain": the page; else nothing) and then the
// owner's vmail_option ("delete": the row becomes type "email" and goes
// after delivery, or at once without attachment; "read": heard).
void send_voicemail_email(int message);
void send_mailbox_full_email(int account, int messages);
void send_missed_call_email(int account, int cobj);
// With extensions.cell_mwi "true": one placed call ("caller", purpose
// "mwi", setting cellphone_timeout seconds) to each cells row of the
// account.
void call_cell_phones_for_mwi(int account);
// The login data of a new account (web password included) to its owner.
void send_welcome_email(int account);
