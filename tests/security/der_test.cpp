#include "security/der.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "hash_test_util.h"
#include "security/pem.h"

namespace {

TEST(DerRead, Cases) {
    struct one {
        int tag;
        std::string input, content, rest;
    };
    const one cases[] = {
        {0x30, "00003003020105", "020105", ""},
        {0x02, "003003020105", "", "3003020105"},   // the leading zero stays dropped
        {0x02, "05", "", "05"},                     // one byte: nothing taken
        {0x30, "30820100" + std::string(20, 'a'), std::string(20, 'a'), ""},   // length past the end
        {0x30, "30910103bbbb", "03", "bbbb"},       // 0x91 & 0x0F: one length byte
        {0x04, "0403414243ff", "414243", "ff"},
        {0x04, "3003020105", "", "3003020105"},
        {0x30, "308f", "", ""},                     // length bytes missing
    };
    for (const one& c : cases) {
        str rest = from_hex(c.input);
        str content = der_read(c.tag, rest);
        EXPECT_EQ(to_hex(content), c.content) << c.input;
        EXPECT_EQ(to_hex(rest), c.rest) << c.input;
    }
}

TEST(DerNext, Cases) {
    test_support::marked_log log(true);
    str rest = from_hex("04810341424344");
    int tag = -1;
    str content;
    der_next(rest, tag, content);
    EXPECT_EQ(tag, 4);
    EXPECT_EQ(to_hex(content), "414243");
    EXPECT_EQ(to_hex(rest), "44");

    for (const char* bad : {"30050102", "308200030102"}) {
        rest = from_hex(bad);
        der_next(rest, tag, content);
        EXPECT_EQ(tag, 0);
        EXPECT_TRUE(content.empty());
        EXPECT_TRUE(rest.empty());
    }
    EXPECT_EQ(log.count("Certificate: Cannot read 5 bytes of certificate"), 1);
    EXPECT_EQ(log.count("Certificate: Cannot read 3 bytes of certificate"), 1);
    rest = from_hex("30");
    der_next(rest, tag, content);
    EXPECT_EQ(log.count("Certificate: Cannot read certificate"), 1);
    // Seventeen length bytes announced, none there.
    rest = from_hex("3091010000");
    der_next(rest, tag, content);
    EXPECT_TRUE(rest.empty());
    // 0x80 reads as length 0.
    rest = from_hex("0580ff");
    der_next(rest, tag, content);
    EXPECT_EQ(tag, 5);
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(to_hex(rest), "ff");
}

TEST(DerEncode, LengthForms) {
    struct one {
        int length;
        const char* header;
    };
    const one cases[] = {{0, "3000"}, {127, "307f"}, {128, "30820080"}, {200, "308200c8"},
                         {65535, "3082ffff"}, {65536, "3083010000"}};
    for (const one& c : cases) {
        str out = der_encode(0x30, str('x', c.length));
        std::string h = c.header;
        EXPECT_EQ(to_hex(out.left(int(h.size() / 2))), h);
        EXPECT_EQ(out.length(), int(h.size() / 2) + c.length);
    }
}

const str cert_begin("BEGIN CERTIFICATE"), cert_end("END CERTIFICATE");
const str key_begin("BEGIN RSA PRIVATE KEY"), key_end("END RSA PRIVATE KEY");

TEST(Pem, Blocks) {
    str text("-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----\r\n"
             "  -----begin certificate---  \nREVG\r\nR0g=\n-----END CERTIFICATE-----\n"
             "-----BEGIN RSA PRIVATE KEY-----\nS0VZ\n-----END RSA PRIVATE KEY-----\n");
    std::vector<str> certs = pem_decode(text, cert_begin, cert_end);
    ASSERT_EQ(certs.size(), 2u);
    EXPECT_EQ(certs[0], str("ABC"));
    EXPECT_EQ(certs[1], str("DEFGH"));
    std::vector<str> keys = pem_decode(text, key_begin, key_end);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], str("KEY"));
    EXPECT_TRUE(pem_decode(str(), cert_begin, cert_end).empty());
    // Two blanks between the words match no label.
    EXPECT_TRUE(pem_decode(str("-----BEGIN  CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"), cert_begin,
                           cert_end).size() == 1);
    EXPECT_EQ(pem_decode(str("-----BEGIN  CERTIFICATE-----\nQUJD\n-----END CERTIFICATE-----\n"), cert_begin,
                         cert_end)[0], str());
    // No end line: nothing.
    EXPECT_TRUE(pem_decode(str("-----BEGIN CERTIFICATE-----\nQUJD\n"), cert_begin, cert_end).empty());
    // PKCS#8 and other key kinds are not the RSA key labels.
    EXPECT_TRUE(pem_decode(str("-----BEGIN PRIVATE KEY-----\nQUJD\n-----END PRIVATE KEY-----\n"), key_begin,
                           key_end).empty());
}

}  // namespace
