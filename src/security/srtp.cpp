// SRTP and SRTCP packet protection on top of AES counter mode and HMAC-SHA1.
// Every length is checked against the packet before a byte is read; tags are
// compared in constant time; a packet that cannot be protected is refused,
// never sent in the clear.
#include "security/srtp.h"

#include <cstring>

#include "core/log.h"

static const uint8_t zero_bytes[32] = {0};

static inline uint32_t be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static inline void put_be32(uint32_t v, uint8_t* p) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// A 4-byte SSRC given as text (missing bytes are zero).
static uint32_t ssrc_of(const str& s) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = (v << 8) | s.at(i);
    return v;
}

int rtp_header_length(const uint8_t* p, int n) {
    if (n < 12 || (p[0] >> 6) != 2) return -1;
    int length = 12 + 4 * (p[0] & 0x0f);
    if (p[0] & 0x10) {
        if (length + 4 > n) return -1;
        length += 4 + 4 * (((int)p[length + 2] << 8) | p[length + 3]);
    }
    return length <= n ? length : -1;
}

// --- HMAC-SHA1 with the key blocks hashed once ---------------------------------

static void hmac_key_init(srtp_hmac_key& k, const str& key) {
    uint8_t block[64];
    memset(block, 0, sizeof block);
    // Session authentication keys are 20 bytes, always within one block.
    int n = key.length() < 64 ? key.length() : 64;
    for (int i = 0; i < n; i++) block[i] = (uint8_t)key.at(i);
    uint8_t pad[64];
    for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x36;
    sha1_init(&k.inner);
    sha1_update(&k.inner, pad, 64);
    for (int i = 0; i < 64; i++) pad[i] = block[i] ^ 0x5c;
    sha1_init(&k.outer);
    sha1_update(&k.outer, pad, 64);
    memset(block, 0, sizeof block);
    memset(pad, 0, sizeof pad);
}

// Finishes an HMAC whose inner hash has taken the message.
static void hmac_finish(const srtp_hmac_key& k, sha1_context& inner, uint8_t mac[20]) {
    uint8_t d[20];
    sha1_final(&inner, d);
    sha1_context outer = k.outer;
    sha1_update(&outer, d, 20);
    sha1_final(&outer, mac);
}

static bool same_tag(const uint8_t* a, const uint8_t* b, int n) {
    uint8_t diff = 0;
    for (int i = 0; i < n; i++) diff |= (uint8_t)(a[i] ^ b[i]);
    return diff == 0;
}

// RTP tag: HMAC over the packet followed by the roll-over counter.
static void rtp_mac(const srtp_hmac_key& k, const uint8_t* packet, int length, uint32_t roll_over, uint8_t mac[20]) {
    sha1_context inner = k.inner;
    sha1_update(&inner, packet, (uint32_t)length);
    uint8_t r[4];
    put_be32(roll_over, r);
    sha1_update(&inner, r, 4);
    hmac_finish(k, inner, mac);
}

// --- keys and counter blocks ---------------------------------------------------

srtp_context::srtp_context() { clear(); }

void srtp_context::clear() {
    ssrc = str();
    tag_length = 0;
    roc = 0;
    rtp = aes_cm_context();
    rtcp = aes_cm_context();
    highest_seq = 0;
    seq_known = false;
    stream_ssrc = 0;
    replay_window[0] = replay_window[1] = 0;
    rtcp_send_index = 0;
    keyed = false;
    memset(rtp_salt, 0, sizeof rtp_salt);
    memset(rtcp_salt, 0, sizeof rtcp_salt);
    memset(&rtp_auth, 0, sizeof rtp_auth);
    memset(&rtcp_auth, 0, sizeof rtcp_auth);
}

static void salt_bytes(const str& s, uint8_t out[16]) {
    memset(out, 0, 16);
    for (int i = 0; i < 14 && i < s.length(); i++) out[i] = (uint8_t)s.at(i);
}

void srtp_context::init(const str& master_key, const str& master_salt, const str& own_ssrc) {
    ssrc = own_ssrc;
    roc = 0;
    highest_seq = 0;
    seq_known = false;
    stream_ssrc = 0;
    replay_window[0] = replay_window[1] = 0;
    rtcp_send_index = 0;
    rtp.set_key(master_key, master_salt);
    rtp.derive_srtp_keys(master_salt);
    rtcp.set_key(master_key, master_salt);
    rtcp.derive_srtcp_keys(master_salt);
    salt_bytes(rtp.session_salt, rtp_salt);
    salt_bytes(rtcp.session_salt, rtcp_salt);
    hmac_key_init(rtp_auth, rtp.session_auth_key);
    hmac_key_init(rtcp_auth, rtcp.session_auth_key);
    keyed = true;
}

