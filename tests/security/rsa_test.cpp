#include "security/rsa.h"

#include <gtest/gtest.h>

#include <random>

#include "hash_test_util.h"
#include "security/builtin_certificate.h"
#include "security/rc4.h"
#include "security/x509.h"

namespace {

// The key of the built-in certificate: a real 1024-bit key.
certificate builtin_key() {
    certificate c;
    c.set_pem(str("default"), str(), str(builtin_private_key));
    return c;
}

rsa_key private_key() {
    certificate c = builtin_key();
    rsa_key k;
    k.set_private_key(c.key_d, c.key_e, c.key_n, c.key_p, c.key_q);
    return k;
}

str random_block(std::mt19937_64& rng, int n) {
    std::string b;
    for (int i = 0; i < n; i++) b += char(rng());
    return str::from(b);
}

TEST(Rsa, EncryptKeepsTheBlockLength) {
    rsa_key k = private_key();
    ASSERT_EQ(k.n.to_bytes(0).length(), 128);
    std::mt19937_64 rng(1);
    int full = 0;
    for (int i = 0; i < 20; i++) {
        str data = random_block(rng, 128);
        data.set_at(0, 0x00);
        data.set_at(1, byte(1 + i));   // below the modulus, 32 limbs
        str c = k.encrypt(data);
        if (vint(c).size() == 32) {
            EXPECT_EQ(c.length(), 128);
            full++;
        }
        EXPECT_EQ(k.decrypt(c), vint(data).to_bytes(0));
    }
    EXPECT_GT(full, 10);
    // A small value comes out with 4 bytes per limb: 1^e = 1.
    str one('\0', 128);
    one.set_at(127, 1);
    EXPECT_EQ(to_hex(k.encrypt(one)), "00000001");
}

TEST(Rsa, DecryptReturnsType2BlockWithoutItsLeadingZero) {
    rsa_key k = private_key();
    std::mt19937_64 rng(2);
    str block = str("\x00\x02", 2);
    for (int i = 0; i < 77; i++) block += char(1 + rng() % 255);
    block += '\0';
    block += random_block(rng, 48);
    ASSERT_EQ(block.length(), 128);
    str plain = k.decrypt(k.encrypt(block));
    EXPECT_EQ(plain, block.substr(1));
    EXPECT_EQ(plain.at(0), 2u);
}

// The blinded CRT operation, the plain CRT operation and the plain
// exponent d all give the same results, use after use (the blinding pair
// is refreshed each time).
TEST(Rsa, BlindingAndKeyFormsAgree) {
    certificate c = builtin_key();
    rsa_key crt = private_key();
    rsa_key plain;
    plain.set_private_key(c.key_d, c.key_e, c.key_n, str(), str());
    EXPECT_TRUE(plain.dp.is_zero());
    std::mt19937_64 rng(3);
    for (int i = 0; i < 12; i++) {
        str x = random_block(rng, 127);
        str expect = rsa_apply(c.key_d, c.key_n, x);
        EXPECT_EQ(crt.decrypt(x), expect);
        EXPECT_EQ(plain.decrypt(x), expect);
    }
    // An input above the modulus is reduced like the plain operation does.
    str above('\xff', 128);
    EXPECT_EQ(crt.decrypt(above), rsa_apply(c.key_d, c.key_n, above));
}

// A copy makes its own blinding pair and gives the same results.
TEST(Rsa, CopiesBlindIndependently) {
    rsa_key a = private_key();
    str x("\x01\x02\x03", 3);
    str expect = a.decrypt(x);
    rsa_key b = a;
    EXPECT_EQ(b.decrypt(x), expect);
    EXPECT_EQ(a.decrypt(x), expect);
    EXPECT_TRUE(b.n == a.n && b.cq == a.cq);
}

// A key whose public exponent does not belong to it cannot be blinded: the
// result is still the plain private operation's.
TEST(Rsa, MismatchedPublicExponentFallsBackToThePlainResult) {
    certificate c = builtin_key();
    rsa_key k;
    k.set_private_key(c.key_d, str("\x03", 1), c.key_n, c.key_p, c.key_q);
    str x = str("\x12\x34\x56\x78", 4);
    str expect = rsa_apply(c.key_d, c.key_n, x);
    EXPECT_EQ(k.decrypt(x), expect);
    EXPECT_EQ(k.decrypt(x), expect);
}

TEST(Rsa, ApplyAgreesWithModExp) {
    std::mt19937_64 rng(4);
    for (int len : {1, 5, 33, 64, 130}) {
        str m = random_block(rng, len), d = random_block(rng, len + 2);
        m.set_at(0, m.at(0) | 0x80);
        for (str e : {str("\x03", 1), str("\x01\x00\x01", 3), random_block(rng, len)}) {
            EXPECT_EQ(rsa_apply(e, m, d), mod_exp(vint(d), vint(e), vint(m)).to_bytes(0));
        }
    }
}

TEST(Rc4, PublishedVectors) {
    struct one {
        str key, data;
        const char* expected;
    };
    const one cases[] = {
        {str("Key"), str("Plaintext"), "bbf316e8d940af0ad3"},
        {str("Wiki"), str("pedia"), "1021bf0420"},
        {str("Secret"), str("Attack at dawn"), "45a01f645fc35b383552544b9bf5"},
        // RFC 6229, 40-bit key 0102030405: key stream bytes 0 to 15.
        {from_hex("0102030405"), str('\0', 16), "b2396305f03dc027ccc3524a0a1118a8"},
    };
    for (const one& c : cases) {
        rc4_state s;
        rc4_setup(s, c.key);
        EXPECT_EQ(to_hex(rc4_crypt(s, c.data)), c.expected);
        EXPECT_EQ(s.i, uint32_t(c.data.length() & 255));
    }
    // RFC 6229: bytes 240 to 255 of the same key stream.
    rc4_state s;
    rc4_setup(s, from_hex("0102030405"));
    rc4_crypt(s, str('\0', 240));
    EXPECT_EQ(to_hex(rc4_crypt(s, str('\0', 16))), "28cb1132c96ce286421dcaadb8b69eae");
}

TEST(Rc4, HalvesEqualTheWholeAndInputIsUnchanged) {
    str text("The quick brown fox jumps over the lazy dog, twice over.");
    str copy = text;
    rc4_state a, b;
    rc4_setup(a, str("k"));
    rc4_setup(b, str("k"));
    str whole = rc4_crypt(a, text);
    str half = rc4_crypt(b, text.left(20));
    half += rc4_crypt(b, text.substr(20));
    EXPECT_EQ(whole, half);
    EXPECT_EQ(text, copy);
    rc4_state c, d;
    rc4_setup(c, str());
    rc4_setup(d, str('\0', 1));
    EXPECT_EQ(rc4_crypt(c, text), rc4_crypt(d, text));   // empty key acts as zero bytes
}

}  // namespace
