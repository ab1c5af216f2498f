// Where an account's own recordings live, relative to the working
// directory: the account operations remove and export them, the voice
// services play and record them.
#pragma once

#include "core/str.h"

// "recordings/personal%d-%s.wav" of the account and the greeting name.
str personal_greeting_path(int account, const str& greeting);
str ringback_recording_path(int account);
// "recordings/name%d.wav" of the account.
str name_recording_path(int account);
