// The tls endpoint's computations and record layer: the PRF vector, SSL 3.0
// vectors, message readers, framing, MACs, alerts, bad input, and the
// session cache. The handshakes are in tls_handshake_test.cpp.
#include "tls_test_util.h"

using namespace tls_test;

// --- key derivation -------------------------------------------------------------

TEST(TlsKeys, PrfVector) {
    // 104 bytes is a multiple of neither digest size, so both hash streams are cut mid-block: MD5
    // needs seven blocks (112 bytes) and SHA-1 six (120).
    str out = tls::prf(str('\xab', 48), str("PRF Testvector"), str('\xcd', 64), 104);
    EXPECT_EQ(hex(out),
              "d3d4d1e349b5d515044666d51de32bab258cb521b6b053463e354832fd976754443bcf9a296519bc289abcbc1187e4ebd31e"
              "602353776c408aafb74cbc85eff69255f9788faa184cbb957a9819d84a5d7eb006eb459d3ae8de9810454b8b2d8f1afbc655"
              "a8c9a013");
    // An odd secret: both halves are 24 bytes and share byte 23.
    str odd = str('\x01', 23) + str('\x02', 1) + str('\x03', 23);
    // The 47-byte secret splits into 23 x 01 + 02 for MD5 and 02 + 23 x 03 for SHA-1. Label and
    // seed are simply joined, and both streams are cut to 20 bytes so the XOR has operands of
    // equal length.
    str expected = xor_strings(p_md5(odd.left(24), str("x") + str("s"), 20).left(20),
                               p_sha1(odd.right(24), str("x") + str("s"), 20).left(20));
    EXPECT_EQ(hex(tls::prf(odd, str("x"), str("s"), 20)), hex(expected));
}

// SSL 3.0 values computed independently with Python's hashlib from the
// SSL 3.0 definitions (pre-master 00..2f, client random 32x11, server
// random 32x22, transcript "handshake transcript").
TEST(TlsKeys, Ssl3Vectors) {
    tls t;
    // The version selects the derivation formulas, so it is set before any secret is computed; the
    // ASSERT stops the test if the SSL 3.0 rules are not in force.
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
    // The suite must be set before the cipher change because it decides how the key block is cut:
    // 20-byte MAC secrets for SHA-1 here, 16-byte ones for MD5 further down.
    t.set_cipher_suite(tls::TLS_RSA_WITH_RC4_128_SHA);
    t.perform_change_cipher_spec();
    // Key block 51fe814d... : client MAC secret = first 20 bytes.
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), "5190bad7387debccdc92bb1cbc938c1971d39261");
    EXPECT_EQ(hex(t.parameters().server_write_mac_secret), "25928f121505f36e1984399243db44e2c1303a8b");
    t.set_handshake_messages(str("handshake transcript"));
    // A server's own Finished is "SRVR", the peer's "CLNT"; 36 bytes.
    EXPECT_EQ(hex(t.compute_finished(true)), "d515102d63182abcded38fb232e06663ee574831fa46f574023d39c13d75835c7b327db3");
    // Both Finished values are taken while the object is still in its default server role. The
    // role is switched to client only afterwards, for the record MAC.
    EXPECT_EQ(hex(t.compute_finished(false)), "d0fa0be7742d196eeceee7870334949ac5d9247669322a7ea4173e8b759f795e52bf6ad9");
    // Record MAC of the client's record, SHA-1 then MD5 pads; the version takes no part.
    t.parameters().entity = 1;
    str seq1 = H("0000000000000001");
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0300"), seq1, str("hello"))), "71405c83b14a41afb91798a85d8319a02c670fcd");
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0399"), seq1, str("hello"))), "71405c83b14a41afb91798a85d8319a02c670fcd");
    t.set_cipher_suite(tls::TLS_RSA_WITH_RC4_128_MD5);
    t.perform_change_cipher_spec();
    // The key block depends on the master secret and the randoms, not on the suite, so this is the
    // 20-byte SHA-1 secret above cut to its first 16 bytes.
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), "5137c3808be2f3671994a0c9a8b0b032");
    // The MD5 form uses 48-byte pads where SHA-1 uses 40, so it needs a vector of its own.
    EXPECT_EQ(hex(t.compute_mac(true, 22, H("0300"), str('\0', 8), str("hello"))), "3b661392026a90b6473ec5ddc9b56212");
}

