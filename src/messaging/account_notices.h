// What the mailbox and the attendant tell the account's owner and devices
// after a message or a missed call: the voicemail, mailbox-full and
// missed-call e-mails, the message-waiting recount, and the cell phones
// called about a new message.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// Recounts the account's messages into extensions.vm_indicator.
void update_vm_indicator(int account);
// The voicemail e-mail of one messages row (and the owner's vmail_option).
void send_voicemail_email(int message);
void send_mailbox_full_email(int account, int messages);
void send_missed_call_email(int account, int cobj);
void call_cell_phones_for_mwi(int account);
