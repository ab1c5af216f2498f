// The tls handshake state machine, with a server and a client object in
// memory: suites, versions, resumption, server name, client certificates
// with their proof, renegotiation, forged key exchange, wrong Finished,
// out-of-order messages, the trace, and SSL 3.0 end to end.
#include "tls_test_util.h"

using namespace tls_test;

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
        bool encrypted = false;   // after ChangeCipherSpec the first byte is ciphertext
        for (record& r : records_of(flight)) {
            if (r.type == 20) encrypted = true;
            if (r.type == 22 && !encrypted && r.fragment.at(0) == 15)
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
            // The Finished after ChangeCipherSpec is encrypted: its first
            // byte says nothing about the message type.
            if (r.type == 20) break;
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
            // Only the plaintext key exchange: the encrypted Finished may
            // begin with any byte.
            if (r.type == 22 && r.fragment.at(0) == 16 && key_exchange.empty()) {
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
    str good_hello = H("0301") + str('\x01', 32) + H("00") + H("000400");
    struct {
        const char* name;
        str flight;
        int alert;
    } cases[] = {
        {"ssl 3.0", handshake_bytes(2, H("0300") + str('\x01', 32) + H("00") + H("000400")), 70},
        {"suite not offered", handshake_bytes(2, H("0301") + str('\x01', 32) + H("00") + H("002f00")), 47},
        {"cut", handshake_bytes(2, H("0301") + str('\x01', 10)), 50},
        {"empty certificate list", handshake_bytes(2, good_hello) + handshake_bytes(11, H("000000")), 48},
        {"done without certificate", handshake_bytes(2, good_hello) + handshake_bytes(14, str()), 10},
        {"finished first", handshake_bytes(20, str('\0', 12)), 10},
    };
    for (auto& c : cases) {
        tls client;
        client.connect();
        client.write(str());
        client.read(record_bytes(22, H("0301"), c.flight));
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
    bool encrypted = false;   // after ChangeCipherSpec the first byte is ciphertext
    for (record& r : records_of(client_flight)) {
        EXPECT_EQ(hex(r.version), "0300");
        if (r.type == 20) encrypted = true;
        // The key exchange is the bare 128-byte block.
        if (r.type == 22 && !encrypted && r.fragment.at(0) == 16) {
            EXPECT_EQ(r.fragment.length(), 4 + 128);
        }
    }
    std::string to_client, to_server;
    pump(client, server, &to_client, &to_server, client_flight);
    EXPECT_TRUE(server.is_established());
    EXPECT_TRUE(client.is_established());
    EXPECT_EQ(S(server.get_client_certificate_name()), "Vako PBX");
    EXPECT_EQ(to_server, "over ssl3");
    EXPECT_EQ(S(client.read(server.write(str("back")))), "back");
}
