#include "security/x509.h"

#include <gtest/gtest.h>

#include "../common/test_support.h"
#include "cert_test_util.h"
#include "hash_test_util.h"

namespace {

using cert_test::build;
using cert_test::S;
using cert_test::pem_of;
using cert_test::spec;

class X509 : public ::testing::Test {
protected:
    void SetUp() override {
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    void TearDown() override { SetUp(); }

    certificate key = cert_test::test_key();

    // A self-signed CA stored as trusted under role.
    void trust(const std::string& cn, const char* role) {
        spec s;
        s.issuer = s.subject = cn;
        certificate::store(str(role), str::from(cn), pem_of(build(s, key, key)), str());
    }
    str end_entity(spec s = spec()) {
        if (s.subject == "Test CA") s.subject = "phone.example";
        return build(s, key, key);
    }
};

TEST_F(X509, VersionOneParsesUnderEveryRole) {
    spec s;
    s.version = 1;
    s.ca = -1;
    s.subject = "Printer";
    certificate c(str("default"), build(s, key, key));
    EXPECT_EQ(S(c.common_name), "Printer");
    EXPECT_EQ(c.modulus, vint(key.key_n).to_bytes(0));
    EXPECT_EQ(c.exponent, vint(key.key_e).to_bytes(0));
    EXPECT_EQ(c.issuer, cert_test::rdn("Test CA"));
    EXPECT_EQ(c.subject_name, cert_test::rdn("Printer"));
    EXPECT_EQ(c.first_certificate(), c.chain[0]);
}

TEST_F(X509, OneCertificateVerifiesWithSha1AndMd5) {
    trust("Test CA", "server");
    for (const str& oid : {oid_sha1_with_rsa, oid_md5_with_rsa}) {
        spec s;
        s.signature_oid = oid;
        certificate c(str("server"), end_entity(s));
        EXPECT_EQ(S(c.common_name), "phone.example");
        EXPECT_FALSE(c.modulus.empty());
    }
}

TEST_F(X509, FailuresLeaveTheRecordEmpty) {
    trust("Test CA", "server");
    struct one {
        const char* what;
        spec s;
        const char* role;
        const char* line;
    };
    spec sha256, bad_pad, expired, not_yet, unknown_issuer, forged_line;
    sha256.signature_oid = str("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 9);
    bad_pad.bad_padding = true;
    expired.not_before = "000101000000Z";
    expired.not_after = "010101000000Z";
    not_yet.not_before = "480101000000Z";
    unknown_issuer.issuer = "Other CA";
    forged_line.issuer = "Evil\r\n[1] CA";
    const one cases[] = {
        {"sha256 signature", sha256, "server", "Certificate could not be verified"},
        {"padding not type 1", bad_pad, "server", "Certificate could not be verified"},
        {"expired", expired, "server", "Certificate for phone.example is outside its validity period"},
        {"not yet valid", not_yet, "server", "Certificate for phone.example is outside its validity period"},
        {"issuer not stored", unknown_issuer, "server", "Certificate for Other CA not available"},
        {"line breaks in a logged name", forged_line, "server", "Certificate for Evil??[1] CA not available"},
        {"lookups never cross roles", spec(), "client", "Certificate for Test CA not available"},
    };
    for (const one& c : cases) {
        test_support::marked_log log(true);
        certificate r(str(c.role), end_entity(c.s));
        EXPECT_TRUE(r.modulus.empty()) << c.what;
        EXPECT_TRUE(r.common_name.empty()) << c.what;
        EXPECT_EQ(log.count(c.line), 1) << c.what;
        // Parse-only roles take the same certificate without a check.
        certificate p(str("domain"), end_entity(c.s));
        EXPECT_FALSE(p.modulus.empty()) << c.what;
    }
}

// Chains are read in the order TLS sends them: the end certificate first.
TEST_F(X509, ChainInTlsOrder) {
    trust("Root CA", "server");
    spec inter;
    inter.issuer = "Root CA";
    inter.subject = "Intermediate CA";
    spec leaf;
    leaf.issuer = "Intermediate CA";
    leaf.subject = "sip.example";
    leaf.ca = -1;
    str a = build(leaf, key, key), b = build(inter, key, key);
    certificate ok(str("server"), std::vector<str>{a, b}, str());
    EXPECT_EQ(S(ok.common_name), "sip.example");
    EXPECT_FALSE(ok.modulus.empty());
    certificate reversed(str("server"), std::vector<str>{b, a}, str());
    EXPECT_TRUE(reversed.modulus.empty());
    // Under a parse-only role the record still describes the first.
    certificate pem_record;
    pem_record.set_pem(str("domain"), pem_of(a) + pem_of(b), str());
    EXPECT_EQ(pem_record.chain.size(), 2u);
    EXPECT_EQ(S(pem_record.common_name), "sip.example");
}

TEST_F(X509, IssuersMustBeCasExceptTheStoredAnchor) {
    trust("Root CA", "client");
    spec leaf;
    leaf.issuer = "Intermediate CA";
    leaf.subject = "alice";
    leaf.ca = -1;
    for (int ca_flag : {0, -1}) {
        test_support::marked_log log(true);
        spec inter;
        inter.issuer = "Root CA";
        inter.subject = "Intermediate CA";
        inter.ca = ca_flag;
        certificate c(str("client"), std::vector<str>{build(leaf, key, key), build(inter, key, key)}, str());
        EXPECT_TRUE(c.modulus.empty()) << ca_flag;
        EXPECT_EQ(log.count("Certificate for Intermediate CA may not issue certificates"), 1);
    }
    // A version-1 root without extensions, sent along as the last
    // certificate, is the trust anchor itself and passes.
    {
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    spec root;
    root.version = 1;
    root.ca = -1;
    root.issuer = root.subject = "Old Root";
    certificate::store(str("client"), str("Old Root"), pem_of(build(root, key, key)), str());
    spec user;
    user.issuer = "Old Root";
    user.subject = "bob";
    user.ca = -1;
    certificate c(str("client"), std::vector<str>{build(user, key, key), build(root, key, key)}, str());
    EXPECT_EQ(S(c.common_name), "bob");
}

TEST_F(X509, CommonNames) {
    using cert_test::rdn;
    struct one {
        str name;   // Name content: RDNs
        const char* expected;
    };
    const one cases[] = {
        {rdn("utf8 name", 0x0c), ""},
        {rdn("cn value"), "cn value"},
        {rdn("cn value") + rdn("ou value", 0x13, oid_organizational_unit), "ou value"},   // the last one wins
        {rdn("ou value", 0x13, oid_organizational_unit) + rdn("cn value"), "cn value"},
        {rdn("teletex", 0x14), "teletex"},
        {rdn("cn value") + rdn("utf8 name", 0x0c), ""},   // a later UTF8String CN leaves an empty value
        {rdn("cn value") + rdn("mail", 0x16, str("\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", 9)), "cn value"},
        {str("\x31\x05\x30", 3), ""},
        {str(), ""},
    };
    for (const one& c : cases) EXPECT_EQ(S(der_common_name(c.name)), c.expected) << to_hex(c.name);
}

TEST_F(X509, PrivateKeys) {
    certificate c;
    c.set_pem(str("default"), str(), str(builtin_private_key));
    EXPECT_EQ(vint(c.key_n).to_bytes(0).length(), 128);
    EXPECT_EQ(c.key_n.at(0), 0u);   // INTEGER content kept as it stands
    EXPECT_FALSE(c.key_p.empty());
    const char* refused[] = {
        "-----BEGIN PRIVATE KEY-----\nMIIBVQIBADANBgkqhkiG9w0BAQEFAASCAT8wggE7AgEAAkEA\n-----END PRIVATE KEY-----\n",
        "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEIA==\n-----END EC PRIVATE KEY-----\n",
        "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQE=\n-----END RSA PRIVATE KEY-----\n",   // version 1
        "-----BEGIN RSA PRIVATE KEY-----\nMAMCAQA\n",                               // no end line
    };
    for (const char* text : refused) {
        test_support::marked_log log(true);
        certificate r;
        r.set_pem(str("default"), str(), str(text));
        EXPECT_TRUE(r.key_n.empty()) << text;
        EXPECT_EQ(log.count("Cannot read private RSA key"), 1) << text;
    }
}

TEST_F(X509, MalformedInputNeverFillsHalfARecord) {
    str good = end_entity();
    for (int cut = 0; cut < good.length(); cut += 7) {
        certificate c(str("domain"), good.left(cut));
        EXPECT_LE(c.modulus.length(), 128) << cut;
        certificate v(str("server"), good.left(cut));
        EXPECT_TRUE(v.modulus.empty());
    }
}

}  // namespace
