// AES-128 encryption (FIPS 197) and AES counter mode as SRTP uses it
// (RFC 3711 section 4.1.1), with the SRTP session key derivation (RFC 3711
// section 4.3, key derivation rate 0). Only the encryption direction of the
// block cipher exists: counter mode never decrypts a block.
//
// Threads: the tables are built once (aes_init_tables, idempotent) and only
// read afterwards. An aes_cm_context belongs to one call leg and is used by
// one thread at a time; it has no lock.
#pragma once

#include <cstdint>

#include "core/str.h"

// The substitution table and the four round tables. Entry x of aes_t0 holds,
// from the least significant byte up, (2s, s, s, 3s) with s = S(x); aes_t1 to
// aes_t3 are the same word rotated by 8, 16 and 24 bits, so a round works on
// the state held as little-endian column words.
extern uint8_t aes_sbox[256];
extern uint32_t aes_t0[256];
extern uint32_t aes_t1[256];
extern uint32_t aes_t2[256];
extern uint32_t aes_t3[256];

// Computes the tables from their definition. The first call builds them, any
// later call returns at once (start-up and the media thread both call it).
void aes_init_tables();

// AES-128 key schedule: 11 round keys, each four little-endian column words.
void aes_expand_key(const uint8_t key[16], uint32_t round_keys[44]);
// Encrypts one block in place.
void aes_encrypt_block(uint8_t block[16], const uint32_t round_keys[44]);

// Chooses whether the processor's AES instructions are used where present
// (default: yes); returns whether they are now in use. For tests and
// benchmarks, before other threads encrypt.
bool aes_use_extensions(bool on);

// Counter mode with a 16-byte counter block whose last two bytes are the
// block counter (big-endian, wrapping within 16 bits), plus the SRTP session
// keys derived from a master key.
struct aes_cm_context {
    uint8_t counter_block[16];   // counter block of the next key-stream block
    uint8_t keystream[16];       // current key-stream block
    int32_t keystream_left;      // unused bytes at the end of keystream, 0..16
    uint32_t round_keys[44];
    str salt;                    // the salt given when last keyed
    str session_key;             // 16 bytes, after a derivation
    str session_auth_key;        // 20 bytes, after a derivation
    str session_salt;            // 16 bytes (the first 14 take effect)

    aes_cm_context();

    // Keys the context: counter block = first 16 bytes of salt (zero past its
    // end) with the block counter 0; key = first 16 bytes of key (zero past
    // its end); no key stream left.
    void set_key(const str& key, const str& salt);
    // Exclusive-ors the key stream into the first length bytes of data, in
    // place (data is made private first). Refused, data unchanged, when the
    // block counter plus length exceeds 65535: the limit counts bytes, so a
    // call never reaches a counter value that a previous block used. False
    // when refused or when length is out of range for data.
    bool crypt(str& data, int length);
    // The same over raw bytes.
    bool crypt(uint8_t* data, int length);
    // RTP session keys (labels 0, 2, 1) from the master key this context was
    // just keyed with; the context is then keyed with them.
    void derive_srtp_keys(const str& master_salt);
    // RTCP session keys (labels 3, 5, 4), likewise.
    void derive_srtcp_keys(const str& master_salt);
    // Makes the next key-stream block and advances the block counter.
    void next_block();

private:
    str derive(const str& master_salt, int label, int length);
};
