// AES-128 with four round tables computed at start-up, 32-bit column words,
// and counter mode that makes key-stream blocks only as the data needs them.
// Where the processor has the AES instructions they make the key stream
// instead (same results, both paths tested).
#include "security/aes.h"

#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define TOLVARD_AES_X86 1
#endif

uint8_t aes_sbox[256];
uint32_t aes_t0[256];
uint32_t aes_t1[256];
uint32_t aes_t2[256];
uint32_t aes_t3[256];

static inline uint8_t times2(uint8_t a) { return (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0)); }

static uint8_t gf_multiply(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    while (b) {
        if (b & 1) p ^= a;
        a = times2(a);
        b >>= 1;
    }
    return p;
}

static inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

static void build_tables() {
    // The affine map of the substitution, one column byte per input bit.
    static const uint8_t columns[8] = {0x1f, 0x3e, 0x7c, 0xf8, 0xf1, 0xe3, 0xc7, 0x8f};
    for (int x = 0; x < 256; x++) {
        uint8_t inverse = 0;
        if (x != 0) {
            for (int y = 1; y < 256; y++) {
                if (gf_multiply((uint8_t)x, (uint8_t)y) == 1) {
                    inverse = (uint8_t)y;
                    break;
                }
            }
        }
        uint8_t s = 0x63;
        for (int bit = 0; bit < 8; bit++)
            if (inverse & (1 << bit)) s ^= columns[bit];
        aes_sbox[x] = s;
    }
    for (int x = 0; x < 256; x++) {
        uint8_t s = aes_sbox[x], s2 = times2(s), s3 = (uint8_t)(s2 ^ s);
        uint32_t w = (uint32_t)s2 | ((uint32_t)s << 8) | ((uint32_t)s << 16) | ((uint32_t)s3 << 24);
        aes_t0[x] = w;
        aes_t1[x] = rotl32(w, 8);
        aes_t2[x] = rotl32(w, 16);
        aes_t3[x] = rotl32(w, 24);
    }
}

static std::once_flag tables_once;

// Once only: a second build while another thread encrypts would be a race
// even though it writes the same values.
void aes_init_tables() { std::call_once(tables_once, build_tables); }

static inline uint32_t load_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static inline void store_le32(uint32_t v, uint8_t* p) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void aes_expand_key(const uint8_t key[16], uint32_t round_keys[44]) {
    aes_init_tables();
    for (int i = 0; i < 4; i++) round_keys[i] = load_le32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = 4; i < 44; i++) {
        uint32_t t = round_keys[i - 1];
        if (i % 4 == 0) {
            // RotWord on little-endian words is a rotation to the right.
            t = (t >> 8) | (t << 24);
            t = (uint32_t)aes_sbox[t & 0xff] | ((uint32_t)aes_sbox[(t >> 8) & 0xff] << 8) |
                ((uint32_t)aes_sbox[(t >> 16) & 0xff] << 16) | ((uint32_t)aes_sbox[t >> 24] << 24);
            t ^= rcon;
            rcon = times2(rcon);
        }
        round_keys[i] = round_keys[i - 4] ^ t;
    }
}

// One block on column words: s0..s3 in, the cipher text out.
static inline void encrypt_words(uint32_t s[4], const uint32_t* rk) {
    uint32_t a0 = s[0] ^ rk[0], a1 = s[1] ^ rk[1], a2 = s[2] ^ rk[2], a3 = s[3] ^ rk[3];
    for (int round = 1; round < 10; round++) {
        const uint32_t* k = rk + 4 * round;
        uint32_t b0 = aes_t0[a0 & 0xff] ^ aes_t1[(a1 >> 8) & 0xff] ^ aes_t2[(a2 >> 16) & 0xff] ^ aes_t3[a3 >> 24] ^ k[0];
        uint32_t b1 = aes_t0[a1 & 0xff] ^ aes_t1[(a2 >> 8) & 0xff] ^ aes_t2[(a3 >> 16) & 0xff] ^ aes_t3[a0 >> 24] ^ k[1];
        uint32_t b2 = aes_t0[a2 & 0xff] ^ aes_t1[(a3 >> 8) & 0xff] ^ aes_t2[(a0 >> 16) & 0xff] ^ aes_t3[a1 >> 24] ^ k[2];
        uint32_t b3 = aes_t0[a3 & 0xff] ^ aes_t1[(a0 >> 8) & 0xff] ^ aes_t2[(a1 >> 16) & 0xff] ^ aes_t3[a2 >> 24] ^ k[3];
        a0 = b0;
        a1 = b1;
        a2 = b2;
        a3 = b3;
    }
    const uint32_t* k = rk + 40;
#define TOLVARD_AES_LAST(x0, x1, x2, x3)                                                        \
    ((uint32_t)aes_sbox[(x0) & 0xff] | ((uint32_t)aes_sbox[((x1) >> 8) & 0xff] << 8) |          \
     ((uint32_t)aes_sbox[((x2) >> 16) & 0xff] << 16) | ((uint32_t)aes_sbox[(x3) >> 24] << 24))
    s[0] = TOLVARD_AES_LAST(a0, a1, a2, a3) ^ k[0];
    s[1] = TOLVARD_AES_LAST(a1, a2, a3, a0) ^ k[1];
    s[2] = TOLVARD_AES_LAST(a2, a3, a0, a1) ^ k[2];
    s[3] = TOLVARD_AES_LAST(a3, a0, a1, a2) ^ k[3];
#undef TOLVARD_AES_LAST
}

