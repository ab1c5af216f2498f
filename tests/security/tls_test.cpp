// The tls endpoint: PRF and SSL 3.0 vectors, the record layer, the session
// cache, and in-memory handshakes of a server and a client object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cert_test_util.h"
#include "core/log.h"
#include "core/text.h"
#include "security/builtin_certificate.h"
#include "security/hmac.h"
#include "security/md5.h"
#include "security/rc4.h"
#include "security/tls.h"

struct tls_test_access {
    static void send_handshake(tls& t, int type, const str& body) { t.send_handshake(type, body); }
    static void send_record(tls& t, int type, const str& data) { t.send_record(type, data); }
    static void set_keys(tls& t, const str& suite, bool active) {
        t.cipher_suite = suite;
        t.params.master_secret = str('\x42', 48);
        t.params.client_random = str('\x01', 32);
        t.params.server_random = str('\x02', 32);
        t.perform_change_cipher_spec();
        t.write_active = t.read_active = active;
        t.established = active;
        t.state = tls::hs_established;
    }
};

namespace {

std::string S(const str& s) { return s.to_string(); }
str H(const char* hex) { return hex_decode(str(hex)); }
std::string hex(const str& s) { return S(hex_encode(s, false)); }

// Turns the TLS log on at level 9 while it lives; lines() returns what was
// written since.
class tls_log {
public:
    tls_log() {
        log_up = true;
        set_log_level(9);
        set_log_length(100000);
        set_log_facility(LOG_TLS, true);
        mutex_holder h(log_mutex);
        start_ = log_entries.size();
    }
    ~tls_log() { set_log_level(0); }
    std::string text() const {
        mutex_holder h(log_mutex);
        std::string all;
        for (size_t i = start_; i < log_entries.size(); i++) all += S(log_entries[i].text) + "\n";
        return all;
    }
    bool has(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
    size_t start_;
};

struct record {
    int type;
    str version;
    str fragment;
};

std::vector<record> records_of(const str& wire) {
    std::vector<record> out;
    int i = 0;
    while (i + 5 <= wire.length()) {
        int n = (int)bytes_to_uint(wire.substr(i + 3, 2));
        out.push_back({(int)wire.at(i), wire.substr(i + 1, 2), wire.substr(i + 5, n)});
        i += 5 + n;
    }
    return out;
}

str record_bytes(int type, const str& version, const str& fragment) {
    return str((char)type, 1) + version + uint_to_bytes((unsigned)fragment.length(), 2) + fragment;
}

str handshake_bytes(int type, const str& body) { return str((char)type, 1) + uint_to_bytes((unsigned)body.length(), 3) + body; }

// Feeds bytes to one end and returns what it answers on the wire.
str exchange(tls& to, const str& bytes) {
    to.read(bytes);
    return to.write(str());
}

// Shuttles bytes between the two ends until both are quiet. Returns the
// plaintext each received.
void pump(tls& client, tls& server, std::string* to_client = nullptr, std::string* to_server = nullptr,
          str first = str()) {
    for (int round = 0; round < 20; round++) {
        str c = first + client.write(str());
        first = str();
        str got = server.read(c);
        if (to_server) *to_server += S(got);
        str s = server.write(str());
        got = client.read(s);
        if (to_client) *to_client += S(got);
        if (c.empty() && s.empty()) return;
    }
}

class TlsHandshake : public ::testing::Test {
protected:
    void SetUp() override {
        certificate::certmap.clear();
        tls::distinguished_names.clear();
        {
            mutex_holder h(tls::session_mutex);
            tls::sessions.clear();
        }
        certificate::load_default();
        // The built-in CA is the trust anchor of the server and client
        // certificates these tests present.
        certificate::store(str("server"), str(builtin_ca_name), str(builtin_ca_certificate), str());
        certificate::store(str("client"), str(builtin_ca_name), str(builtin_ca_certificate), str());
    }
    void TearDown() override {
        certificate::certmap.clear();
        tls::distinguished_names.clear();
        mutex_holder h(tls::session_mutex);
        tls::sessions.clear();
    }
    // A "domain" certificate for name, signed by (and with the key of)
    // the built-in key, issued by itself.
    void store_domain(const std::string& name) {
        cert_test::spec s;
        s.issuer = name;
        s.subject = name;
        certificate key = cert_test::test_key();
        certificate::store(str("domain"), str::from(name), cert_test::pem_of(cert_test::build(s, key, key)),
                           str(builtin_private_key));
    }
};

}  // namespace

// --- key derivation -------------------------------------------------------------

TEST(TlsKeys, PrfVector) {
    str out = tls::prf(str('\xab', 48), str("PRF Testvector"), str('\xcd', 64), 104);
    EXPECT_EQ(hex(out),
              "d3d4d1e349b5d515044666d51de32bab258cb521b6b053463e354832fd976754443bcf9a296519bc289abcbc1187e4ebd31e"
              "602353776c408aafb74cbc85eff69255f9788faa184cbb957a9819d84a5d7eb006eb459d3ae8de9810454b8b2d8f1afbc655"
              "a8c9a013");
    // An odd secret: both halves are 24 bytes and share byte 23.
    str odd = str('\x01', 23) + str('\x02', 1) + str('\x03', 23);
    str expected = xor_strings(p_md5(odd.left(24), str("x") + str("s"), 20).left(20),
                               p_sha1(odd.right(24), str("x") + str("s"), 20).left(20));
    EXPECT_EQ(hex(tls::prf(odd, str("x"), str("s"), 20)), hex(expected));
}

// SSL 3.0 values computed independently with Python's hashlib from the
// SSL 3.0 definitions (pre-master 00..2f, client random 32x11, server
// random 32x22, transcript "handshake transcript").
TEST(TlsKeys, Ssl3Vectors) {
    tls t;
    t.set_record_version(H("0300"));
    ASSERT_TRUE(t.is_ssl3());
    str pre;
    for (int i = 0; i < 48; i++) pre += (char)i;
    t.parameters().client_random = str('\x11', 32);
    t.parameters().server_random = str('\x22', 32);
    // A longer block gives the master secret of its last 48 bytes.
    t.compute_master_secret(str("\x02\x55\x55\x00", 4) + pre);
    EXPECT_EQ(hex(t.parameters().master_secret),
              "e3cdc731e4c550f4dd3d673e3341b13373ccd4f19a02a58559bda110416bd50589601ec712f3749b0432ebb5dfc92f7d");
    t.set_cipher_suite(tls::TLS_RSA_WITH_RC4_128_SHA);
    t.perform_change_cipher_spec();
    // Key block 51fe814d... : client MAC secret = first 20 bytes.
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), "51fe814d214d2b5d442c11fba938a2f17ed71bd8");
    EXPECT_EQ(hex(t.parameters().server_write_mac_secret), "2576051e2c30bb16f69b3d0b55d1f4967b9e9497");
    t.set_handshake_messages(str("handshake transcript"));
    // A server's own Finished is "SRVR", the peer's "CLNT"; 36 bytes.
    EXPECT_EQ(hex(t.compute_finished(true)), "d515102d63182abcded38fb232e06663ee574831fa46f574023d39c13d75835c7b327db3");
    EXPECT_EQ(hex(t.compute_finished(false)), "d0fa0be7742d196eeceee7870334949ac5d9247669322a7ea4173e8b759f795e52bf6ad9");
    // Record MAC of the client's record, SHA-1 then MD5 pads; the version takes no part.
    t.parameters().entity = 1;
    str seq1 = H("0000000000000001");
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0300"), seq1, str("hello"))), "71405c83b14a41afb91798a85d8319a02c670fcd");
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0399"), seq1, str("hello"))), "71405c83b14a41afb91798a85d8319a02c670fcd");
    t.set_cipher_suite(tls::TLS_RSA_WITH_RC4_128_MD5);
    t.perform_change_cipher_spec();
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), "51fe814d214d2b5d442c11fba938a2f1");
    EXPECT_EQ(hex(t.compute_mac(true, 22, H("0300"), str('\0', 8), str("hello"))), "3b661392026a90b6473ec5ddc9b56212");
}

