/*
 * Drives load_trusted_certificates over certificate files written by each test and checks which
 * issuers reach the global trusted_issuers map. The loading tests build certificates with a chosen
 * issuer, write them below certs, load, and look the issuer's common name up; the map's value is
 * the encoded issuer name. The last test calls get_issuer_name directly, without files.
 */
#include "security/trusted_certificates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../common/test_support.h"
#include "cert_test_util.h"
#include "core/file.h"
#include "hash_test_util.h"

namespace {

using cert_test::S;

class Trusted : public ::testing::Test {
protected:
    // The map is global, so issuers left by one test would upset the counts of the next.
    void SetUp() override { trusted_issuers.clear(); }
    void TearDown() override { trusted_issuers.clear(); }
    certificate key = cert_test::test_key();
    // The subject is fixed to "leaf", so an entry under the issuer's name cannot have come from
    // the subject.
    str cert(const std::string& issuer, int version = 3) {
        cert_test::spec s;
        s.issuer = issuer;
        s.subject = "leaf";
        s.version = version;
        return cert_test::build(s, key, key);
    }
    void put(const char* name, const str& text) {
        // The result is ignored because certs already exists from the second put of a test on.
        mkdir("certs", 0700);
        ASSERT_TRUE(write_file(text, str("certs/") + str(name)));
    }
};

TEST_F(Trusted, FilesByExtensionAndLaterFileWins) {
    test_support::scratch_dir dir;
    put("CA.CER", cert_test::pem_of(cert("Upper CA")));
    put("ca.pem", cert_test::pem_of(cert("Ignored CA")));
    put("a.cer", cert_test::pem_of(cert("Same CA")));
    put("b.cer", cert_test::pem_of(cert("Same CA")) + str("\n"));
    // A version 1 certificate has no version element, so its fields sit one place earlier: index 3
    // is the issuer in version 3 but the validity here.
    put("v1.cer", cert_test::pem_of(cert("Version One CA", 1)));
    load_trusted_certificates();
    EXPECT_TRUE(trusted_issuers.count(str("Upper CA")));
    EXPECT_FALSE(trusted_issuers.count(str("Ignored CA")));
    EXPECT_FALSE(trusted_issuers.count(str("Version One CA")));   // validity at index 3
    ASSERT_TRUE(trusted_issuers.count(str("Same CA")));
    EXPECT_EQ(trusted_issuers[str("Same CA")], cert_test::name_of("Same CA"));
    EXPECT_EQ(trusted_issuers.size(), 2u);
}

TEST_F(Trusted, PaddedFirstBlockHidesTheSecond) {
    test_support::scratch_dir dir;
    // Find a first certificate whose Base64 ends in "=" padding.
    str first;
    for (int i = 0; i < 3 && first.empty(); i++) {
        str c = cert(std::string("Pad CA") + std::string(size_t(i), 'x'));
        // Base64 takes three bytes at a time, so 700 bytes leave one over and end in "==".
        if (c.length() % 3 != 0) first = c;
    }
    ASSERT_FALSE(first.empty());
    put("two.cer", cert_test::pem_of(first) + cert_test::pem_of(cert("Second CA")));
    load_trusted_certificates();
    EXPECT_FALSE(trusted_issuers.count(str("Second CA")));
    EXPECT_EQ(trusted_issuers.size(), 1u);
}

TEST_F(Trusted, EmptyOrMissingDirectoryAndMalformedFiles) {
    test_support::scratch_dir dir;
    {
        test_support::marked_log log(true);
        load_trusted_certificates();
        mkdir("certs", 0700);
        load_trusted_certificates();
        EXPECT_TRUE(trusted_issuers.empty());
        EXPECT_TRUE(log.lines().empty());
    }
    test_support::marked_log log(true);
    str der = cert("Cut CA");
    // The outer DER length still counts the ten bytes cut off, so it runs past the data.
    put("cut.cer", cert_test::pem_of(der.left(der.length() - 10)));
    put("junk.cer", str("-----BEGIN CERTIFICATE-----\nAAAA\n"));   // no end line: still collected
    load_trusted_certificates();
    EXPECT_TRUE(trusted_issuers.empty());
    EXPECT_GE(log.lines().size(), 1u);
}

TEST_F(Trusted, SelfSignedYieldsItsOwnName) {
    cert_test::spec s;
    s.issuer = s.subject = "Root";
    str issuer_der, cn;
    get_issuer_name(cert_test::build(s, key, key), issuer_der, cn);
    EXPECT_EQ(S(cn), "Root");
    EXPECT_EQ(issuer_der, cert_test::name_of("Root"));
    str untouched_der("x"), untouched_cn("y");
    // 05 00 is a DER NULL, not a certificate; on such input both outputs must keep the caller's
    // values.
    get_issuer_name(str("\x05\x00", 2), untouched_der, untouched_cn);
    EXPECT_EQ(S(untouched_der), "x");
    EXPECT_EQ(S(untouched_cn), "y");
}

}  // namespace