// Salt exclusive-or SSRC (bytes 4..7), roll-over counter (8..11) and
// sequence number (12..13); block counter 0.
void srtp_context::rtp_counter_block(uint32_t ssrc_value, uint32_t roll_over, uint16_t sequence) {
    uint8_t* b = rtp.counter_block;
    memcpy(b, rtp_salt, 16);
    uint8_t v[4];
    put_be32(ssrc_value, v);
    for (int i = 0; i < 4; i++) b[4 + i] ^= v[i];
    put_be32(roll_over, v);
    for (int i = 0; i < 4; i++) b[8 + i] ^= v[i];
    b[12] ^= (uint8_t)(sequence >> 8);
    b[13] ^= (uint8_t)sequence;
    b[14] = b[15] = 0;
    rtp.keystream_left = 0;
}

// The whole 31-bit SRTCP index takes bytes 10..13 (index times 2^16 in the
// 128-bit counter block), as standard peers expect.
void srtp_context::rtcp_counter_block(uint32_t ssrc_value, uint32_t index) {
    uint8_t* b = rtcp.counter_block;
    memcpy(b, rtcp_salt, 16);
    uint8_t v[4];
    put_be32(ssrc_value, v);
    for (int i = 0; i < 4; i++) b[4 + i] ^= v[i];
    put_be32(index & 0x7fffffff, v);
    for (int i = 0; i < 4; i++) b[10 + i] ^= v[i];
    b[14] = b[15] = 0;
    rtcp.keystream_left = 0;
}

// Roll-over counter guess of RFC 3711 section 3.3.1 for a sequence number,
// from the highest one seen.
static uint32_t guess_roll_over(uint32_t roc, uint16_t highest, uint16_t sequence) {
    if (highest < 32768) {
        if (sequence > highest && sequence - highest > 32768 && roc > 0) return roc - 1;
        return roc;
    }
    if (sequence < highest - 32768) return roc + 1;
    return roc;
}

// Moves (roc, highest_seq) forward when this packet's index is the highest,
// and marks the index in the replay window.
void srtp_context::note_rtp_index(uint32_t roll_over, uint16_t sequence, uint32_t ssrc_value) {
    uint64_t index = ((uint64_t)roll_over << 16) | sequence;
    uint64_t highest = ((uint64_t)roc << 16) | highest_seq;
    if (!seq_known) {
        stream_ssrc = ssrc_value;
        replay_window[0] = 1;
        replay_window[1] = 0;
    } else if (index > highest) {
        uint64_t shift = index - highest;
        if (shift >= 128) {
            replay_window[0] = replay_window[1] = 0;
        } else if (shift >= 64) {
            replay_window[1] = replay_window[0] << (shift - 64);
            replay_window[0] = 0;
        } else {
            replay_window[1] = (replay_window[1] << shift) | (replay_window[0] >> (64 - shift));
            replay_window[0] <<= shift;
        }
        replay_window[0] |= 1;
    } else {
        uint64_t behind = highest - index;
        if (behind < 128) replay_window[behind / 64] |= (uint64_t)1 << (behind % 64);
    }
    if (!seq_known || index > highest) {
        roc = roll_over;
        highest_seq = sequence;
        seq_known = true;
    }
}

// True for an index already received, or too far behind the highest one to
// tell (RFC 3711 section 3.3.2, a window of 128 packets).
bool srtp_context::rtp_replayed(uint32_t roll_over, uint16_t sequence) const {
    if (!seq_known) return false;
    uint64_t index = ((uint64_t)roll_over << 16) | sequence;
    uint64_t highest = ((uint64_t)roc << 16) | highest_seq;
    if (index > highest) return false;
    uint64_t behind = highest - index;
    if (behind >= 128) return true;
    return (replay_window[behind / 64] >> (behind % 64)) & 1;
}

// --- whole packets ------------------------------------------------------------