TEST(TlsKeys, Tls10DerivationUsesThePrfWithRandomsInTheirOrder) {
    tls t;
    t.set_record_version(H("0301"));
    str pre = str('\x03', 1) + str('\x01', 1) + str('\x77', 46);
    t.parameters().client_random = str('\x11', 32);
    t.parameters().server_random = str('\x22', 32);
    t.compute_master_secret(pre);
    str ms = tls::prf(pre, str("master secret"), str('\x11', 32) + str('\x22', 32), 48);
    EXPECT_EQ(hex(t.parameters().master_secret), hex(ms));
    t.set_cipher_suite(tls::TLS_RSA_WITH_RC4_128_MD5);
    t.perform_change_cipher_spec();
    str block = tls::prf(ms, str("key expansion"), str('\x22', 32) + str('\x11', 32), 72);
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), hex(block.left(16)));
    EXPECT_EQ(hex(t.parameters().server_write_mac_secret), hex(block.substr(16, 16)));
    EXPECT_EQ(hex(t.get_write_sequence()), "0000000000000000");
    t.set_handshake_messages(str("abc"));
    EXPECT_EQ(hex(t.compute_finished(true)),
              hex(tls::prf(ms, str("server finished"), md5(str("abc")) + sha1(str("abc")), 12)));
    // TLS 1.0 MAC is the HMAC over the header including the record's version.
    str seq = str('\0', 8);
    str mac = hmac_md5(block.left(16), seq + H("17") + H("0302") + H("0002") + str("hi"));
    t.parameters().entity = 1;
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0302"), seq, str("hi"))), hex(mac));
}

