#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../common/test_support.h"
#include "cert_test_util.h"
#include "config/settings.h"
#include "core/file.h"
#include "security/builtin_certificate.h"
#include "security/x509.h"

namespace {

using cert_test::S;

class CertStore : public ::testing::Test {
protected:
    void SetUp() override {
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    void TearDown() override { SetUp(); }
    certificate key = cert_test::test_key();
    str pem(const std::string& cn) {
        cert_test::spec s;
        s.issuer = s.subject = cn;
        return cert_test::pem_of(cert_test::build(s, key, key));
    }
};

TEST_F(CertStore, KeysAndFallBack) {
    certificate::load_default();
    certificate::store(str("domain"), str("PBX.Example.COM"), pem("pbx.example.com"), str());
    EXPECT_TRUE(certificate::exists(str("domain"), str("pbx.example.com")));
    EXPECT_TRUE(certificate::exists(str("domain"), str("PBX.EXAMPLE.com")));
    EXPECT_EQ(S(certificate::find(str("domain"), str("pbx.EXAMPLE.com")).common_name), "pbx.example.com");
    // No entry: "domain" falls back to the built-in certificate, others do not.
    EXPECT_EQ(S(certificate::find(str("domain"), str("other.example")).common_name), "Vako PBX");
    EXPECT_TRUE(certificate::find(str("server"), str("other.example")).chain.empty());
    // The role is not lower-cased.
    EXPECT_TRUE(certificate::find(str("Domain"), str("pbx.example.com")).chain.empty());
    // Storing twice keeps the second; removing an absent key changes nothing.
    certificate::store(str("domain"), str("pbx.example.com"), pem("second"), str());
    EXPECT_EQ(S(certificate::find(str("domain"), str("pbx.example.com")).common_name), "second");
    size_t before = certificate::certmap.size();
    certificate::remove(str("domain"), str("absent"));
    EXPECT_EQ(certificate::certmap.size(), before);
    certificate::remove(str("domain"), str("PBX.example.com"));
    EXPECT_FALSE(certificate::exists(str("domain"), str("pbx.example.com")));
    // A named "default" entry is not the fall-back.
    certificate::store(str("default"), str("Named"), pem("named"), str());
    EXPECT_TRUE(certificate::certmap.count(str("default named")));
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "Vako PBX");
    // Storing a text without a certificate block stores an empty record.
    certificate::store(str("server"), str("empty"), str("no pem here"), str());
    EXPECT_TRUE(certificate::exists(str("server"), str("empty")));
    EXPECT_TRUE(certificate::find(str("server"), str("empty")).modulus.empty());
}

TEST_F(CertStore, TrustedIssuerOnlyForItsRole) {
    certificate::store(str("server"), str("Test CA"), pem("Test CA"), str());
    cert_test::spec s;
    s.subject = "peer";
    str der = cert_test::build(s, key, key);
    EXPECT_FALSE(certificate(str("server"), der).modulus.empty());
    EXPECT_TRUE(certificate(str("client"), der).modulus.empty());
}

// The built-in record describes the end certificate and holds its key; a
// second installation that trusts the built-in CA for servers (as an empty
// certificate table gets it) accepts the chain exactly as TLS sends it.
TEST_F(CertStore, BuiltInChainBetweenTwoInstallations) {
    certificate::load_default();
    certificate mine = certificate::find(str("domain"), str("anything"));
    ASSERT_EQ(mine.chain.size(), 2u);
    EXPECT_EQ(S(mine.common_name), "Vako PBX");
    EXPECT_EQ(S(der_common_name(mine.issuer)), builtin_ca_name);
    EXPECT_EQ(mine.modulus, vint(mine.key_n).to_bytes(0));   // the key belongs to the certificate
    EXPECT_EQ(mine.modulus.length(), 128);
    certificate::store(str("server"), str(builtin_ca_name), str(builtin_ca_certificate), str());
    certificate peer(str("server"), mine.chain, str());
    EXPECT_EQ(S(peer.common_name), "Vako PBX");
    EXPECT_EQ(peer.modulus, mine.modulus);
    // The built-in CA vouches for no client.
    certificate as_client(str("client"), mine.chain, str());
    EXPECT_TRUE(as_client.modulus.empty());
}

// The built-in certificate and key are secret settings with the texts of
// the build as defaults; a changed setting is what load_default takes.
TEST_F(CertStore, BuiltInTextsComeFromSettings) {
    EXPECT_EQ(S(certificate::builtin_certificate_pem()), builtin_certificate);
    EXPECT_EQ(S(certificate::builtin_private_key_pem()), builtin_private_key);
    EXPECT_TRUE(is_secret_setting(str("builtin_private_key")));
    EXPECT_TRUE(is_secret_setting(str("builtin_certificate")));
    ASSERT_TRUE(set_secret_setting(str("builtin_certificate"), pem("replaced"), false));
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "replaced");
    set_secret_setting(str("builtin_certificate"), str(builtin_certificate), false);
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "Vako PBX");
}

// A certificate in the settings file is the one load_default takes; the
// settings file that holds the key is written for its owner only.
TEST_F(CertStore, BuiltInCertificateFromTheSettingsFile) {
    test_support::scratch_dir dir;
    certificate::register_settings();
    std::string text = "<pbx-config><builtin_certificate>" + pem("from file").to_string() +
                       "</builtin_certificate></pbx-config>";
    ASSERT_TRUE(write_file(str::from(text), str("pbx.xml")));
    load_settings();
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "from file");
    save_settings();
    struct stat st;
    ASSERT_EQ(stat("pbx.xml", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(S(read_file(str("pbx.xml"))).find("builtin_private_key"), std::string::npos);
    unlink("pbx.xml");
    load_settings();   // back to the defaults
    certificate::load_default();
    EXPECT_EQ(S(certificate::find(str("domain"), str("x")).common_name), "Vako PBX");
}

}  // namespace