// The master secret is seeded with client random then server random, the key expansion with server
// random then client random. The two randoms have different bytes, so a swapped order changes the
// results.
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
    // 72 bytes is 2 x (20 + 16), enough for the SHA-1 suite; MD5 needs only 2 x (16 + 16) = 64.
    // Asking the PRF for more leaves the earlier bytes unchanged, so the 32 bytes compared below
    // hold for either length.
    str block = tls::prf(ms, str("key expansion"), str('\x22', 32) + str('\x11', 32), 72);
    EXPECT_EQ(hex(t.parameters().client_write_mac_secret), hex(block.left(16)));
    EXPECT_EQ(hex(t.parameters().server_write_mac_secret), hex(block.substr(16, 16)));
    EXPECT_EQ(hex(t.get_write_sequence()), "0000000000000000");
    t.set_handshake_messages(str("abc"));
    // The seed is the 16-byte MD5 followed by the 20-byte SHA-1 of the transcript, and the result
    // is 12 bytes. The label is the server's because entity has not been changed yet.
    EXPECT_EQ(hex(t.compute_finished(true)),
              hex(tls::prf(ms, str("server finished"), md5(str("abc")) + sha1(str("abc")), 12)));
    // TLS 1.0 MAC is the HMAC over the header including the record's version.
    str seq = str('\0', 8);
    // The MAC input is sequence number, type 17 hex (23), version, two-byte length and data. The
    // version 0302 differs from the 0301 set on the object, so the MAC must use the one passed in.
    str mac = hmac_md5(block.left(16), seq + H("17") + H("0302") + H("0002") + str("hi"));
    t.parameters().entity = 1;
    EXPECT_EQ(hex(t.compute_mac(true, 23, H("0302"), seq, str("hi"))), hex(mac));
}

TEST(TlsKeys, SequenceAndSuites) {
    // The counter is big-endian: the carry moves into the next higher byte, and a full counter
    // wraps to zero.
    EXPECT_EQ(hex(tls::increment_sequence(H("00000000000000ff"))), "0000000000000100");
    EXPECT_EQ(hex(tls::increment_sequence(H("ffffffffffffffff"))), "0000000000000000");
    // The first supported suite in the offered order wins. In 00 2f 00 04 00 the unsupported 002f
    // is skipped, 0004 is taken and the odd last byte is ignored; with no match the result is
    // empty.
    EXPECT_EQ(hex(tls::choose_cipher_suite(H("00050004"))), "0005");
    EXPECT_EQ(hex(tls::choose_cipher_suite(H("002f000400"))), "0004");
    EXPECT_TRUE(tls::choose_cipher_suite(H("002f00")).empty());
    EXPECT_EQ(tls::suite_mac(H("0005")), 2);
    // A suite that is not supported maps to cipher 0.
    EXPECT_EQ(tls::suite_cipher(H("002f")), 0);
}

TEST(TlsKeys, NameMatching) {
    // A leading "*." covers the bare domain and subdomains at more than one depth, but the match
    // must fall on a dot, so xexample.com fails. Case is ignored.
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
    // Padding of an RSA key exchange block ends at its first zero byte, so a zero inside it would
    // cut it short. With 2000 bytes a value that could occur would be expected about eight times.
    str pad = random_nonzero_bytes(2000);
    EXPECT_FALSE(pad.contains(0));
    EXPECT_FALSE(pad.contains(255));
}