TEST(TlsKeys, SequenceAndSuites) {
    EXPECT_EQ(hex(tls::increment_sequence(H("00000000000000ff"))), "0000000000000100");
    EXPECT_EQ(hex(tls::increment_sequence(H("ffffffffffffffff"))), "0000000000000000");
    EXPECT_EQ(hex(tls::choose_cipher_suite(H("00050004"))), "0005");
    EXPECT_EQ(hex(tls::choose_cipher_suite(H("002f000400"))), "0004");
    EXPECT_TRUE(tls::choose_cipher_suite(H("002f00")).empty());
    EXPECT_EQ(tls::suite_mac(H("0005")), 2);
    EXPECT_EQ(tls::suite_cipher(H("002f")), 0);
}

TEST(TlsKeys, NameMatching) {
    struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.example.com", "example.com", true},   {"*.example.com", "x.example.com", true},
        {"*.example.com", "y.x.EXAMPLE.com", true}, {"*.example.com", "xexample.com", false},
        {"*.example.com", "x.example.org", false}, {"PBX.example.com", "pbx.example.com", true},
        {"pbx.example.com", "other.example.com", false},
    };
    for (auto& c : cases) EXPECT_EQ(match_certificate_name(str(c.pattern), str(c.name)), c.match) << c.pattern << " " << c.name;
    str pad = random_nonzero_bytes(2000);
    EXPECT_FALSE(pad.contains(0));
    EXPECT_FALSE(pad.contains(255));
}

TEST(TlsKeys, MessageReadersStayInTheBody) {
    str body = H("0003616263ff");
    int c = 0;
    EXPECT_EQ(S(read_vector16(body, c)), "abc");
    EXPECT_EQ(c, 5);
    EXPECT_TRUE(read_vector16(body, c).empty());
    EXPECT_EQ(c, 6);
    c = 0;
    EXPECT_EQ(read_vector24(H("ffffff01"), c).length(), 1);
    EXPECT_EQ(c, 4);
    c = 0;
    EXPECT_TRUE(read_bytes(body, c, 7).empty());
    EXPECT_EQ(c, 6);
    EXPECT_EQ(hex(der_wrap(0x30, str('a', 200)).left(3)), "3081c8");
    EXPECT_EQ(hex(der_wrap(0x30, str('a', 300)).left(4)), "3082012c");
}

// --- record layer ------------------------------------------------------------------

TEST(TlsRecord, FragmentsMacsAndSequenceNumbers) {
    tls client, server;
    client.parameters().entity = 1;
    for (tls* t : {&client, &server}) {
        t->set_record_version(H("0301"));
        tls_test_access::set_keys(*t, tls::TLS_RSA_WITH_RC4_128_SHA, true);
    }
    str data;
    for (int i = 0; i < 40000; i++) data += (char)(i * 7);
    str wire = client.write(data);
    std::vector<record> r = records_of(wire);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].fragment.length(), 16384 + 20);
    EXPECT_EQ(r[1].fragment.length(), 16384 + 20);
    EXPECT_EQ(r[2].fragment.length(), 7232 + 20);
    EXPECT_EQ(hex(client.get_write_sequence()), "0000000000000003");
    // Delivered byte by byte for the first record, then the rest at once.
    str got;
    for (int i = 0; i < 100; i++) got += server.read(wire.substr(i, 1));
    EXPECT_TRUE(got.empty());
    got += server.read(wire.substr(100));
    EXPECT_TRUE(got == data);
    EXPECT_EQ(hex(server.get_read_sequence()), "0000000000000003");
    EXPECT_FALSE(server.alert_sent());
}

