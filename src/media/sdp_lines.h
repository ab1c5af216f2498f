// The small pieces of a leg's session descriptions: the lines the leg
// writes into its own media lines (crypto, rtcp-xr), the readers of the
// peer's attribute values (crypto keys, packet time, payload numbers), and
// the description functions the relaying of further media lines uses.
//
// None keeps state; the callers hold srv_run_mutex because the descriptions
// belong to the legs.
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"
#include "sip/constants.h"
#include "sip/sdp.h"

// SRTP master key (16 bytes) followed by the master salt (14 bytes).
constexpr int srtp_key_material_length = 30;

// The authentication tag length of a suite both ways (4, 10 or 0); -1 for a
// suite the leg does not know.
int crypto_suite_tag_length(const str& suite);

// "a=crypto:TAG SUITE inline:KEY", KEY the Base64 form of the 30 bytes on
// one line (40 characters).
str crypto_line(int tag, const str& suite, const str& key_material);

// One accepted "a=crypto" value of the peer.
struct crypto_offer {
    int tag = 0;
    str suite;
    str key;            // 30 bytes
    int tag_length = 0;
};
// Reads one "a=crypto" value (the text after "crypto:"): three blank-
// separated words, a decimal tag, a known suite and "inline:" key
// parameters whose key (the text up to "|", lifetime and MKI ignored) is
// Base64 for exactly 30 bytes. False for anything else, so that the caller
// goes on with the next value.
bool parse_crypto_value(const str& value, crypto_offer& out);

// The one "a=rtcp-xr:" line for the six flags in the order loss RLE,
// duplicate RLE, receipt times, receiver RTT, statistics summary, VoIP
// metrics; empty when no flag is set.
str rtcp_xr_line(const uint8_t flags[6]);

// Packet times the leg can send with: multiples of 10 from 10 to 150 ms. A
// larger one would not fit the slots of the mixer or one datagram.
bool usable_ptime(int ms);

// A format or payload word that is a decimal number from 0 to 127 (the
// seven bits an RTP header has for it); -1 otherwise.
int payload_number(const str& word);

// The name of an attribute line "a=NAME:VALUE" (empty when the line does
// not begin with "a=") and its value (the text after the first ":", empty
// when there is none).
str attribute_name(const str& line);
// Whether the line is "a=NAME" or "a=NAME:...", NAME compared ignoring
// case (no copies: it runs for every attribute line received).
bool attribute_is(const str& line, const char* name);
str attribute_value(const str& line);

// The origin address and the session connection address become the
// address text, and every "c" line of every media line becomes
// "c=IN {x-pre-ipv} " followed by it.
void set_sdp_address(sdp& description, const str& address);
// The address (binary, 4 or 16 bytes) of the last "c" line among the
// lines; empty when there is none or it holds no usable address.
str media_connection_address(const std::vector<str>& lines);
// The address (binary) of a connection address text; empty unless it is a
// numeric IPv4 or IPv6 address.
str connection_address_bytes(const str& text);
