// LDAP bind, unbind and search over the web connection machinery.
#include "web/ldap.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "sipserver/access_list.h"
#include "web/http_request.h"

namespace {

// BER tag bytes: the universal types first, then the LDAP ones. 0x61, 0x64 and 0x65 are
// application tags 1, 4 and 5 with the constructed bit set; 0xA4 is context tag 4, the substrings
// choice of a search filter.
const unsigned k_sequence = 0x30, k_set = 0x31, k_integer = 0x02, k_octets = 0x04, k_enumerated = 0x0A;
const unsigned k_bind_response = 0x61, k_search_entry = 0x64, k_search_done = 0x65, k_substrings = 0xA4;

// Request texts in log lines: control bytes shown as '.', so a name cannot
// forge a line of its own.
str printable(const str& text) {
    str out;
    // The cut at 200 bytes bounds the log line, since the text comes from the client and may be as
    // long as the input limit allows.
    int n = text.length() > 200 ? 200 : text.length();
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        out += (char)(c < 32 || c == 127 ? '.' : c);
    }
    return out;
}

void log_ldap(const str& text) {
    if (log_enabled(LOG_LDAP, 6)) write_log(LOG_LDAP, 6, text, str::null);
}

// Folds ASCII letters only. Bytes of UTF-8 sequences are compared as they are, so accented letters
// match only in the same case.
unsigned lower(unsigned c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Byte by byte, without a slice: a shared address book is compared row by
// row on every search.
bool starts_with_nocase(const str& field, const str& text) {
    int n = text.length();
    // This test keeps field.at(i) within the field in the loop below. An empty text skips the loop
    // and matches.
    if (field.length() < n) return false;
    for (int i = 0; i < n; i++)
        if (lower(field.at(i)) != lower(text.at(i))) return false;
    return true;
}

str trimmed(const str& text) { return text.trim(str(" \t\r\n")); }

// message_id is the raw content of the request's integer and is echoed byte for byte, which lets
// the client pair answer and request. With id 1, a successful bind answer is 30 0C, 02 01 01, 61
// 07, 0A 01 00, 04 00, 04 00.
void send_message(http_request& request, const str& message_id, unsigned tag, const str& value) {
    request.send(ber_encode(k_sequence, ber_encode(k_integer, message_id) + ber_encode(tag, value)));
}

// The body shared by bind and search-done answers: the code, then the matched name and the
// diagnostic message, both left empty. The code must fit one byte.
str result_value(unsigned code) {
    str v = ber_encode(k_enumerated, str((char)code, 1));
    return v + ber_encode(k_octets, str()) + ber_encode(k_octets, str());
}

// LDAP attributes are multi-valued, so even a single value has to be wrapped in a set.
str attribute(const char* type, const str& value) {
    return ber_encode(k_sequence, ber_encode(k_octets, str(type)) + ber_encode(k_set, ber_encode(k_octets, value)));
}

void send_bind_response(http_request& request, const str& message_id, unsigned code) {
    send_message(request, message_id, k_bind_response, result_value(code));
}

void add_result(ldap_results& results, const str& first, const str& last, int row, char kind) {
    // The map's order is the order of the answer, so the key starts with the name. "Anna", "Berg",
    // row 7, kind 'e' gives "anna berg 7 e". Row and kind keep people of the same name apart,
    // while the same row found twice lands on one key. Trimming stops a missing first name from
    // sorting the entry ahead under a blank.
    str key = trimmed(first + " " + last + str::format(" %d ", row) + str(&kind, 1)).to_lower();
    results[key] = std::make_pair(kind, row);
}

}  // namespace

ber_result ber_read_limited(str& buffer, unsigned& tag, str& value, uint64_t limit) {
    int have = buffer.length();
    if (have < 2) return ber_incomplete;
    unsigned first = buffer.at(1);
    // 64 bits, so that a four-byte length plus its header cannot wrap before it is compared with
    // the limit.
    uint64_t header = 2, length = 0;
    if (first < 0x80) {
        length = first;
    } else {
        // The low bits give the number of length bytes that follow. For 30 82 01 2C, n is 2, the
        // header 4 bytes and the length 0x012C, which is 300.
        unsigned n = first & 7;
        // Longer counts than 4 would not fit the 32-bit lengths we answer.
        if (n > 4) return ber_malformed;
        header = 2 + n;
        if ((uint64_t)have < header) return ber_incomplete;
        for (unsigned i = 0; i < n; i++) length = (length << 8) | buffer.at(2 + (int)i);
    }
    // Tested before the check for missing bytes, so an oversized element is refused as soon as its
    // header has arrived. In the other order the connection would go on collecting input for it.
    if (header + length > limit) return ber_malformed;
    if (header + length > (uint64_t)have) return ber_incomplete;
    // The outputs are written only from here on, so the other results leave the caller's tag and
    // value untouched. The value is taken before the buffer is cut, and both casts fit because
    // header plus length is at most the buffer's own length.
    tag = buffer.at(0);
    value = buffer.substr((int)header, (int)length);
    buffer = buffer.substr((int)(header + length));
    return ber_complete;
}