TEST(TlsRecord, BadMacGivesAlert20AndNoData) {
    tls_log log;
    tls client, server;
    client.parameters().entity = 1;
    for (tls* t : {&client, &server}) {
        t->set_record_version(H("0301"));
        tls_test_access::set_keys(*t, tls::TLS_RSA_WITH_RC4_128_MD5, true);
    }
    str wire = client.write(str("secret"));
    str bad = wire.left(wire.length() - 1) + str((char)(wire.at(wire.length() - 1) ^ 1), 1);
    EXPECT_TRUE(server.read(bad).empty());
    EXPECT_TRUE(server.alert_sent());
    EXPECT_TRUE(log.has("Bad Record Mac"));
    // The alert is protected; the client decrypts it and logs level 2, 20.
    str alert = server.write(str());
    EXPECT_EQ(records_of(alert).size(), 1u);
    EXPECT_EQ(records_of(alert)[0].type, 21);
    client.read(alert);
    EXPECT_TRUE(log.has("Alert(2, 20)"));
    // Nothing further is processed or sent as data.
    EXPECT_TRUE(server.read(client.write(str("more"))).empty());
    EXPECT_TRUE(server.write(str("x")).empty());
}

TEST(TlsRecord, AlertsAndUnknownRecords) {
    tls_log log;
    tls t;
    t.send_alert(0, 1);
    EXPECT_EQ(hex(t.write(str())), "1503010002" "0100");
    EXPECT_TRUE(t.alert_sent());

    tls u;
    u.read(record_bytes(21, H("0301"), H("0100")));
    EXPECT_TRUE(log.has("Alert(1, 0)"));
    EXPECT_FALSE(u.alert_sent());
    u.read(record_bytes(99, H("0301"), str("x")));
    EXPECT_TRUE(log.has("Received unknown type 99 on record layer"));
    EXPECT_FALSE(u.alert_sent());
    // Four bytes buffered are not looked at; an empty record is processed.
    u.read(H("16030100"));
    EXPECT_FALSE(u.alert_sent());
    u.read(H("00"));
    EXPECT_FALSE(u.alert_sent());
}

// Bad input to a fresh server: each case names the answer it must get.
TEST(TlsRecord, BadInputTable) {
    struct {
        const char* name;
        str input;
        int alert;   // -1: none
    } cases[] = {
        {"application data first", record_bytes(23, H("0301"), str("GET /")), 10},
        {"change cipher spec first", record_bytes(20, H("0301"), H("01")), 10},
        {"finished first", record_bytes(22, H("0301"), handshake_bytes(20, str('\0', 12))), 10},
        {"key exchange first", record_bytes(22, H("0301"), handshake_bytes(16, H("0000"))), 10},
        {"version 2.0 hello", record_bytes(22, H("0301"), handshake_bytes(1, H("0200") + str('\0', 32) + H("00000200040100"))), 70},
        {"no common suite", record_bytes(22, H("0301"), handshake_bytes(1, H("0301") + str('\0', 32) + H("000002002f0100"))), 40},
        {"cut hello", record_bytes(22, H("0301"), handshake_bytes(1, H("0301") + str('\0', 10))), 50},
        {"hello without null compression", record_bytes(22, H("0301"), handshake_bytes(1, H("0301") + str('\0', 32) + H("00000200040101"))), 50},
        {"huge handshake message", record_bytes(22, H("0301"), H("01ffffff")), 40},
        {"unknown handshake type", record_bytes(22, H("0301"), handshake_bytes(99, str())), -1},
        {"garbage", str("GET / HTTP/1.0\r\n\r\n"), -1},
        {"truncated record", H("160301ffff0102"), -1},
    };
    for (auto& c : cases) {
        tls t;
        EXPECT_TRUE(t.read(c.input).empty()) << c.name;
        str out = t.write(str());
        std::vector<record> r = records_of(out);
        if (c.alert < 0) {
            EXPECT_FALSE(t.alert_sent()) << c.name;
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.empty()) << c.name;
        EXPECT_EQ(r.back().type, 21) << c.name;
        EXPECT_EQ((int)r.back().fragment.at(1), c.alert) << c.name;
        EXPECT_EQ((int)r.back().fragment.at(0), 2) << c.name;
    }
}

// --- session cache -------------------------------------------------------------------