TEST(TlsKeys, MessageReadersStayInTheBody) {
    str body = H("0003616263ff");
    int c = 0;
    // The length 0003 and its three bytes move the cursor to 5. The second read finds one byte
    // where it needs two for a length, so it returns empty and leaves the cursor at the end, 6.
    EXPECT_EQ(S(read_vector16(body, c)), "abc");
    EXPECT_EQ(c, 5);
    EXPECT_TRUE(read_vector16(body, c).empty());
    EXPECT_EQ(c, 6);
    c = 0;
    // The announced length ffffff is cut down to the single byte that remains, whereas read_bytes
    // below returns nothing when asked for 7 of 6 bytes. In both cases the cursor stops at the end
    // of the body.
    EXPECT_EQ(read_vector24(H("ffffff01"), c).length(), 1);
    EXPECT_EQ(c, 4);
    c = 0;
    EXPECT_TRUE(read_bytes(body, c, 7).empty());
    EXPECT_EQ(c, 6);
    // DER lengths above 127 take a prefix byte giving the number of length bytes: 200 becomes 81
    // c8, and 300 becomes 82 01 2c.
    EXPECT_EQ(hex(der_wrap(0x30, str('a', 200)).left(3)), "3081c8");
    EXPECT_EQ(hex(der_wrap(0x30, str('a', 300)).left(4)), "3082012c");
}

// --- record layer ------------------------------------------------------------------

TEST(TlsRecord, FragmentsMacsAndSequenceNumbers) {
    tls client, server;
    // The two ends need opposite roles, so that what one writes with is what the other reads with.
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
    // 40000 bytes split into two fragments of the 16384-byte maximum and one of 7232, each
    // followed by its own 20-byte SHA-1 MAC.
    EXPECT_EQ(r[0].fragment.length(), 16384 + 20);
    EXPECT_EQ(r[1].fragment.length(), 16384 + 20);
    EXPECT_EQ(r[2].fragment.length(), 7232 + 20);
    EXPECT_EQ(hex(client.get_write_sequence()), "0000000000000003");
    // Delivered byte by byte for the first record, then the rest at once.
    str got;
    // The first record is 5 + 16404 bytes long, so after 100 bytes its MAC has not arrived and no
    // data may be released.
    for (int i = 0; i < 100; i++) got += server.read(wire.substr(i, 1));
    EXPECT_TRUE(got.empty());
    got += server.read(wire.substr(100));
    EXPECT_TRUE(got == data);
    // Both counters advance once per record and enter the MAC, so they must stay in step or the
    // next record is refused.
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
    // RC4 is a stream cipher, so flipping one ciphertext bit flips the same plaintext bit. Only
    // the last MAC byte changes; the text "secret" itself still decrypts correctly, yet must not
    // be returned.
    str bad = wire.left(wire.length() - 1) + str((char)(wire.at(wire.length() - 1) ^ 1), 1);
    EXPECT_TRUE(server.read(bad).empty());
    EXPECT_TRUE(server.alert_sent());
    EXPECT_TRUE(log.has("Bad Record Mac"));
    // The alert is protected; the client decrypts it and logs level 2, 20.
    str alert = server.write(str());
    EXPECT_EQ(records_of(alert).size(), 1u);
    // The record type stays readable because only the fragment is encrypted.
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
    // The arguments are code then level, while the wire carries level then code: 01 00.
    t.send_alert(0, 1);
    EXPECT_EQ(hex(t.write(str())), "1503010002" "0100");
    EXPECT_TRUE(t.alert_sent());
    // Code 0 is a real alert, close_notify, which is why -1 stands for none.
    EXPECT_EQ(t.last_alert_sent(), 0);

    tls u;
    EXPECT_EQ(u.last_alert_received(), -1);
    u.read(record_bytes(21, H("0301"), H("0228")));
    EXPECT_TRUE(log.has("Alert(2, 40)"));
    EXPECT_EQ(u.last_alert_received(), 40);
    EXPECT_EQ(tls::alert_name(u.last_alert_received()), "handshake_failure");
    // A later alert replaces the stored code, even when the new code is 0.
    u.read(record_bytes(21, H("0301"), H("0100")));
    EXPECT_TRUE(log.has("Alert(1, 0)"));
    EXPECT_EQ(u.last_alert_received(), 0);
    EXPECT_FALSE(u.alert_sent());
    EXPECT_EQ(u.last_alert_sent(), -1);
    EXPECT_EQ(tls::alert_name(70), "protocol_version");
    EXPECT_EQ(tls::alert_name(200), "alert 200");
    u.read(record_bytes(99, H("0301"), str("x")));
    EXPECT_TRUE(log.has("Received unknown type 99 on record layer"));
    EXPECT_FALSE(u.alert_sent());
    // Four bytes buffered are not looked at; an empty record is processed.
    u.read(H("16030100"));
    EXPECT_FALSE(u.alert_sent());
    // This fifth byte completes the header 16 03 01 00 00, a handshake record of length zero.
    u.read(H("00"));
    EXPECT_FALSE(u.alert_sent());
}