bool ber_read(str& buffer, unsigned& tag, str& value) {
    // Incomplete and malformed both become false. That suits elements inside a message already
    // taken whole, where no further bytes can arrive.
    return ber_read_limited(buffer, tag, value, UINT64_MAX) == ber_complete;
}

str ber_encode(unsigned tag, const str& value) {
    str out;
    out += (char)tag;
    uint32_t n = (uint32_t)value.length();
    // The shortest of the supported forms is chosen: 200 is written as 81 C8 and 300 as 82 01 2C.
    // Lengths needing three bytes use the four-byte form, so 65536 becomes 84 00 01 00 00.
    if (n < 0x80) {
        out += (char)n;
    } else if (n < 0x100) {
        out += (char)0x81;
        out += (char)n;
    } else if (n < 0x10000) {
        out += (char)0x82;
        out += (char)(n >> 8);
        out += (char)n;
    } else {
        out += (char)0x84;
        out += (char)(n >> 24);
        out += (char)(n >> 16);
        out += (char)(n >> 8);
        out += (char)n;
    }
    out += value;
    return out;
}

void ldap_handle_input(http_request& request) {
    for (;;) {
        unsigned tag = 0;
        str message;
        ber_result r = ber_read_limited(request.input, tag, message, request.input_limit);
        if (r == ber_incomplete) return;
        if (r == ber_malformed) {
            if (log_enabled(LOG_LDAP, 4))
                write_log(LOG_LDAP, 4, str::format("LDAP message from %s with a bad length, closing", request.peer_text()),
                          str::null);
            // After a bad length the start of the next message cannot be found, so the rest of the
            // input is dropped as well.
            request.input = str();
            request.close_after_send = true;
            return;
        }
        // The element has already left the input, so continue goes on with the next one and the
        // loop still advances.
        if (tag != k_sequence) continue;
        unsigned id_tag = 0, op_tag = 0;
        str message_id, op;
        // These reads consume the local message, not the connection's input. The first takes the
        // message id, the second the operation.
        if (!ber_read(message, id_tag, message_id) || !ber_read(message, op_tag, op)) continue;
        // The low bits carry the operation number: bind 0x60 gives 0, unbind 0x42 gives 2, search
        // 0x63 gives 3. An unbind has no content, so only the other two are required to be
        // non-empty.
        unsigned kind = op_tag & 0x0F;
        if (kind == 0 && !op.empty()) ldap_bind(request, message_id, op);
        else if (kind == 3 && !op.empty()) ldap_search(request, message_id, op);
        else if (kind == 2) ldap_answer_unbind(request, message_id);
    }
}

void ldap_bind(http_request& request, const str& message_id, const str& value) {
    str rest = value;
    unsigned tag = 0;
    str version, name, password;
    // The three reads must keep this order, as each takes the next element off rest. A missing
    // element leaves its text empty, and an empty name or password ends in refusal below.
    ber_read(rest, tag, version);
    ber_read(rest, tag, name);
    ber_read(rest, tag, password);
    log_ldap(str::format("Received bindRequest for user %s", printable(name)));
    // "domain\account": words at runs of backslashes, leading ones skipped.
    std::vector<str> words;
    int i = 0, n = name.length();
    // The loop stops after two words: "\\acme\100\x" gives "acme" and "100" and ignores the rest.
    // A name of one word leaves account at 0.
    while (i < n && words.size() < 2) {
        while (i < n && name.at(i) == '\\') i++;
        int start = i;
        while (i < n && name.at(i) != '\\') i++;
        if (i > start) words.push_back(name.substr(start, i - start));
    }
    int account = 0;
    if (words.size() == 2) {
        int domain = find_domain(words[0]);
        if (domain != 0) account = find_user(domain, words[1], false);
    }
    // The empty-password test is needed besides the comparison: an account whose web_pass is empty
    // would otherwise accept a bind without a password.
    bool ok = account != 0 && is_extension(account) && !password.empty() &&
              get_extension_setting(account, str("web_pass")) == password;
    // Failed binds count like failed SIP and HTTP logins, so guessing gets
    // the address blocked.
    if (!request.peer.address.empty())
        report_authentication_result(rtimestamp::now(), request.peer.address, ok, str("ldap"));
    // This is the login state of the connection; ldap_search returns entries only when it is set.
    if (ok) request.ldap_user = (unsigned)account;
    // Code 0 is success. Each refusal gives the same 1, so the client does not learn whether the
    // domain, the account or the password was wrong.
    send_bind_response(request, message_id, ok ? 0 : 1);
}

void ldap_answer_unbind(http_request& request, const str& message_id) { send_bind_response(request, message_id, 0); }

