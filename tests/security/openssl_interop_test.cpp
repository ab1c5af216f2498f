// Keys and certificates made by the openssl command-line tool load, verify
// or are refused as they should, and RSA results agree with
// `openssl pkeyutl` both ways. Fails when openssl is not installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "../common/test_support.h"
#include "cert_test_util.h"
#include "core/file.h"
#include "hash_test_util.h"
#include "security/rsa.h"
#include "security/x509.h"

namespace {

using cert_test::S;

int run(const std::string& command) {
    int rc = std::system((command + " >>openssl.log 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

str file(const char* name) { return read_file(str(name), true); }

class OpensslInterop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run("openssl version"), 0) << "the openssl command is needed (package openssl)";
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    void TearDown() override {
        mutex_holder h(certificate::m);
        certificate::certmap.clear();
    }
    // CA and leaf with PrintableString names; leaf signed with each digest.
    void make_pki() {
        write_file(str("[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=default\n"
                       "x509_extensions=v3\n[dn]\nCN=Interop CA\n[v3]\nbasicConstraints=critical,CA:true\n"),
                   str("ca.cnf"));
        write_file(str("[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=default\n[dn]\nO=Interop\nCN=leaf.example\n"),
                   str("leaf.cnf"));
        ASSERT_EQ(run("openssl genrsa -traditional -out ca.key 1024"), 0);
        ASSERT_EQ(run("openssl req -new -x509 -config ca.cnf -key ca.key -sha1 -days 30 -out ca.pem"), 0);
        ASSERT_EQ(run("openssl genrsa -traditional -out leaf.key 1024"), 0);
        ASSERT_EQ(run("openssl req -new -config leaf.cnf -key leaf.key -out leaf.csr"), 0);
        for (const char* md : {"sha1", "md5", "sha256"})
            ASSERT_EQ(run(std::string("openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -set_serial 7 -days 30 -") +
                          md + " -out leaf_" + md + ".pem"),
                      0)
                << md;
    }
};

TEST_F(OpensslInterop, CertificatesVerifyWithSha1AndMd5Only) {
    test_support::scratch_dir dir;
    make_pki();
    certificate::store(str("server"), str("Interop CA"), file("ca.pem"), str());
    EXPECT_EQ(S(certificate::find(str("server"), str("interop ca")).common_name), "Interop CA");
    for (const char* md : {"sha1", "md5", "sha256"}) {
        test_support::marked_log log(true);
        certificate c;
        c.set_pem(str("server"), file((std::string("leaf_") + md + ".pem").c_str()), file("leaf.key"));
        if (std::string(md) == "sha256") {
            EXPECT_TRUE(c.modulus.empty());
            EXPECT_EQ(log.count("Certificate could not be verified"), 1);
        } else {
            EXPECT_EQ(S(c.common_name), "leaf.example") << md;
            EXPECT_EQ(c.modulus, vint(c.key_n).to_bytes(0)) << md;   // key and certificate belong together
        }
        // As a client certificate nothing vouches for it.
        certificate as_client;
        as_client.set_pem(str("client"), file((std::string("leaf_") + md + ".pem").c_str()), str());
        EXPECT_TRUE(as_client.modulus.empty());
    }
}

TEST_F(OpensslInterop, KeysThatAreNotPkcs1RsaAreRefused) {
    test_support::scratch_dir dir;
    ASSERT_EQ(run("openssl genrsa -out pkcs8.key 1024"), 0);   // BEGIN PRIVATE KEY
    ASSERT_EQ(run("openssl ecparam -name prime256v1 -genkey -noout -out ec.key"), 0);
    ASSERT_EQ(run("openssl genrsa -traditional -out rsa.key 1024"), 0);
    for (const char* name : {"pkcs8.key", "ec.key"}) {
        test_support::marked_log log(true);
        certificate c;
        c.set_pem(str("default"), str(), file(name));
        EXPECT_TRUE(c.key_n.empty()) << name;
        EXPECT_EQ(log.count("Cannot read private RSA key"), 1) << name;
    }
    certificate ok;
    ok.set_pem(str("default"), str(), file("rsa.key"));
    EXPECT_EQ(vint(ok.key_n).to_bytes(0).length(), 128);
}

TEST_F(OpensslInterop, RsaRoundTripsWithPkeyutl) {
    test_support::scratch_dir dir;
    std::mt19937_64 rng(21);
    for (int bits : {1024, 2048}) {
        ASSERT_EQ(run("openssl genrsa -traditional -out k.key " + std::to_string(bits)), 0);
        ASSERT_EQ(run("openssl rsa -in k.key -pubout -out k.pub"), 0);
        certificate c;
        c.set_pem(str("default"), str(), file("k.key"));
        rsa_key priv, pub;
        priv.set_private_key(c.key_d, c.key_e, c.key_n, c.key_p, c.key_q);
        pub.set_exponent_modulus(c.key_e, c.key_n);
        int k = bits / 8;

        // Raw: openssl encrypts, we decrypt; we encrypt, openssl decrypts.
        str block('\0', k);
        for (int i = 1; i < k; i++) block.set_at(i, byte(rng()));
        block.set_at(1, 0x42);
        write_file(block, str("raw.bin"));
        ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -inkey k.pub -pkeyopt rsa_padding_mode:none -in raw.bin -out raw.enc"), 0);
        EXPECT_EQ(priv.decrypt(file("raw.enc")), block.substr(1)) << bits;
        write_file(pub.encrypt(block), str("ours.enc"));
        ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey k.key -pkeyopt rsa_padding_mode:none -in ours.enc -out ours.dec"), 0);
        EXPECT_EQ(file("ours.dec"), block) << bits;

        // PKCS#1 v1.5: the type-2 block is the caller's; here the test's.
        str secret("pre-master secret of forty-eight bytes, exactly!");
        write_file(secret, str("secret.bin"));
        ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -inkey k.pub -pkeyopt rsa_padding_mode:pkcs1 -in secret.bin -out p1.enc"), 0);
        str opened = priv.decrypt(file("p1.enc"));
        ASSERT_EQ(opened.length(), k - 1);
        EXPECT_EQ(opened.at(0), 2u);
        EXPECT_EQ(opened.right(secret.length() + 1), str("\0", 1) + secret);
        str padded = str("\x00\x02", 2);
        while (padded.length() < k - secret.length() - 1) padded += char(1 + rng() % 255);
        padded += '\0';
        padded += secret;
        write_file(pub.encrypt(padded), str("p1ours.enc"));
        ASSERT_EQ(run("openssl pkeyutl -decrypt -inkey k.key -pkeyopt rsa_padding_mode:pkcs1 -in p1ours.enc -out p1ours.dec"), 0);
        EXPECT_EQ(file("p1ours.dec"), secret) << bits;
    }
}

}  // namespace
