// Instant messages from the exchange to an account's registered devices.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// Sends one SendMessage (method MESSAGE, a fresh Call-ID of 8 random
// characters and "@pbx", From and To the two accounts' name-addrs, one ID
// per live registration of the receiver, a Subject header only when the
// subject is not empty), also when the receiver has no registration.
// Returns the number of registrations addressed.
int send_pbx_instant_message(int from_account, int to_account, const str& type, const str& body,
                             const str& subject);

// The SendMessage command text for the given registration Call-IDs.
str instant_message_command(const std::vector<str>& targets, const str& call_id, const str& from, const str& to,
                            const str& type, const str& body, const str& subject);
