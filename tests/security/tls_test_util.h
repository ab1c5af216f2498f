// Helpers of the tls tests: access to the private senders, a log
// capture, record parsing and building, and a fixture with the built-in
// certificate in the store and its CA trusted for servers and clients.
#pragma once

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

namespace tls_test {

inline std::string S(const str& s) { return s.to_string(); }
inline str H(const char* hex) { return hex_decode(str(hex)); }
inline std::string hex(const str& s) { return S(hex_encode(s, false)); }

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

inline std::vector<record> records_of(const str& wire) {
    std::vector<record> out;
    int i = 0;
    while (i + 5 <= wire.length()) {
        int n = (int)bytes_to_uint(wire.substr(i + 3, 2));
        out.push_back({(int)wire.at(i), wire.substr(i + 1, 2), wire.substr(i + 5, n)});
        i += 5 + n;
    }
    return out;
}

inline str record_bytes(int type, const str& version, const str& fragment) {
    return str((char)type, 1) + version + uint_to_bytes((unsigned)fragment.length(), 2) + fragment;
}

inline str handshake_bytes(int type, const str& body) { return str((char)type, 1) + uint_to_bytes((unsigned)body.length(), 3) + body; }

// Feeds bytes to one end and returns what it answers on the wire.
inline str exchange(tls& to, const str& bytes) {
    to.read(bytes);
    return to.write(str());
}

// Shuttles bytes between the two ends until both are quiet. Returns the
// plaintext each received.
inline void pump(tls& client, tls& server, std::string* to_client = nullptr, std::string* to_server = nullptr,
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

}  // namespace tls_test