// Bad input to a fresh server: each case names the answer it must get.
TEST(TlsRecord, BadInputTable) {
    // The cases with -1 draw no reply. "GET /" read as a record header gives length 202f hex, 8239
    // bytes, so the endpoint keeps waiting, as it does for the announced ffff. The huge message is
    // refused from its four-byte header alone, without waiting for the 16777215 bytes it
    // announces.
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
        // read returns application data only; replies are queued and collected by writing an empty
        // string.
        str out = t.write(str());
        std::vector<record> r = records_of(out);
        EXPECT_EQ(t.last_alert_sent(), c.alert) << c.name;
        if (c.alert < 0) {
            EXPECT_FALSE(t.alert_sent()) << c.name;
            EXPECT_TRUE(out.empty()) << c.name;
            continue;
        }
        ASSERT_FALSE(r.empty()) << c.name;
        EXPECT_EQ(r.back().type, 21) << c.name;
        // No keys are in place yet, so the alert is in plain form and its level and code can be
        // read directly.
        EXPECT_EQ((int)r.back().fragment.at(1), c.alert) << c.name;
        EXPECT_EQ((int)r.back().fragment.at(0), 2) << c.name;
    }
}

// --- session cache -------------------------------------------------------------------

TEST(TlsSessionCache, LifetimeShrinksWithTheCache) {
    {
        // The cache is shared by all tls objects, so entries left by other tests would change the
        // counts and lifetimes below. The lock covers just the direct access to the map and is
        // released before store_session runs.
        mutex_holder h(tls::session_mutex);
        tls::sessions.clear();
    }
    tls::store_session(str("id-1"), tls::TLS_RSA_WITH_RC4_128_MD5, str('\x01', 48));
    EXPECT_EQ(tls_sessions_size(), 1);
    {
        mutex_holder h(tls::session_mutex);
        int left = tls::sessions[str("id-1")].timer.remaining_seconds();
        // With one entry the lifetime is 12000 / 11 + 5 = 1095 seconds in integer arithmetic; the
        // lower bound allows for a second passing.
        EXPECT_GE(left, 1094);
        EXPECT_LE(left, 1095);
        // Indexing with a new key creates an empty entry, which brings the cache to 100 entries,
        // hence the divisor 110.
        for (int i = 0; i < 99; i++) tls::sessions[str::format("more-%d", i)];
        EXPECT_EQ(get_session_duration(), 12000 / 110 + 5);
    }
    tls::store_session(str("id-101"), tls::TLS_RSA_WITH_RC4_128_SHA, str('\x02', 48));
    {
        mutex_holder h(tls::session_mutex);
        // The new entry counts itself: 101 entries give 12000 / 111 + 5 = 113 seconds.
        EXPECT_LE(tls::sessions[str("id-101")].timer.remaining_seconds(), 113);
        EXPECT_GE(tls::sessions[str("id-101")].timer.remaining_seconds(), 112);
    }
    str suite, master;
    EXPECT_TRUE(tls::resume_session(str("id-1"), suite, master));
    EXPECT_EQ(hex(suite), "0004");
    EXPECT_EQ(master.length(), 48);
    tls::session_delete(str("id-1"));
    // Deleting an id that is already gone must do nothing.
    tls::session_delete(str("id-1"));
    EXPECT_FALSE(tls::resume_session(str("id-1"), suite, master));
    // One stored, 99 filled in and one more stored make 101, less the one deleted.
    EXPECT_EQ(tls_sessions_size(), 100);
    mutex_holder h(tls::session_mutex);
    tls::sessions.clear();
}