TEST(TlsSessionCache, LifetimeShrinksWithTheCache) {
    {
        mutex_holder h(tls::session_mutex);
        tls::sessions.clear();
    }
    tls::store_session(str("id-1"), tls::TLS_RSA_WITH_RC4_128_MD5, str('\x01', 48));
    EXPECT_EQ(tls_sessions_size(), 1);
    {
        mutex_holder h(tls::session_mutex);
        int left = tls::sessions[str("id-1")].timer.remaining_seconds();
        EXPECT_GE(left, 1094);
        EXPECT_LE(left, 1095);
        for (int i = 0; i < 99; i++) tls::sessions[str::format("more-%d", i)];
        EXPECT_EQ(get_session_duration(), 12000 / 110 + 5);
    }
    tls::store_session(str("id-101"), tls::TLS_RSA_WITH_RC4_128_SHA, str('\x02', 48));
    {
        mutex_holder h(tls::session_mutex);
        EXPECT_LE(tls::sessions[str("id-101")].timer.remaining_seconds(), 113);
        EXPECT_GE(tls::sessions[str("id-101")].timer.remaining_seconds(), 112);
    }
    str suite, master;
    EXPECT_TRUE(tls::resume_session(str("id-1"), suite, master));
    EXPECT_EQ(hex(suite), "0004");
    EXPECT_EQ(master.length(), 48);
    tls::session_delete(str("id-1"));
    tls::session_delete(str("id-1"));
    EXPECT_FALSE(tls::resume_session(str("id-1"), suite, master));
    EXPECT_EQ(tls_sessions_size(), 100);
    mutex_holder h(tls::session_mutex);
    tls::sessions.clear();
}

// --- handshakes ----------------------------------------------------------------------

TEST_F(TlsHandshake, FullHandshakeBothSuitesAndData) {
    for (const str& suite : {tls::TLS_RSA_WITH_RC4_128_MD5, tls::TLS_RSA_WITH_RC4_128_SHA}) {
        tls server, client;
        client.connect();
        // Offer only this suite by rewriting the ClientHello's list.
        str hello = records_of(client.write(str()))[0].fragment;
        int at = 4 + 2 + 32 + 1;
        hello = hello.left(at) + H("0002") + suite + hello.substr(at + 6);
        hello = hello.left(1) + uint_to_bytes((unsigned)hello.length() - 4, 3) + hello.substr(4);
        client.set_handshake_messages(hello);   // as if the client had offered only this suite
        std::string to_client, to_server;
        client.read(exchange(server, record_bytes(22, H("0301"), hello)));
        str flight = client.write(str("data"));
        pump(client, server, &to_client, &to_server, flight);
        EXPECT_EQ(hex(server.get_cipher_suite()), hex(suite));
        EXPECT_TRUE(server.is_established());
        EXPECT_EQ(to_server, "data");
    }
    tls server, client;
    client.connect();
    str hello = client.write(str("early"));
    std::string to_client, to_server;
    pump(client, server, &to_client, &to_server, hello);
    EXPECT_TRUE(server.is_established());
    EXPECT_TRUE(client.is_established());
    EXPECT_FALSE(server.alert_sent());
    EXPECT_FALSE(client.alert_sent());
    EXPECT_EQ(to_server, "early");
    EXPECT_EQ(S(client.get_server_certificate_name()), "Vako PBX");
    EXPECT_EQ(hex(server.get_cipher_suite()), "0004");   // the client's first choice
    to_client += S(client.read(server.write(str("pong"))));
    EXPECT_EQ(to_client, "pong");
}

TEST_F(TlsHandshake, HigherVersionIsAnsweredWithTls10AndSsl3Works) {
    for (const char* v : {"0302", "0300"}) {
        tls server, client;
        client.connect();
        str hello = records_of(client.write(str()))[0].fragment;
        hello = hello.left(4) + H(v) + hello.substr(6);
        server.read(record_bytes(22, H("0301"), hello));
        str answer = server.write(str());
        std::vector<record> r = records_of(answer);
        ASSERT_FALSE(r.empty());
        str server_hello = r[0].fragment;
        EXPECT_EQ(hex(server_hello.substr(4, 2)), std::string(v) == "0300" ? "0300" : "0301") << v;
        EXPECT_EQ(server.get_version() == H("0300"), std::string(v) == "0300");
    }
}

