#include "security/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "hash_test_util.h"

namespace {

// Runs a check once with the processor's AES instructions (where present)
// and once with the portable tables.
template <typename F>
void both_paths(F f) {
    for (bool ni : {true, false}) {
        aes_use_extensions(ni);
        SCOPED_TRACE(ni ? "AES instructions" : "portable tables");
        f();
    }
    aes_use_extensions(true);
}

std::string encrypt_hex(const std::string& key_hex, const std::string& block_hex) {
    str key = from_hex(key_hex), block = from_hex(block_hex);
    uint32_t rk[44];
    aes_expand_key((const uint8_t*)key.data(), rk);
    uint8_t b[16];
    memcpy(b, block.data(), 16);
    aes_encrypt_block(b, rk);
    return to_hex(str(b, 16));
}

// FIPS 197 appendix C.1 and the worked example of appendix B.
TEST(Aes, Fips197Vectors) {
    EXPECT_EQ(encrypt_hex("000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff"),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(encrypt_hex("2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734"),
              "3925841d02dc09fbdc118597196a0b32");
}

TEST(Aes, TablesFollowTheirDefinition) {
    aes_init_tables();
    aes_init_tables();   // a second call changes nothing
    EXPECT_EQ(aes_sbox[0x00], 0x63);
    EXPECT_EQ(aes_sbox[0x01], 0x7c);
    EXPECT_EQ(aes_sbox[0x53], 0xed);
    EXPECT_EQ(aes_sbox[0xff], 0x16);
    // Every value once: the substitution is a permutation.
    bool seen[256] = {};
    for (int x = 0; x < 256; x++) seen[aes_sbox[x]] = true;
    for (int x = 0; x < 256; x++) EXPECT_TRUE(seen[x]) << x;
    // S(0x53) = 0xed: 2s = 0xc1, 3s = 0x2c, bytes from the least significant up.
    EXPECT_EQ(aes_t0[0x53], 0x2cededc1u);
    EXPECT_EQ(aes_t1[0x53], 0xededc12cu);
    EXPECT_EQ(aes_t2[0x53], 0xedc12cedu);
    EXPECT_EQ(aes_t3[0x53], 0xc12cededu);
}

// RFC 3711 appendix B.2: the AES-CM key stream under a session key and salt.
TEST(AesCounterMode, Rfc3711KeyStream) {
    both_paths([] {
        aes_cm_context c;
        c.set_key(from_hex("2b7e151628aed2a6abf7158809cf4f3c"), from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfd"));
        str zeros('\0', 48);
        ASSERT_TRUE(c.crypt(zeros, 48));
        EXPECT_EQ(to_hex(zeros),
                  "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab41e95b3bb0a2e8dd477901e4fca894c0");
        c.counter_block[14] = 0xfe;
        c.counter_block[15] = 0xff;
        str tail('\0', 48);
        ASSERT_TRUE(c.crypt(tail, 48));
        EXPECT_EQ(to_hex(tail),
                  "ec8cdf7398607cb0f2d21675ea9ea1e4362b7c3c6773516318a077d7fc5073ae6a2cc3787889374fbeb4c81b17ba6c44");
    });
}

// The key stream starts with AES(key, salt bytes 0..13, 00 00), then 00 01.
TEST(AesCounterMode, KeyStreamIsTheSaltWithACounter) {
    str key = from_hex("000102030405060708090a0b0c0d0e0f");
    str salt = from_hex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");   // 16 bytes: the last two are replaced
    aes_cm_context c;
    c.set_key(key, salt);
    str s('\0', 32);
    ASSERT_TRUE(c.crypt(s, 32));
    EXPECT_EQ(to_hex(s.left(16)), encrypt_hex("000102030405060708090a0b0c0d0e0f", "a0a1a2a3a4a5a6a7a8a9aaabacad0000"));
    EXPECT_EQ(to_hex(s.substr(16)), encrypt_hex("000102030405060708090a0b0c0d0e0f", "a0a1a2a3a4a5a6a7a8a9aaabacad0001"));
    EXPECT_EQ(c.counter_block[15], 2);
}

TEST(AesCounterMode, PartialBlocksAndEmptyData) {
    aes_cm_context c;
    c.set_key(str("k"), str("s"));   // short key and salt: zero-extended
    str empty;
    EXPECT_TRUE(c.crypt(empty, 0));
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(c.counter_block[15], 0);

    str s17('\0', 17);
    ASSERT_TRUE(c.crypt(s17, 17));
    EXPECT_EQ(c.counter_block[15], 2);   // two blocks
    EXPECT_EQ(c.keystream_left, 0);      // the rest of the second is dropped

    // After next_block the unused bytes serve the following calls in order.
    c.set_key(str("k"), str("s"));
    str whole('\0', 16);
    ASSERT_TRUE(c.crypt(whole, 16));
    c.set_key(str("k"), str("s"));
    c.next_block();
    str a('\0', 5), b('\0', 11);
    ASSERT_TRUE(c.crypt(a, 5));
    EXPECT_EQ(c.keystream_left, 11);
    ASSERT_TRUE(c.crypt(b, 11));
    EXPECT_EQ(c.keystream_left, 0);
    EXPECT_EQ(a + b, whole);
}

// The limit counts bytes: counter value plus length may reach 65535, not pass it.
TEST(AesCounterMode, CounterLimitCountsBytes) {
    struct row {
        unsigned counter;
        int length;
        bool done;
    };
    const row rows[] = {{0, 65535, true}, {0, 65536, false}, {0xff00, 255, true},
                        {0xff00, 256, false}, {0xffff, 0, true}, {0xffff, 1, false}};
    for (const row& r : rows) {
        aes_cm_context c;
        c.set_key(str("key"), str("salt"));
        c.counter_block[14] = (uint8_t)(r.counter >> 8);
        c.counter_block[15] = (uint8_t)r.counter;
        str data('\x5a', r.length);
        str before = data;
        EXPECT_EQ(c.crypt(data, r.length), r.done) << r.counter << " + " << r.length;
        if (!r.done) {
            EXPECT_EQ(data, before) << "refused data must stay as it was";
        } else if (r.length > 0) {
            EXPECT_NE(data, before);
        }
    }
}

// The instruction path and the portable path give the same stream for every
// length and starting counter, including runs of 4-block groups.
TEST(AesCounterMode, BothPathsAgree) {
    std::mt19937 rng(7);
    for (int round = 0; round < 200; round++) {
        str key('\0', 16), salt('\0', 14);
        char* k = key.writable_data();
        char* s = salt.writable_data();
        for (int i = 0; i < 16; i++) k[i] = (char)rng();
        for (int i = 0; i < 14; i++) s[i] = (char)rng();
        int length = (int)(rng() % 700);
        unsigned start = rng() % 2000;
        str results[2];
        for (int p = 0; p < 2; p++) {
            aes_use_extensions(p == 0);
            aes_cm_context c;
            c.set_key(key, salt);
            c.counter_block[14] = (uint8_t)(start >> 8);
            c.counter_block[15] = (uint8_t)start;
            results[p] = str('\0', length);
            ASSERT_TRUE(c.crypt(results[p], length));
        }
        EXPECT_EQ(results[0], results[1]) << "length " << length << " counter " << start;
    }
    aes_use_extensions(true);
}

// RFC 3711 appendix B.3: session keys from the master key and salt.
TEST(AesCounterMode, Rfc3711KeyDerivation) {
    str master_key = from_hex("e1f97a0d3e018be0d64fa32c06de4139");
    str master_salt = from_hex("0ec675ad498afeebb6960b3aabe6");
    aes_cm_context c;
    c.set_key(master_key, master_salt);
    c.derive_srtp_keys(master_salt);
    EXPECT_EQ(to_hex(c.session_key), "c61e7a93744f39ee10734afe3ff7a087");
    EXPECT_EQ(to_hex(c.session_salt.left(14)), "30cbbc08863d8c85d49db34a9ae1");
    EXPECT_EQ(to_hex(c.session_auth_key), "cebe321f6ff7716b6fd4ab49af256a156d38baa4");
    // Now keyed with the session key: the counter block is the session salt.
    EXPECT_EQ(to_hex(str(c.counter_block, 16)), "30cbbc08863d8c85d49db34a9ae10000");

    // RTCP labels 3, 5 and 4 with the same master key and salt (figures
    // from an independent AES-128 with the label at byte 7 of the salt).
    aes_cm_context r;
    r.set_key(master_key, master_salt);
    r.derive_srtcp_keys(master_salt);
    EXPECT_EQ(to_hex(r.session_key), "4c1aa45a81f73d61c800bbb00fbb1eaa");
    EXPECT_EQ(to_hex(r.session_salt.left(14)), "9581c7ad87b3e530bf3e4454a8b3");
    EXPECT_EQ(to_hex(r.session_auth_key), "8d54534feb49ae8e7993a6bd0b844fc323a93dfd");
}

}  // namespace
