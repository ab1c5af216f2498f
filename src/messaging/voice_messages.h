// The messages of the mailboxes: rows of `messages` with their audio files.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// A new message of the type ("rec" for a recording the user switched on)
// in the account's mailbox for the call object: user, from and to of the
// call, start now, new "true", file "recordings/msg<row>.wav". The row id.
int create_message(int cobj, int account, const str& type);
