// The recorded greetings of an auto attendant: "wavfile" (the main one)
// and "wf1" to "wf5" (each guarded by a service flag in wc1 to wc5), the
// files in "recordings", the web operations on them and the greeting choice.
//
// A recording name is exactly "wavfile", or "wf" followed by an integer
// text; every operation does nothing (or answers empty) for other names.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// "recordings/att<account>.wav".
str attendant_greeting_file(int account);
// "recordings/att<number>_<account>.wav".
str attendant_prompt_file(int account, const str& number);
bool is_attendant_recording_name(const str& name);
// The file of the recording when the name is one and the file has content.
str attendant_recording_path(int account, const str& name);
// The whole file; empty for another name or an unreadable file.
str read_attendant_recording(int account, const str& name);
// The play and delete links of the recordings list for an existing,
// non-empty recording; empty otherwise.
str attendant_recording_links(int account, const str& name, const str& page);
// Removes the file and empties the attendants cell of that name (saved),
// the cell only when the account's users.id is not 0.
void delete_attendant_recording(int account, const str& name);
// The prompt column's cell of the attendants row when it is set and its
// guard (empty: none) names an active service flag of the domain.
bool attendant_flagged_prompt(int domain, int row, const str& prompt_column, const str& guard_column, str& out);