TEST_F(TlsHandshake, ResumptionAbbreviatesTheHandshake) {
    tls server, client;
    server.set_session_cache(true);
    client.connect();
    pump(client, server);
    ASSERT_TRUE(server.is_established());
    EXPECT_EQ(tls_sessions_size(), 1);
    str id = server.get_session_id();
    EXPECT_EQ(id.length(), 32);

    // A client offering the session gets ServerHello, ChangeCipherSpec and
    // Finished; the master secret is the cached one.
    tls server2, client2;
    server2.set_session_cache(true);
    client2.connect();
    str hello = records_of(client2.write(str()))[0].fragment;
    // Insert the session id (the client never offers one; forged here).
    str body = hello.substr(4);
    body = body.left(34) + str((char)32, 1) + id + body.substr(35);
    server2.read(record_bytes(22, H("0301"), handshake_bytes(1, body)));
    EXPECT_TRUE(server2.is_resumed());
    std::vector<record> r = records_of(server2.write(str()));
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ((int)r[0].fragment.at(0), 2);
    EXPECT_EQ(r[1].type, 20);
    EXPECT_EQ(r[2].type, 22);

    // The cached suite (00 04) no longer offered: a full handshake.
    tls server4;
    server4.set_session_cache(true);
    str other_suite = body.left(67) + H("00020005") + body.substr(73);
    server4.read(record_bytes(22, H("0301"), handshake_bytes(1, other_suite)));
    EXPECT_FALSE(server4.is_resumed());
    EXPECT_EQ(hex(server4.get_cipher_suite()), "0005");

    // An unknown id gives a full handshake with a fresh id.
    tls_log log;
    tls server3;
    server3.set_session_cache(true);
    str other = body.left(35) + str('\x55', 32) + body.substr(67);
    server3.read(record_bytes(22, H("0301"), handshake_bytes(1, other)));
    EXPECT_TRUE(log.has("not found"));
    EXPECT_FALSE(server3.is_resumed());
    EXPECT_EQ(server3.get_session_id().length(), 32);
    EXPECT_TRUE(server3.get_session_id() != str('\x55', 32));
}

TEST_F(TlsHandshake, ServerNameChoosesTheDomainCertificate) {
    store_domain("sip.example.com");
    tls server, client;
    client.set_server_name(str("sip.example.com"));
    client.set_check_name(false);
    client.connect();
    str hello = records_of(client.write(str()))[0].fragment;
    // extensions: 2-byte block length, 00 00, n + 5, n + 3, 0, n, name.
    EXPECT_EQ(hex(hello.right(15 + 11).left(11)), "0018" "0000" "0014" "0012" "00" "000f");
    client.read(exchange(server, record_bytes(22, H("0301"), hello)));
    pump(client, server);
    EXPECT_EQ(S(server.get_server_name()), "sip.example.com");
    // The self-issued domain certificate has no stored issuer: refused with 43.
    EXPECT_TRUE(client.alert_sent());
    EXPECT_TRUE(client.has_rejected_certificate());

    // With its issuer trusted the client accepts it and the handshake ends.
    certificate c = certificate::find(str("domain"), str("sip.example.com"));
    certificate::store(str("server"), str("sip.example.com"), cert_test::pem_of(c.chain[0]), str());
    tls server2, client2;
    client2.set_server_name(str("sip.example.com"));
    client2.connect();
    pump(client2, server2);
    EXPECT_TRUE(client2.is_established());
    EXPECT_EQ(S(client2.get_server_certificate_name()), "sip.example.com");

    // A name that does not match the certificate: certificate_unknown.
    tls server3, client3;
    client3.set_server_name(str("other.example.com"));
    client3.connect();
    str wire = client3.write(str());
    client3.read(exchange(server3, wire));
    std::vector<record> r = records_of(client3.write(str()));
    ASSERT_FALSE(r.empty());
    EXPECT_EQ((int)r.back().fragment.at(1), 46);
}

TEST_F(TlsHandshake, ClientCertificateNeedsItsProof) {
    tls::distinguished_names.push_back(str("issuer"));
    {
        tls server, client;
        server.set_request_certificate(true);
        client.connect();
        pump(client, server);
        EXPECT_TRUE(server.is_established());
        EXPECT_EQ(S(server.get_client_certificate_name()), "Vako PBX");
    }
    {
        // The proof's signature altered on the way: bad_certificate, no name.
        tls server, client;
        server.set_request_certificate(true);
        client.connect();
        client.read(exchange(server, client.write(str())));
        str flight = client.write(str());
        str forged;
        for (record& r : records_of(flight)) {
            if (r.type == 22 && r.fragment.at(0) == 15)
                r.fragment = r.fragment.left(r.fragment.length() - 1) + str((char)(r.fragment.at(r.fragment.length() - 1) ^ 1), 1);
            forged += record_bytes(r.type, r.version, r.fragment);
        }
        server.read(forged);
        std::vector<record> out = records_of(server.write(str()));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ((int)out.back().fragment.at(1), 42);
        EXPECT_FALSE(server.is_established());
        EXPECT_TRUE(server.get_client_certificate_name().empty());
    }
    {
        // A client with no key answers with an empty certificate list and
        // the handshake goes on without a client name.
        tls server, client;
        server.set_request_certificate(true);
        client.connect();
        str answer = server.read(client.write(str())), unused = server.write(str());
        (void)answer;
        certificate::certmap.clear();
        certificate::store(str("default"), str(), str(builtin_certificate), str());
        certificate::store(str("server"), str(builtin_ca_name), str(builtin_ca_certificate), str());
        client.read(unused);
        str flight = client.write(str());
        bool empty_certificate = false, verify = false;
        for (record& r : records_of(flight)) {
            if (r.type == 22 && r.fragment.at(0) == 11) empty_certificate = hex(r.fragment) == "0b000003000000";
            if (r.type == 22 && r.fragment.at(0) == 15) verify = true;
        }
        EXPECT_TRUE(empty_certificate);
        EXPECT_FALSE(verify);
        server.read(flight);
        pump(client, server);
        EXPECT_TRUE(server.is_established());
        EXPECT_TRUE(server.get_client_certificate_name().empty());
    }
}