void aes_encrypt_block(uint8_t block[16], const uint32_t round_keys[44]) {
    uint32_t s[4];
    for (int i = 0; i < 4; i++) s[i] = load_le32(block + 4 * i);
    encrypt_words(s, round_keys);
    for (int i = 0; i < 4; i++) store_le32(s[i], block + 4 * i);
}

// --- the processor's AES instructions ---------------------------------------

#ifdef TOLVARD_AES_X86
static bool detect_aes_ni() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    return (c & bit_AES) != 0 && (c & bit_SSE4_1) != 0;
}

static const bool cpu_has_aes_ni = detect_aes_ni();
// Read-only after start-up (tests switch it to cover both paths).
static bool have_aes_ni = cpu_has_aes_ni;

// Key stream for blocks counter .. counter + blocks - 1 exclusive-ored into
// data. The round-key words are little-endian, so in memory they are the
// round-key bytes in order, as the instructions expect.
__attribute__((target("aes,sse4.1"))) static void ctr_blocks_ni(const uint8_t counter_block[16],
                                                                   unsigned counter, uint8_t* data,
                                                                   int blocks, const uint32_t* rk) {
    __m128i k[11];
    for (int i = 0; i < 11; i++) k[i] = _mm_loadu_si128((const __m128i*)(rk + 4 * i));
    __m128i base = _mm_loadu_si128((const __m128i*)counter_block);
    auto block_for = [&](unsigned c) {
        // Bytes 14 and 15: the block counter, big-endian.
        return _mm_insert_epi16(base, (int)(((c & 0xff) << 8) | ((c >> 8) & 0xff)), 7);
    };
    int i = 0;
    for (; i + 4 <= blocks; i += 4) {
        __m128i b0 = _mm_xor_si128(block_for(counter + i), k[0]);
        __m128i b1 = _mm_xor_si128(block_for(counter + i + 1), k[0]);
        __m128i b2 = _mm_xor_si128(block_for(counter + i + 2), k[0]);
        __m128i b3 = _mm_xor_si128(block_for(counter + i + 3), k[0]);
        for (int r = 1; r < 10; r++) {
            b0 = _mm_aesenc_si128(b0, k[r]);
            b1 = _mm_aesenc_si128(b1, k[r]);
            b2 = _mm_aesenc_si128(b2, k[r]);
            b3 = _mm_aesenc_si128(b3, k[r]);
        }
        b0 = _mm_aesenclast_si128(b0, k[10]);
        b1 = _mm_aesenclast_si128(b1, k[10]);
        b2 = _mm_aesenclast_si128(b2, k[10]);
        b3 = _mm_aesenclast_si128(b3, k[10]);
        __m128i* p = (__m128i*)(data + 16 * i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b0));
        _mm_storeu_si128(p + 1, _mm_xor_si128(_mm_loadu_si128(p + 1), b1));
        _mm_storeu_si128(p + 2, _mm_xor_si128(_mm_loadu_si128(p + 2), b2));
        _mm_storeu_si128(p + 3, _mm_xor_si128(_mm_loadu_si128(p + 3), b3));
    }
    for (; i < blocks; i++) {
        __m128i b = _mm_xor_si128(block_for(counter + i), k[0]);
        for (int r = 1; r < 10; r++) b = _mm_aesenc_si128(b, k[r]);
        b = _mm_aesenclast_si128(b, k[10]);
        __m128i* p = (__m128i*)(data + 16 * i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), b));
    }
}
#endif

bool aes_use_extensions(bool on) {
#ifdef TOLVARD_AES_X86
    have_aes_ni = on && cpu_has_aes_ni;
    return have_aes_ni;
#else
    return false;
#endif
}

