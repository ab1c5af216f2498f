// The music-on-hold form: creates or changes a `mohs` row, optionally with
// an uploaded WAV file written below "audio_moh/".
//
// Caller holds main_mutex (the form handler).
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// Form values "moh" (row id; 0 or empty makes a row), "name", "type",
// "file" (file name below "audio_moh/"), "upload" (the file's content) and
// "domain" (stored as posted). Nothing happens without name and type. For
// an upload or the type "file", a file name holding "/" or "..", or a
// control byte, is refused with a log line and the row's file stays.
void save_moh_form(http_session& session, const std::map<str, str>& form);

// A music-on-hold file name that stays directly inside "audio_moh/".
bool is_safe_moh_file_name(const str& name);