bool srtp_context::protect_rtp(str& packet) {
    if (!keyed) return false;
    int n = packet.length();
    int t = tag_length > 0 ? tag_length : 0;
    if (t > 20) return false;
    str out = packet;
    const uint8_t* in = (const uint8_t*)packet.data();
    int header = rtp_header_length(in, n);
    if (header < 0) return false;
    uint16_t sequence = (uint16_t)((in[2] << 8) | in[3]);
    uint32_t ssrc_value = be32(in + 8);
    // Each synchronisation source counts its own roll-overs from 0.
    bool new_stream = seq_known && ssrc_value != stream_ssrc;
    uint32_t roll_over = new_stream ? 0 : seq_known ? guess_roll_over(roc, highest_seq, sequence) : roc;
    out.append(zero_bytes, t);   // room for the tag
    uint8_t* p = (uint8_t*)out.writable_data();
    rtp_counter_block(ssrc_value, roll_over, sequence);
    if (!rtp.crypt(p + header, n - header)) return false;
    if (t > 0) {
        uint8_t mac[20];
        rtp_mac(rtp_auth, p, n, roll_over, mac);
        memcpy(p + n, mac, t);
    }
    if (new_stream) seq_known = false;
    note_rtp_index(roll_over, sequence, ssrc_value);
    packet = out;
    return true;
}

// The roll-over counters tried for a received tag, in order: the current one,
// one ahead, one behind, two and three ahead, and 0 (a new stream).
static const int rtp_roc_deltas[] = {0, 1, -1, 2, 3, 255};

bool srtp_context::unprotect_rtp(str& packet) {
    if (!keyed) return false;
    int n = packet.length();
    int t = tag_length > 0 ? tag_length : 0;
    if (t > 20 || n < t) return false;
    const uint8_t* in = (const uint8_t*)packet.data();
    int body = n - t;
    int header = rtp_header_length(in, body);
    if (header < 0) return false;
    uint16_t sequence = (uint16_t)((in[2] << 8) | in[3]);
    uint32_t ssrc_value = be32(in + 8);
    // A new synchronisation source (a peer that started its stream again)
    // begins its own counters and replay window once its first packet is
    // accepted.
    bool new_stream = seq_known && ssrc_value != stream_ssrc;
    uint32_t roll_over = roc;
    if (t > 0) {
        // The HMAC of the packet is taken once; each candidate only adds its
        // four bytes.
        sha1_context base = rtp_auth.inner;
        sha1_update(&base, in, (uint32_t)body);
        bool found = false;
        for (int delta : rtp_roc_deltas) {
            uint32_t candidate = delta == 255 ? 0 : roc + (uint32_t)delta;
            if (delta == -1 && roc == 0) continue;
            sha1_context inner = base;
            uint8_t r[4], mac[20];
            put_be32(candidate, r);
            sha1_update(&inner, r, 4);
            hmac_finish(rtp_auth, inner, mac);
            if (same_tag(mac, in + body, t)) {
                roll_over = candidate;
                found = true;
                break;
            }
        }
        if (!found) return false;
        // A replay carries a good tag: refused by its index.
        if (!new_stream && rtp_replayed(roll_over, sequence)) return false;
    } else {
        // Nothing to check the guess against: follow the sequence numbers.
        if (new_stream)
            roll_over = 0;
        else if (seq_known)
            roll_over = guess_roll_over(roc, highest_seq, sequence);
    }
    str out = packet.left(body);
    uint8_t* p = (uint8_t*)out.writable_data();
    rtp_counter_block(ssrc_value, roll_over, sequence);
    if (!rtp.crypt(p + header, body - header)) return false;
    if (new_stream) seq_known = false;
    note_rtp_index(roll_over, sequence, ssrc_value);
    packet = out;
    return true;
}

bool srtp_context::protect_rtcp(str& packet) {
    if (!keyed) return false;
    int n = packet.length();
    if (n < 8 || (packet.at(0) >> 6) != 2) return false;
    if (rtcp_send_index > 0x7fffffff) return false;
    int t = rtcp_tag_length();
    uint32_t index = rtcp_send_index;
    str out = packet;
    out.append(zero_bytes, 4 + t);
    uint8_t* p = (uint8_t*)out.writable_data();
    rtcp_counter_block(be32(p + 4), index);
    if (!rtcp.crypt(p + 8, n - 8)) return false;
    put_be32(0x80000000u | index, p + n);
    if (t > 0) {
        sha1_context inner = rtcp_auth.inner;
        sha1_update(&inner, p, (uint32_t)(n + 4));
        uint8_t mac[20];
        hmac_finish(rtcp_auth, inner, mac);
        memcpy(p + n + 4, mac, t);
    }
    rtcp_send_index++;
    packet = out;
    return true;
}