TEST_F(TlsHandshake, RenegotiationIsRefused) {
    tls_log log;
    tls server, client;
    client.connect();
    pump(client, server);
    ASSERT_TRUE(server.is_established());
    tls_test_access::send_handshake(client, 1, H("0301") + str('\0', 32) + H("00000200040100"));
    server.read(client.write(str()));
    EXPECT_TRUE(server.alert_sent());
    EXPECT_TRUE(server.is_established());
    client.read(server.write(str()));
    EXPECT_TRUE(log.has("Alert(1, 100)"));
}

TEST_F(TlsHandshake, ForgedPreMasterFailsOnlyAtFinished) {
    for (int variant = 0; variant < 3; variant++) {
        tls_log log;
        tls server, client;
        server.set_session_cache(true);
        client.connect();
        client.read(exchange(server, client.write(str())));
        str flight = client.write(str());
        str key_exchange, rest;
        for (record& r : records_of(flight)) {
            if (r.type == 22 && r.fragment.at(0) == 16) {
                str body = r.fragment.substr(4);
                if (variant == 0) body = body.left(10) + str((char)(body.at(10) ^ 0x80), 1) + body.substr(11);
                if (variant == 1) body = body.left(2) + str('\0', body.length() - 2);
                if (variant == 2) body = H("ffff") + body.substr(2, 5);
                key_exchange = record_bytes(r.type, r.version, handshake_bytes(16, body));
            } else if (!key_exchange.empty()) {
                rest += record_bytes(r.type, r.version, r.fragment);
            }
        }
        // The key exchange itself is answered with nothing, whatever the
        // block held.
        EXPECT_TRUE(exchange(server, key_exchange).empty()) << variant;
        EXPECT_FALSE(server.alert_sent()) << variant;
        // The keys differ from the client's, so its Finished record is the
        // first thing that fails; one alert, and no session is kept.
        std::vector<record> out = records_of(exchange(server, rest));
        int alerts = 0;
        for (record& r : out) alerts += r.type == 21;
        EXPECT_EQ(alerts, 1) << variant;
        EXPECT_TRUE(log.has("Bad Record Mac")) << variant;
        EXPECT_FALSE(server.is_established()) << variant;
        EXPECT_EQ(tls_sessions_size(), 0);
    }
}

TEST_F(TlsHandshake, ClientRefusesOldVersionsAndUnofferedSuites) {
    struct {
        const char* name;
        str server_hello;
        int alert;
    } cases[] = {
        {"ssl 3.0", H("0300") + str('\x01', 32) + H("00") + H("000400"), 70},
        {"suite not offered", H("0301") + str('\x01', 32) + H("00") + H("002f00"), 47},
        {"cut", H("0301") + str('\x01', 10), 50},
    };
    for (auto& c : cases) {
        tls client;
        client.connect();
        client.write(str());
        client.read(record_bytes(22, H("0301"), handshake_bytes(2, c.server_hello)));
        std::vector<record> r = records_of(client.write(str()));
        ASSERT_FALSE(r.empty()) << c.name;
        EXPECT_EQ((int)r.back().fragment.at(1), c.alert) << c.name;
    }
}

TEST_F(TlsHandshake, TraceNeverShowsSecrets) {
    tls_log log;
    tls server, client;
    client.connect();
    pump(client, server);
    ASSERT_TRUE(client.is_established());
    std::string all = log.text();
    for (const char* label : {"Pre Master Secret(", "Block Padded(", "Master Secret(", "Key Block(",
                              "Client Write MAC Secret(", "Client Write Key("})
        EXPECT_NE(all.find(label), std::string::npos) << label;
    for (const str& secret : {server.parameters().master_secret, server.parameters().client_write_mac_secret,
                              server.parameters().server_write_mac_secret}) {
        ASSERT_FALSE(secret.empty());
        EXPECT_EQ(all.find(hex(secret)), std::string::npos);
    }
    EXPECT_EQ(all.find("bytes)") == std::string::npos, false);
}