void ldap_match_adrbook_entries(const str& text, const std::vector<int32_t>& rows, ldap_results& results) {
    // Column numbers once: a shared address book is read row by row.
    int first_column = adrbook.column_index(str("first")), last_column = adrbook.column_index(str("name"));
    for (int row : rows) {
        str first = adrbook.get_at(row, first_column), last = adrbook.get_at(row, last_column);
        // A match on either name is enough, and a row matching on both is added once.
        if (starts_with_nocase(first, text) || starts_with_nocase(last, text)) add_result(results, first, last, row, 'a');
    }
}

void ldap_match_accounts(const str& text, const std::vector<int32_t>& rows, ldap_results& results) {
    for (int row : rows) {
        // For accounts, display_name takes the place of the last name, both in the match and in
        // the sort key.
        str first = get_extension_setting(row, str("first_name"));
        str last = get_extension_setting(row, str("display_name"));
        if (starts_with_nocase(first, text) || starts_with_nocase(last, text)) add_result(results, first, last, row, 'e');
    }
}

void ldap_search(http_request& request, const str& message_id, const str& value) {
    str rest = value;
    unsigned tag = 0;
    str base, scope, deref, size_limit_bytes, time_limit, types_only, filter;
    unsigned filter_tag = 0;
    // The elements are read in the order the protocol fixes. Those not used later must still be
    // taken off, or the filter would not be reached.
    ber_read(rest, tag, base);
    ber_read(rest, tag, scope);
    ber_read(rest, tag, deref);
    ber_read(rest, tag, size_limit_bytes);
    ber_read(rest, tag, time_limit);
    ber_read(rest, tag, types_only);
    ber_read(rest, filter_tag, filter);
    uint32_t size_limit = 0;
    // The integer arrives as big-endian bytes: 01 2C gives 300. Zero, or no bytes, means the
    // client sets no limit.
    for (int i = 0; i < size_limit_bytes.length(); i++) size_limit = (size_limit << 8) | size_limit_bytes.at(i);

    str text;
    // Only a substrings filter supplies a text. With another filter the text stays empty, which
    // matches every row.
    if (filter_tag == k_substrings) {
        str items = filter;
        unsigned t = 0;
        str item;
        while (ber_read(items, t, item)) {
            if (t != k_octets || !item.equals_nocase("cn")) continue;
            str substrings;
            if (ber_read(items, t, substrings) && t == k_sequence) {
                unsigned first_tag = 0;
                str first;
                // Only the first piece of the pattern is used, as a prefix: cn=Sm*th searches for
                // "Sm".
                if (ber_read(substrings, first_tag, first)) text = first;
            }
            break;
        }
    }
    log_ldap(str::format("Received searchRequest, cn=%s", printable(text)));

    int account = (int)request.ldap_user;
    // Without a successful bind nothing is looked up, and the client gets a search-done with no
    // entries.
    if (account != 0) {
        ldap_results results;
        str id = str::format("%d", account);
        str domain = str::format("%d", get_user_domain(account));
        // Three sources fill one map: address-book rows of the account, address-book rows selected
        // by its domain, and the domain's extensions. The answer is therefore sorted by name
        // across all of them.
        ldap_match_adrbook_entries(text, adrbook.select(str("user"), id, 0x7fffffff, 0, false), results);
        ldap_match_adrbook_entries(text, adrbook.select2(str("domain"), domain, str("user"), str(), 0x7fffffff, 0, false),
                                   results);
        ldap_match_accounts(text, users.select2(str("domain"), domain, str("type"), str("extensions"), 0x7fffffff, 0, false),
                            results);
        uint32_t sent = 0;
        for (const auto& r : results) {
            // Compared with the entries really sent, so rows skipped below for lack of a name do
            // not use up the client's limit.
            if (size_limit != 0 && sent >= size_limit) break;
            int row = r.second.second;
            str cn, number, mobile;
            // The kind says which table the row number belongs to; the same number can occur as an
            // account and as an address-book row.
            if (r.second.first == 'e') {
                cn = trimmed(get_extension_setting(row, str("first_name")) + " " +
                             get_extension_setting(row, str("display_name")));
                number = get_user_name(row);
                mobile = get_extension_setting(row, str("cell_dis")).word(0, ' ');
            } else {
                cn = trimmed(adrbook.get(row, str("first")) + " " + adrbook.get(row, str("name")));
                number = adrbook.get(row, str("display_number"));
            }
            // An empty search text also matches rows without names. They are left out because the
            // entry's own name is built from cn.
            if (cn.empty()) continue;
            str attributes;
            if (!cn.empty()) attributes += attribute("cn", cn);
            if (!number.empty()) attributes += attribute("telephoneNumber", number);
            if (!mobile.empty()) attributes += attribute("mobileTelephoneNumber", mobile);
            send_message(request, message_id, k_search_entry,
                         ber_encode(k_octets, str("CN=") + cn) + ber_encode(k_sequence, attributes));
            sent++;
        }
    }
    // Sent after the entries and also when there are none, since the client waits for it to end
    // the search.
    send_message(request, message_id, k_search_done, result_value(0));
}
