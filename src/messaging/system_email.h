// E-mails of the system to its administrators (send_system_email). The mail
// is split into one message per address of the ";"-separated list (empty
// pieces and surrounding blanks dropped).
//
// Any thread may call it; the outbox has a mutex of its own.
#pragma once

#include <vector>

#include "core/str.h"

struct system_email {
    str to;          // one address of the list
    str subject;
    str body;
    str attachment;  // may be empty
};

// Mails subject, text and attachment to every address of the list.
void send_system_email(const str& addresses, const str& subject, const str& text, const str& attachment);

// The mails queued and not delivered, oldest first (at most the newest
// 1024), taken out of the outbox.
std::vector<system_email> take_system_email_outbox();