TEST_F(TlsHandshake, WrongFinishedGivesAlert21AndNoConnection) {
    tls_log log;
    tls server, client;
    server.set_session_cache(true);
    client.connect();
    client.read(exchange(server, client.write(str())));
    std::vector<record> flight = records_of(client.write(str()));
    ASSERT_GE(flight.size(), 3u);
    for (size_t i = 0; i + 1 < flight.size(); i++)
        exchange(server, record_bytes(flight[i].type, flight[i].version, flight[i].fragment));
    EXPECT_FALSE(server.alert_sent());
    // Record protection is right, the transcript it covers is not.
    server.set_handshake_messages(str("not what the client saw"));
    std::vector<record> out = records_of(exchange(server, record_bytes(flight.back().type, flight.back().version,
                                                                       flight.back().fragment)));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, 21);
    EXPECT_TRUE(log.has("Finished failed"));
    EXPECT_FALSE(server.is_established());
    EXPECT_EQ(tls_sessions_size(), 0);
}

TEST_F(TlsHandshake, HelloRequestIsIgnoredByTheClient) {
    tls server, client;
    client.connect();
    pump(client, server);
    ASSERT_TRUE(client.is_established());
    tls_test_access::send_handshake(server, 0, str());
    EXPECT_TRUE(client.read(server.write(str())).empty());
    EXPECT_TRUE(client.write(str()).empty());
    EXPECT_FALSE(client.alert_sent());
    EXPECT_TRUE(client.is_established());
    // Data still flows both ways afterwards.
    EXPECT_EQ(S(server.read(client.write(str("after")))), "after");
}

TEST_F(TlsHandshake, CacheOffSendsAnEmptySessionId) {
    tls server, client;
    client.connect();
    server.read(client.write(str()));
    str hello = records_of(server.write(str()))[0].fragment;
    EXPECT_EQ((int)hello.at(4 + 2 + 32), 0);
}

// A whole SSL 3.0 handshake against our server: the client object is put
// under SSL 3.0 rules after the ServerHello (it offers TLS 1.0 itself), so
// the server's SSL 3.0 key exchange form, MACs, Finished and the SSL 3.0
// CertificateVerify are checked end to end.
TEST_F(TlsHandshake, Ssl3HandshakeWithClientCertificate) {
    tls::distinguished_names.push_back(str("issuer"));
    tls server, client;
    server.set_request_certificate(true);
    client.connect();
    str hello = records_of(client.write(str()))[0].fragment;
    hello = hello.left(4) + H("0300") + hello.substr(6);
    client.set_handshake_messages(hello);
    std::vector<record> flight = records_of(exchange(server, record_bytes(22, H("0300"), hello)));
    ASSERT_EQ(flight.size(), 4u);   // ServerHello, Certificate, CertificateRequest, ServerHelloDone
    EXPECT_EQ(hex(flight[0].version), "0300");
    str server_hello = flight[0].fragment;
    EXPECT_EQ(hex(server_hello.substr(4, 2)), "0300");
    client.read(record_bytes(22, H("0301"), server_hello.left(4) + H("0301") + server_hello.substr(6)));
    client.set_handshake_messages(hello + server_hello);
    client.set_record_version(H("0300"));
    str rest;
    for (size_t i = 1; i < flight.size(); i++) rest += record_bytes(flight[i].type, flight[i].version, flight[i].fragment);
    client.read(rest);
    str client_flight = client.write(str("over ssl3"));
    for (record& r : records_of(client_flight)) {
        EXPECT_EQ(hex(r.version), "0300");
        // The key exchange is the bare 128-byte block.
        if (r.type == 22 && r.fragment.at(0) == 16) EXPECT_EQ(r.fragment.length(), 4 + 128);
    }
    std::string to_client, to_server;
    pump(client, server, &to_client, &to_server, client_flight);
    EXPECT_TRUE(server.is_established());
    EXPECT_TRUE(client.is_established());
    EXPECT_EQ(S(server.get_client_certificate_name()), "Vako PBX");
    EXPECT_EQ(to_server, "over ssl3");
    EXPECT_EQ(S(client.read(server.write(str("back")))), "back");
}
