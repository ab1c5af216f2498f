// The other outputs of a call record: e-mails and file and text records.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// The extension's own e-mail of that cdre row.
void send_extension_cdr_email(int cdre_row);
// One destination of the CDR list for the leg (legs row) of the call object:
// "mailto" (rest: addresses separated by ";"), "file" (rest: file name) or
// "cdr" (the whole destination: host and port).
void send_cdr_mail(int cobj, int leg, const str& addresses);
void write_cdr_file_line(int cobj, int leg, const str& file_name);
void send_cdr_text_record(int cobj, int leg, const str& destination);
