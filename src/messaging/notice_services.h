// What the server notices of the control link ask of voicemail and
// notifications: a phone's button message and the completion of a written
// file. Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Acts on a phone's button message (star codes of the domain) for the
// account of the registrations row.
void handle_button_message(int registration_row, const str& from, const str& to, const str& body);
// Finishes what waited for a completely written file (path as opened):
// handle_written_file.
void on_file_written(const str& path);
// By the messages row naming the file: a call recording ("rec") gets its
// duration and is marked heard (and mailed with setting send_recording
// "true"), an owner's recording ("msg") its duration, a page message
// ("page") goes to the owner's phones; each but a page is posted as
// MailboxFile "mailbox". A file named in a row's comment is appended to
// that row's file and removed; a "record" wipers row is removed, posted as
// "record" and announced to the administrators ("Recording available").
// Anything else is logged.
void handle_written_file(const str& name);
