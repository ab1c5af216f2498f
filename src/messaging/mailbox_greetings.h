// The recordings of an extension that its owner manages from the user
// pages: personal greetings "personal1" to "personal5", the recorded name
// "name" and the ring-back recording "ringback". The pages name a recording
// by that selector; each operation maps it to the file the voicemail
// dialogue records and plays, and keeps the settings that say which
// recordings exist in step (extensions.personal_greetings,
// extensions.name_use, users.rf).
//
// A personal greeting is only "personal" and one digit 1 to 5: the
// dialogue offers no other, and any other text would make a file name of
// the request's bytes. Unknown selectors and accounts that are not
// extensions are ignored by every operation.
//
// Caller holds main_mutex (web connection threads).
#pragma once

#include "core/str.h"

// Stores an upload (a mono 8 kHz WAV file, linear or GSM); an empty or
// invalid upload changes nothing. True when it was stored.
bool store_greeting_upload(int account, const str& selector, const str& data);
// Deletes the recording and updates the settings that list it.
void delete_greeting_file(int account, const str& selector);
// The recording's bytes, or empty. A personal greeting need not be listed.
str read_greeting_file(int account, const str& selector);
// The recording's path when it exists with content (a personal greeting
// only when listed), else empty.
str greeting_file_if_present(int account, const str& selector);
// The play and delete links of a present recording for the page, else empty.
str greeting_links_html(int account, const str& selector, const str& page);
