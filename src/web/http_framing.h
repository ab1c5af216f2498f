// Cutting the byte stream of a web connection into messages: which
// protocol the first bytes speak, where an HTTP request ends, what its
// request line says about the version, and where a CSTA frame ends.
//
// Request bodies are framed by "Content-Length" alone: a proxy in front of
// the server reads the same length (the compact "l" of SIP means nothing to
// it), and any doubt about the length (a repeated field with another
// value, a value that is not plain digits, blanks before the colon, a
// folded header line) or a "Transfer-Encoding" is refused instead of
// guessed, so a request never reads differently here than in front.
//
// Threads: pure functions of their arguments; any thread.
#pragma once

#include "core/str.h"

// 0 undecided (nothing but blanks yet, or neither rule applies), 1 HTTP
// (first byte after blanks an upper-case letter), 2 CSTA XML ('<' first, or
// at offset 8 behind a frame header). Blanks are space, TAB, CR and LF.
int detect_protocol(const str& input);

enum http_frame_result {
    http_incomplete = 0,   // wait for more bytes
    http_complete,         // message holds the first request
    http_bad_length,       // answer 400 and close
    http_chunked,          // "Transfer-Encoding": answer 501 and close
};

struct http_frame {
    http_frame_result result = http_incomplete;
    str message;            // header and body, without the leading blanks
    int consumed = 0;       // bytes to take off the front (blanks included)
    int header_length = -1; // the header's length once it is complete
    int body_length = 0;    // the announced body length once the header is complete
};

// The first request of the buffer. Leading space, TAB, CR, LF and NUL bytes
// are skipped; the header ends at CRLF CRLF, CR CR or LF LF.
http_frame frame_http_request(const str& buffer);

enum http_version_result {
    version_ok = 0,        // "HTTP/" digit "." digit
    version_missing,       // the request line has fewer than three words
    version_bad,           // anything else
};
// Reads the third blank-separated word of the request's first line.
http_version_result read_request_version(const str& message, str& version);

// CSTA frames: the length field of the 8-byte header (bytes 2 and 3,
// big-endian) covers the whole frame.
enum csta_frame_result {
    csta_incomplete = 0,
    csta_complete,
    csta_bad_length,        // below 8 or above the limit: close
};
csta_frame_result frame_csta_message(const str& buffer, int limit, int& frame_length);

// One wanted field of a request header for read_header_fields: its name
// and, when not null, a compact name that counts the same.
struct header_field_wanted {
    const char* name;
    const char* compact;
    str* value;   // set to the field's value; left alone when it is absent
};
// The values of the wanted fields of a framed request's header (request
// line included, no folded lines: framing refused those), in one pass over
// its lines as get_header_field reads each: the first line whose name (the
// text before its first ':', blanks trimmed) equals a wanted name, any
// case, gives the text after that ':' with blanks trimmed.
// At most 8 fields are read.
void read_header_fields(const str& header, header_field_wanted* wanted, int count);
