// Text and byte utilities shared by the whole exchange: framing of
// text-framed messages (SIP over streams, HTTP, spooled e-mails), Base64,
// hex, big-endian numbers in bytes, word lists, decimal counters held as
// text, numeric character references, folding and wrapping of lines, and a
// few small classifiers.
//
// Every function takes its inputs by value or constant reference and returns
// a new value; none keeps state, so all are safe from any thread. Only
// wrap_text writes to the log.
#pragma once

#include <set>
#include <vector>

#include "core/random.h"   // random_number, random_bytes, random_string
#include "core/str.h"

// --- message framing --------------------------------------------------------

// Largest body length a framed message may announce. Well beyond the largest
// upload the web server takes (a configuration archive); a larger or negative
// Content-Length makes the message malformed.
constexpr int max_content_length = 64 * 1024 * 1024;

// Number of leading bytes that are space, tab, CR, LF or NUL.
int skip_leading_blanks(const str& text);
// Offset just past the empty line that ends the header (CR LF CR LF, CR CR or
// LF LF), counted from the start of the text; 0 when there is none.
int find_message_header_end(const str& text);
// The header without the leading blanks, its empty line included.
str get_message_header(const str& text);
// Everything after the header end; empty when the header has no end.
str get_message_body(const str& text);

enum frame_result {
    frame_incomplete = 0,   // wait for more bytes
    frame_complete = 1,     // message holds the first complete message
    frame_malformed = 2,    // bad Content-Length: drop the datagram / close the stream
};

// Cuts the first complete message out of a receive buffer. On
// frame_complete, message is the header and its body, and consumed is the
// number of bytes to take off the front of the buffer (leading blanks plus
// the message). Otherwise message is empty and consumed is the number of
// leading blanks.
frame_result frame_message(const str& buffer, str& message, int& consumed);
// The first complete message of a receive buffer without its leading
// blanks; empty while incomplete and when malformed (use frame_message to
// tell the two apart).
str get_complete_message(const str& buffer);

// --- Base64 (RFC 4648 alphabet) ------------------------------------------

// CR LF before every group that would exceed groups_per_line groups on the
// current line; groups_per_line below 1 means one line.
str base64_encode(const str& data, int groups_per_line);
// Skips bytes outside the alphabet; the first "=" ends decoding.
str base64_decode(const str& text);

// --- hex and numbers in bytes --------------------------------------------

str hex_encode(const str& data, bool upper);
// Pairs of hex digits (either case); stops at the end or a NUL byte (a lone
// last digit is dropped); any other byte makes the result empty.
str hex_decode(const str& text);
int hex_digit_value(byte b);
// The low n bytes (1 to 4) of a value, most significant first.
str uint_to_bytes(unsigned value, int n);
// Bytes read most significant first; only the last four count.
unsigned bytes_to_uint(const str& bytes);

// --- word lists --------------------------------------------------------------

std::vector<str> split_to_list(const str& text, char separator);
// Words separated by any byte of separators; empty words dropped.
std::vector<str> split_to_list(const str& text, const char* separators);
std::set<str> split_to_set(const str& text, char separator);
str join_list(const std::vector<str>& list);
str join_set(const std::set<str>& set);
// True when the list (words separated by blanks) is empty or holds the word.
bool word_in_list(const str& word, const str& list);

// --- numbers in text -----------------------------------------------------------

// "129" -> "130", "99" -> "100", "" -> "1"; unchanged when the carry meets a
// byte that is not a digit.
str increment_decimal(const str& text);
// Milliseconds in text to whole seconds, half rounded up.
int ms_text_to_seconds(const str& text);

// --- text layout ----------------------------------------------------------------

// One long line cut into CR LF separated lines shorter than width (at least 3).
str fold_line(const str& text, int width);
// Every line wrapped to width, keeping indentation and "- " / "o " bullets.
str wrap_text(const str& text, int width);

// --- character references and text search -------------------------------------

// Every multi-byte UTF-8 sequence as "&#" decimal ";".
str utf8_to_char_refs(const str& text);
// Content of the first element named tag (lower case), in lower case.
str get_xml_tag_content(const str& text, const str& tag);

// --- small helpers ----------------------------------------------------------------

str strip_trailing_slash(const str& text);
// Upper-case hex without leading zeros; a width of 1 to 16 pads or cuts.
str uint_to_hex_text(unsigned value, int width);
str ucs2_to_utf8(const str& text);
str utf8_to_ucs2(const str& text);
bool is_private_ipv4(byte a, byte b, byte c, byte d);
bool is_routable_ipv4(byte a, byte b, byte c, byte d);
bool is_link_local_ipv4(byte a, byte b);
bool is_private_address_bytes(const str& address);
bool is_routable_address_bytes(const str& address);
bool is_digit_quad(const str& text);
str dotted_quad_text(int a, int b, int c, int d);
