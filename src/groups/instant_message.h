// Instant messages between local accounts. Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Sends SendMessage (method MESSAGE, a fresh Call-ID of 8 random characters
// and "@pbx", every registration of the receiving account as ID, a Subject
// header when the subject is not empty) so the message reaches the
// receiver's registered devices.
void send_pbx_instant_message(int from_account, int to_account, const str& type, const str& body,
                              const str& subject);
