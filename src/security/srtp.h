// SRTP and SRTCP (RFC 3711) with AES-128 counter mode and HMAC-SHA1 tags:
// the suites "AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32" and
// "AES_CM_128_HMAC_SHA1_0" (no tags).
//
// An srtp_context holds the keys and counters of one direction of one call
// leg: the receiving context is keyed with the peer's master key and salt,
// the sending context with the leg's own. Two levels of calls:
//   - whole packets: protect_rtp / unprotect_rtp / protect_rtcp /
//     unprotect_rtcp check the header lengths, keep the indices, encrypt,
//     append or check and cut the trailer; a false result means "drop the
//     packet" (it is never sent or passed on in the clear);
//   - the pieces they are made of (crypt_rtp, rtp_auth_tag, ...) for code
//     that assembles packets itself.
//
// Threads: no lock of its own; a context belongs to one call leg and is used
// under that leg's serialisation.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "security/aes.h"
#include "security/sha1.h"

// Tag lengths in bytes.
constexpr int srtp_tag_length_80 = 10;
constexpr int srtp_tag_length_32 = 4;
// SRTCP keeps the 80-bit tag with both authenticated suites (RFC 4568
// section 6.2): only the RTP tag of AES_CM_128_HMAC_SHA1_32 is short.
constexpr int srtcp_tag_length = 10;

// Length of the RTP header at p (fixed part, CSRC list and header
// extension), or -1 when it is not version 2 or does not fit in n bytes.
int rtp_header_length(const uint8_t* p, int n);

// An HMAC-SHA1 key with its padded key blocks already hashed, so a tag costs
// the message's blocks plus two.
struct srtp_hmac_key {
    sha1_context inner;
    sha1_context outer;
};

struct srtp_context {
    str ssrc;             // own synchronisation source, 4 bytes (sending)
    int32_t tag_length;   // RTP tag bytes: 10, 4, or 0 for no suite / _0
    uint32_t roc;         // RTP roll-over counter
    aes_cm_context rtp;
    aes_cm_context rtcp;
    // Highest RTP sequence number seen with roc (RFC 3711 section 3.3.1) in
    // the stream of stream_ssrc; valid once seq_known is set. A packet of
    // another SSRC starts a new stream: roll-over counter 0, new window.
    uint16_t highest_seq;
    bool seq_known;
    uint32_t stream_ssrc;
    // Received RTP indices: bit i of the 128 stands for the highest index
    // minus i (tagged suites only refuse by it).
    uint64_t replay_window[2];
    // Next SRTCP index to send (31 bits).
    uint32_t rtcp_send_index;
    // Set by init: the whole-packet calls refuse to work with no keys, which
    // would be as good as clear text.
    bool keyed;

    srtp_context();
    // Back to a new context: no keys, no SSRC, counters 0.
    void clear();
    // Keys the context from the master key (16 bytes) and salt (14 bytes),
    // derives the RTP and RTCP session keys and resets the counters;
    // tag_length stays as set.
    void init(const str& master_key, const str& master_salt, const str& own_ssrc);
    // SRTCP tag bytes for the suite: 10 with either authenticated suite.
    int rtcp_tag_length() const { return tag_length > 0 ? srtcp_tag_length : 0; }

    // --- whole packets ------------------------------------------------------
    // Sending RTP: packet is header and payload; the index follows the
    // sequence numbers (the roll-over counter grows when they wrap). On
    // success the payload is encrypted and the tag appended.
    bool protect_rtp(str& packet);
    // Receiving RTP: checks the tag (trying roll-over counters roc, roc + 1,
    // roc - 1, roc + 2, roc + 3 and 0), refuses a packet whose index was
    // received before or lies 128 or more behind the highest, decrypts and
    // cuts the tag off. Without tags the roll-over counter follows the
    // sequence numbers and nothing is refused as a replay.
    bool unprotect_rtp(str& packet);
    // Sending RTCP: encrypts after the first 8 bytes with the next SRTCP
    // index, appends flag and index and the tag. False once the 31-bit index
    // is used up (the keys must be renewed).
    bool protect_rtcp(str& packet);
    // Receiving RTCP: checks the tag, decrypts when the flag says so and
    // cuts index and tag off. A wrong tag is logged with the stream's SSRC.
    bool unprotect_rtcp(str& packet);

    // --- pieces ---------------------------------------------------------------
    // Sending: encrypts an RTP payload with index (roll-over counter in the
    // upper 16 bits, sequence number in the lower); roc = index >> 16.
    bool crypt_rtp(str& payload, uint32_t index);
    // Sending: the tag of an RTP packet with the current roc (empty without tags).
    str rtp_auth_tag(const str& packet);
    // Receiving: checks tag against roc + delta (delta 255: roll-over counter
    // 0) and adopts that roll-over counter on success. An empty tag matches.
    bool check_rtp_auth_tag(const str& tag, const str& packet, int delta);
    // Receiving: roc and the sequence number into the RTP counter block.
    void set_rtp_index(uint16_t sequence);
    // Receiving: decrypts an RTP payload of the sender's SSRC (after set_rtp_index).
    bool crypt_rtp_from(str& payload, const str& sender_ssrc);
    // Sending: encrypts an RTCP payload (after the first 8 bytes) with index.
    bool crypt_rtcp(str& payload, uint32_t index);
    // Sending: appends the SRTCP tag (packet ends with flag and index).
    void add_rtcp_auth_tag(str& packet);
    // Receiving: checks the tag at the end of an SRTCP packet.
    bool check_rtcp_auth_tag(const str& packet);
    // Receiving: decrypts an RTCP payload with index and the sender's SSRC.
    bool crypt_rtcp_from(str& payload, uint32_t index, const str& sender_ssrc);

private:
    uint8_t rtp_salt[16];
    uint8_t rtcp_salt[16];
    srtp_hmac_key rtp_auth;
    srtp_hmac_key rtcp_auth;

    void rtp_counter_block(uint32_t ssrc_value, uint32_t roll_over, uint16_t sequence);
    void rtcp_counter_block(uint32_t ssrc_value, uint32_t index);
    void note_rtp_index(uint32_t roll_over, uint16_t sequence, uint32_t ssrc_value);
    bool rtp_replayed(uint32_t roll_over, uint16_t sequence) const;
};