bool srtp_context::unprotect_rtcp(str& packet) {
    if (!keyed) return false;
    int n = packet.length();
    int t = rtcp_tag_length();
    if (n < 8 + 4 + t) return false;
    const uint8_t* in = (const uint8_t*)packet.data();
    if ((in[0] >> 6) != 2) return false;
    if (!check_rtcp_auth_tag(packet)) return false;
    int trailer = n - t - 4;
    uint32_t e_index = be32(in + trailer);
    str out = packet.left(trailer);
    if (e_index & 0x80000000u) {
        uint8_t* p = (uint8_t*)out.writable_data();
        rtcp_counter_block(be32(p + 4), e_index & 0x7fffffff);
        if (!rtcp.crypt(p + 8, trailer - 8)) return false;
    }
    packet = out;
    return true;
}

// --- pieces ------------------------------------------------------------------------

bool srtp_context::crypt_rtp(str& payload, uint32_t index) {
    roc = index >> 16;
    rtp_counter_block(ssrc_of(ssrc), roc, (uint16_t)index);
    return rtp.crypt(payload, payload.length());
}

str srtp_context::rtp_auth_tag(const str& packet) {
    if (tag_length <= 0) return str();
    uint8_t mac[20];
    rtp_mac(rtp_auth, (const uint8_t*)packet.data(), packet.length(), roc, mac);
    return str(mac, tag_length < 20 ? tag_length : 20);
}

bool srtp_context::check_rtp_auth_tag(const str& tag, const str& packet, int delta) {
    if (tag.empty()) return true;
    if (tag.length() > 20) return false;
    uint32_t candidate = delta == 255 ? 0 : roc + (uint32_t)delta;
    uint8_t mac[20];
    rtp_mac(rtp_auth, (const uint8_t*)packet.data(), packet.length(), candidate, mac);
    if (!same_tag(mac, (const uint8_t*)tag.data(), tag.length())) return false;
    roc = candidate;
    return true;
}

void srtp_context::set_rtp_index(uint16_t sequence) {
    // Bytes 4..7 (the SSRC) are written by the crypt call that follows.
    uint8_t keep[4];
    memcpy(keep, rtp.counter_block + 4, 4);
    rtp_counter_block(0, roc, sequence);
    memcpy(rtp.counter_block + 4, keep, 4);
}

bool srtp_context::crypt_rtp_from(str& payload, const str& sender_ssrc) {
    uint8_t v[4];
    put_be32(ssrc_of(sender_ssrc), v);
    for (int i = 0; i < 4; i++) rtp.counter_block[4 + i] = rtp_salt[4 + i] ^ v[i];
    rtp.counter_block[14] = rtp.counter_block[15] = 0;
    rtp.keystream_left = 0;
    return rtp.crypt(payload, payload.length());
}

bool srtp_context::crypt_rtcp(str& payload, uint32_t index) {
    rtcp_counter_block(ssrc_of(ssrc), index);
    return rtcp.crypt(payload, payload.length());
}

void srtp_context::add_rtcp_auth_tag(str& packet) {
    int t = rtcp_tag_length();
    if (t == 0) return;
    sha1_context inner = rtcp_auth.inner;
    sha1_update(&inner, (const uint8_t*)packet.data(), (uint32_t)packet.length());
    uint8_t mac[20];
    hmac_finish(rtcp_auth, inner, mac);
    packet.append(mac, t);
}

bool srtp_context::check_rtcp_auth_tag(const str& packet) {
    int t = rtcp_tag_length();
    if (t == 0) return true;
    int n = packet.length();
    // Shorter than its own header, index and tag: never a match.
    if (n < 8 + 4 + t) return false;
    const uint8_t* in = (const uint8_t*)packet.data();
    sha1_context inner = rtcp_auth.inner;
    sha1_update(&inner, in, (uint32_t)(n - t));
    uint8_t mac[20];
    hmac_finish(rtcp_auth, inner, mac);
    if (same_tag(mac, in + n - t, t)) return true;
    if (log_enabled(LOG_MEDIA, 8))
        write_log(LOG_MEDIA, 8, str::format("SRTP MAC mismatch: SRTCP of SSRC %h", str(in + 4, 4)), str::null);
    return false;
}

bool srtp_context::crypt_rtcp_from(str& payload, uint32_t index, const str& sender_ssrc) {
    rtcp_counter_block(ssrc_of(sender_ssrc), index);
    return rtcp.crypt(payload, payload.length());
}
