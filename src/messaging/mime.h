// Hand-built MIME multipart bodies: a random boundary, boundary lines,
// header lines and parts, each appended to a text the caller owns.
// No state; any thread.
#pragma once

#include "core/str.h"

// "b-" and 26 characters of [0-9a-z] from the kernel's random source.
str make_mime_boundary();
// "--" boundary CR LF.
void mime_append_boundary(str& out, const str& boundary);
// "--" boundary "--" CR LF.
void mime_append_final_boundary(str& out, const str& boundary);
// name ": " value CR LF.
void mime_append_header(str& out, const str& name, const str& value);
// "Content-Type: " type CR LF, CR LF, the body, CR LF. With line handling on
// the body's line ends (CR, LF or CR LF) become CR LF. Lines holding only
// "." are not doubled here: the SMTP client dot-stuffs the whole message
// when it sends it, so the stored body is the one the reader sees.
void mime_append_part(str& out, const str& type, const str& body, bool normalize_lines);
