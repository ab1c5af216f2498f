// What the server notices of the control link ask of voicemail and
// notifications: a phone's button message and the completion of a written
// file. Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Acts on a phone's button message (star codes of the domain) for the
// account of the registrations row.
void handle_button_message(int registration_row, const str& from, const str& to, const str& body);
// Finishes what waited for a completely written file (path as opened).
void on_file_written(const str& path);