// Portable counterpart of ctr_blocks_ni.
static void ctr_blocks_portable(const uint8_t counter_block[16], unsigned counter, uint8_t* data, int blocks,
                                const uint32_t* rk) {
    uint32_t w0 = load_le32(counter_block), w1 = load_le32(counter_block + 4), w2 = load_le32(counter_block + 8);
    uint32_t w3 = load_le32(counter_block + 12) & 0xffff;
    for (int i = 0; i < blocks; i++) {
        unsigned c = (counter + i) & 0xffff;
        uint32_t s[4] = {w0, w1, w2, w3 | ((c >> 8) << 16) | ((c & 0xff) << 24)};
        encrypt_words(s, rk);
        uint8_t ks[16];
        for (int j = 0; j < 4; j++) store_le32(s[j], ks + 4 * j);
        uint8_t* p = data + 16 * i;
        for (int j = 0; j < 16; j += 8) {
            uint64_t d, k;
            memcpy(&d, p + j, 8);
            memcpy(&k, ks + j, 8);
            d ^= k;
            memcpy(p + j, &d, 8);
        }
    }
}

static void ctr_blocks(const uint8_t counter_block[16], unsigned counter, uint8_t* data, int blocks,
                       const uint32_t* rk) {
#ifdef TOLVARD_AES_X86
    if (have_aes_ni) {
        ctr_blocks_ni(counter_block, counter, data, blocks, rk);
        return;
    }
#endif
    ctr_blocks_portable(counter_block, counter, data, blocks, rk);
}

// --- counter mode -------------------------------------------------------------

aes_cm_context::aes_cm_context() : keystream_left(0) {
    memset(counter_block, 0, sizeof counter_block);
    memset(keystream, 0, sizeof keystream);
    memset(round_keys, 0, sizeof round_keys);
}

// The first 16 bytes of s, zero past its end.
static void first16(const str& s, uint8_t out[16]) {
    memset(out, 0, 16);
    int n = s.length() < 16 ? s.length() : 16;
    for (int i = 0; i < n; i++) out[i] = (uint8_t)s.at(i);
}

void aes_cm_context::set_key(const str& key, const str& salt_bytes) {
    salt = salt_bytes;
    first16(salt_bytes, counter_block);
    counter_block[14] = counter_block[15] = 0;
    uint8_t k[16];
    first16(key, k);
    aes_expand_key(k, round_keys);
    memset(k, 0, sizeof k);
    keystream_left = 0;
}

void aes_cm_context::next_block() {
    memcpy(keystream, counter_block, 16);
    aes_encrypt_block(keystream, round_keys);
    keystream_left = 16;
    // The block counter wraps within its two bytes; nothing carries further.
    if (++counter_block[15] == 0) ++counter_block[14];
}

bool aes_cm_context::crypt(uint8_t* data, int length) {
    if (length < 0) return false;
    if (length == 0) return true;
    unsigned counter = ((unsigned)counter_block[14] << 8) | counter_block[15];
    if (counter + (unsigned)length > 65535) return false;
    int r = keystream_left;
    if (r >= length) {
        for (int i = 0; i < length; i++) data[i] ^= keystream[16 - r + i];
        keystream_left -= length;
        return true;
    }
    for (int i = 0; i < r; i++) data[i] ^= keystream[16 - r + i];
    data += r;
    length -= r;
    int blocks = length / 16;
    if (blocks > 0) {
        ctr_blocks(counter_block, counter, data, blocks, round_keys);
        counter += (unsigned)blocks;
        counter_block[14] = (uint8_t)(counter >> 8);
        counter_block[15] = (uint8_t)counter;
        data += 16 * blocks;
        length -= 16 * blocks;
    }
    if (length > 0) {
        next_block();
        for (int i = 0; i < length; i++) data[i] ^= keystream[i];
    }
    keystream_left = 0;
    return true;
}

bool aes_cm_context::crypt(str& data, int length) {
    if (data.empty()) return length == 0;
    if (length < 0 || length > data.length()) return false;
    unsigned counter = ((unsigned)counter_block[14] << 8) | counter_block[15];
    if (counter + (unsigned)length > 65535) return false;
    return crypt((uint8_t*)data.writable_data(), length);
}

str aes_cm_context::derive(const str& master_salt, int label, int length) {
    first16(master_salt, counter_block);
    counter_block[14] = counter_block[15] = 0;
    counter_block[7] ^= (uint8_t)label;
    keystream_left = 0;
    str out('\0', length);
    crypt(out, length);
    return out;
}

void aes_cm_context::derive_srtp_keys(const str& master_salt) {
    session_key = derive(master_salt, 0, 16);
    session_salt = derive(master_salt, 2, 16);
    session_auth_key = derive(master_salt, 1, 20);
    set_key(session_key, session_salt);
}

void aes_cm_context::derive_srtcp_keys(const str& master_salt) {
    session_key = derive(master_salt, 3, 16);
    session_salt = derive(master_salt, 5, 16);
    session_auth_key = derive(master_salt, 4, 20);
    set_key(session_key, session_salt);
}
