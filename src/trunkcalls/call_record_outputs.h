// The other outputs of a call record: e-mails and file and text records.
//
// Caller holds main_mutex (they read the tables and settings).
#pragma once

#include "core/str.h"
#include "trunkcalls/call_record_values.h"

// "mailto": the trunk call e-mail ("Trunk CDR for call with %s") to every
// address of the ";"-separated list, with the system's sender.
void send_cdr_mail(const cdr_values& v, const str& addresses);
// The extension's own e-mail of that cdre row ("CDR for call with %s"),
// through send_user_email of the row's extension.
void send_extension_cdr_email(int cdre_row);
// The text lines of the trunk call e-mail ("Alert: true" first when the
// quality score is below setting mos_threshold).
str trunk_cdr_email_lines(const cdr_values& v);
// The text lines of the extension's e-mail of the cdre row, with the party
// its subject names and the row's quality report.
str extension_cdr_email_lines(int cdre_row, str& other_party, str& report);
// The multipart body of both: the preamble, the lines as a base64 part of
// the first type, the report as a base64 "text/plain" part when second,
// the final boundary.
str cdr_email_body(const str& boundary, const str& first_type, const str& lines, bool second, const str& report);
// A party text from the network as a subject holds it: control bytes
// (CR, LF among them) removed.
str cdr_subject_party(const str& text);

// "file": the record's line appended to the file the rest of the destination
// names (".csv" or ".txt"), else setting cdr_file_name. A name from a
// domain's own list (from_domain) must stay inside the working directory.
void write_cdr_file_line(const cdr_values& v, const str& rest, bool from_domain);
// Appends the line to the file of that name (blanks and line ends trimmed
// from it), which is made with its directories when missing and stays open
// for the next line; a failure is logged as append_file logs it.
bool append_cdr_file_line(const str& line, const str& name);
// Closes the call-record file that stays open between lines (it is opened
// again by the next line).
void close_cdr_file();
// The file name with its codes expanded ("$$", "$c", "$m", "$d", "$h" in
// either case; any other code is dropped); the clock is read once.
str expand_cdr_file_name(const str& pattern, const str& domain_id, const str& zone);
// An empty text becomes format_local_timestamp of now in the zone; a filled
// one is kept.
void fill_current_local_time(str& text, const str& zone);
// The record's line with its CR LF: 18 fields, 19 with setting
// cdr_call_quality_report "true", joined by setting cdr_field_seperator; a
// field holding the separator, a double quote, CR or LF is written in double
// quotes with its quotes doubled. Empty for a call without a domain.
str format_cdr_file_line(const cdr_values& v);

// "cdr": the record in the layout of setting cdr_format, with CR LF, sent
// over TCP to the host and port of the destination ("cdr:host:port").
void send_cdr_text_record(const cdr_values& v, const str& destination);
// "%s:%d" of the host and the port of the destination (12000 when the port
// is missing, 0 or negative).
str cdr_text_address(const str& destination);
// The format with its variables replaced by the record's values.
str expand_cdr_format(const cdr_values& v, const str& format);
// The last width characters of the value, right-aligned in width blanks;
// width 0 leaves it as it is.
str pad_cdr_field(const str& value, int width);
// Widths above this are taken as this: a width is a field in a record line,
// and ten digits of width would ask for gigabytes.
const int cdr_field_width_limit = 255;
