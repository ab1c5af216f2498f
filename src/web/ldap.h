// The LDAP directory service of the web listeners: telephones bind with an
// account's web password and search the address books by name. Only the
// BER that bind, unbind and search messages need is read.
//
// Locking: the connection's thread, main_mutex held.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/str.h"

class http_request;

// Consumes every complete message at the front of the connection's input
// and answers it in order; an incomplete one waits for more bytes. An
// element with more than 4 length bytes or longer than the connection's
// input limit closes the connection.
void ldap_handle_input(http_request& request);

enum ber_result { ber_complete, ber_incomplete, ber_malformed };

// Takes one element from the front of the buffer: its tag byte and value.
// Incomplete: the buffer is left as it was. Malformed: 5 to 7 length bytes,
// or header and length together above limit; the buffer is left as it was.
ber_result ber_read_limited(str& buffer, unsigned& tag, str& value, uint64_t limit);
// The same without a size limit: true when an element was taken.
bool ber_read(str& buffer, unsigned& tag, str& value);
// The element's bytes: tag, length (short form to 127, else 0x81, 0x82 or
// 0x84 and big-endian bytes) and the value.
str ber_encode(unsigned tag, const str& value);

void ldap_bind(http_request& request, const str& message_id, const str& value);
void ldap_search(http_request& request, const str& message_id, const str& value);
void ldap_answer_unbind(http_request& request, const str& message_id);

// Search results by sort key: (kind 'a' address-book row or 'e' account,
// row id). The key is the lower-case first name, last or display name, row
// id and kind, blank-separated.
typedef std::map<str, std::pair<char, int>> ldap_results;
// Adds the address-book rows / users rows whose first name or last (display)
// name begins with the text, case ignored; an empty text matches all.
void ldap_match_adrbook_entries(const str& text, const std::vector<int32_t>& rows, ldap_results& results);
void ldap_match_accounts(const str& text, const std::vector<int32_t>& rows, ldap_results& results);
