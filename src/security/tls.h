// tls: one endpoint of an SSL 3.0 or TLS 1.0 connection, server side by
// default and client side after connect. It never touches a socket: the
// owner feeds it the bytes received from the peer (read, which returns the
// decrypted application data) and the plaintext to send (write, which
// returns every byte to put on the wire, handshake and alerts included).
// The owner ends the connection when alert_sent is true.
//
// Versions: a server speaks SSL 3.0 and TLS 1.0 (a higher offer is answered
// with TLS 1.0), a client TLS 1.0. Suites: TLS_RSA_WITH_RC4_128_MD5 (00 04)
// and TLS_RSA_WITH_RC4_128_SHA (00 05) only; no compression.
//
// The handshake is an explicit state machine (handshake_state): every
// handshake message and ChangeCipherSpec is accepted only in its place in
// the flow, anything else gets a fatal unexpected_message alert. After the
// endpoint sent a fatal alert it processes no more input. A connection is
// established, and a server stores its session, only once the peer's
// Finished has been verified.
//
// Certificates: a server presents certificate::find("domain", name) for the
// server_name the client asked for (the built-in "default" otherwise); it
// asks for a client certificate when request_certificate is on and
// distinguished_names is not empty, and accepts one (client certificate
// name set) only with a valid CertificateVerify. A client verifies the
// server's chain against the stored "server" issuers, checks its name
// against server_name when check_name is on, and answers a certificate
// request with the "domain" certificate of server_name (else "default")
// and a CertificateVerify, or an empty Certificate when it has no key.
//
// Threads: an object has no lock; its owner uses it from one thread at a
// time. The session cache (sessions) is shared and guarded by
// session_mutex; read may take it (ClientHello, Finished) and the
// certificate store's lock (never both at once). A read carrying a
// ClientKeyExchange performs an RSA private-key operation.
#pragma once

#include <map>
#include <vector>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"
#include "security/rc4.h"
#include "security/rsa.h"
#include "security/x509.h"

struct security_parameters {
    int entity = 0;          // 0 server, 1 client
    int bulk_cipher = 0;     // 0 none, 1 RC4
    int mac_algorithm = 0;   // 0 none, 1 MD5, 2 SHA-1
    str master_secret;       // 48 bytes once computed
    str client_random;
    str server_random;
    str client_write_mac_secret;
    str server_write_mac_secret;
};

class tls {
public:
    // Where the handshake stands; the transitions are in tls_handshake.cpp
    // (accepts_message).
    enum handshake_state {
        hs_client_hello = 0,       // server: waiting for the ClientHello
        hs_client_certificate,     // server: asked for a certificate, waiting for it
        hs_client_key_exchange,    // server: waiting for the ClientKeyExchange
        hs_certificate_verify,     // server: the client sent a certificate, waiting for its proof
        hs_change_cipher_spec,     // both: waiting for the peer's ChangeCipherSpec
        hs_finished,               // both: waiting for the peer's Finished
        hs_established,            // both: the peer's Finished verified
        hs_server_hello,           // client: waiting for the ServerHello
        hs_server_certificate,     // client: waiting for the server's Certificate
        hs_server_hello_done,      // client: waiting for CertificateRequest or ServerHelloDone
        hs_failed,                 // a fatal alert was sent; input is no longer processed
        hs_idle,                   // client before connect
    };

    // Alert descriptions and levels used here.
    enum {
        alert_close_notify = 0,
        alert_unexpected_message = 10,
        alert_bad_record_mac = 20,
        alert_decryption_failed = 21,
        alert_handshake_failure = 40,
        alert_bad_certificate = 42,
        alert_unsupported_certificate = 43,
        alert_certificate_unknown = 46,
        alert_illegal_parameter = 47,
        alert_unknown_ca = 48,
        alert_decode_error = 50,
        alert_protocol_version = 70,
        alert_no_renegotiation = 100,
        alert_warning = 1,
        alert_fatal = 2,
    };

    tls();

    // --- owner's interface ---------------------------------------------------
    // Client side: sets entity to client and queues the ClientHello; the
    // owner sends what write("") returns next.
    void connect();
    void set_server_name(const str& name) { server_name = name; }
    void set_check_name(bool on) { check_name = on; }
    void set_session_cache(bool on) { session_cache = on; }
    void set_request_certificate(bool on) { request_certificate = on; }
    // The label in front of the connection's log lines (followed by ": ").
    void set_log_prefix(const str& label);
    // Queues the plaintext; once established, sends all queued plaintext as
    // application data. Returns every byte to put on the wire.
    str write(const str& plaintext);
    // Processes the received bytes; returns the decrypted application data.
    str read(const str& bytes);
    // Queues an alert record (description first, then level) and sets
    // alert_sent.
    void send_alert(int description, int level);

    bool alert_sent() const { return alerted; }
    // What ended a failed handshake, for the owner's log: the description
    // of the last alert the peer sent and of the last one sent to it (-1
    // for none), and the reason of a fatal alert of our own (empty when it
    // gave none).
    int last_alert_received() const { return received_alert; }
    int last_alert_sent() const { return sent_alert; }
    str get_failure_reason() const { return failure_reason; }
    // The name of an alert description ("handshake_failure"), "alert N" for
    // one without a name.
    static str alert_name(int description);
    bool is_server() const { return params.entity == 0; }
    bool is_established() const { return state == hs_established; }
    handshake_state get_state() const { return state; }
    bool has_rejected_certificate() const { return !rejected_certificate.empty(); }
    str get_rejected_certificate() const { return rejected_certificate; }
    str get_server_certificate_name() const { return server_certificate_name; }
    str get_client_certificate_name() const { return client_certificate_name; }
    // Server: the name of the "domain" certificate the client asked for.
    str get_server_name() const { return server_name; }
    str get_cipher_suite() const { return cipher_suite; }
    str get_session_id() const { return session_id; }
    // True when the last handshake resumed a cached session.
    bool is_resumed() const { return resumed; }
    // 3 0 or 3 1 once chosen.
    str get_version() const { return record_version; }

    // --- shared statics ------------------------------------------------------
    static const str TLS_RSA_WITH_RC4_128_MD5;   // 00 04
    static const str TLS_RSA_WITH_RC4_128_SHA;   // 00 05
    // Issuer names (Name content without tag and length) of the stored
    // "client" certificates, put into a CertificateRequest. Filled at
    // start-up and by a restart, before connections run.
    static std::vector<str> distinguished_names;

    struct session {
        timeout timer;      // expiry; destroying the entry cancels it
        str cipher_suite;
        str master_secret;
    };
    // Server sessions for resumption, by session id. Guarded by session_mutex.
    static std::map<str, session> sessions;
    static mutex session_mutex;
    // Removes the entry of that id, if any (the expiry timer's job). Takes
    // session_mutex.
    static void session_delete(const str& id);
    // Stores or overwrites the entry and (re)starts its expiry timer.
    static void store_session(const str& id, const str& suite, const str& master);
    // Copies the entry's suite and master secret and restarts its timer;
    // false when there is no entry.
    static bool resume_session(const str& id, str& suite, str& master);

    // --- computations (also used by tests) -----------------------------------
    // The TLS 1.0 pseudo-random function (RFC 2246 section 5).
    static str prf(const str& secret, const str& label, const str& seed, int length);
    static int suite_cipher(const str& suite);
    static int suite_mac(const str& suite);
    static bool suite_uses_rsa(const str& suite);
    // The first code 00 04 or 00 05 in the client's list, in its order.
    static str choose_cipher_suite(const str& suites);
    // Number plus one, 8 bytes big-endian, wrapping to zero.
    static str increment_sequence(const str& s);

    // --- record layer and key derivation (tls_record.cpp, tls_keys.cpp) ------
    bool is_ssl3() const;
    str compute_mac(bool sending, int type, const str& version, const str& sequence, const str& data);
    void compute_master_secret(const str& pre_master);
    void perform_change_cipher_spec();
    // own: the Finished this side sends; otherwise the peer's.
    str compute_finished(bool own);

    // Test access to the fields the computations read and write.
    security_parameters& parameters() { return params; }
    void set_record_version(const str& v) { record_version = v; }
    void set_cipher_suite(const str& suite) { cipher_suite = suite; }
    void set_handshake_messages(const str& h) { handshake_messages = h; }
    str get_write_sequence() const { return write_sequence; }
    str get_read_sequence() const { return read_sequence; }

private:
    friend struct tls_test_access;   // the unit tests forge messages with the private senders

    str in_bytes;
    str out_plain;
    str out_bytes;
    str in_plain;
    certificate server_certificate;
    rsa_key private_key;
    rc4_state read_rc4;
    rc4_state write_rc4;
    security_parameters params;
    str write_sequence;
    str read_sequence;
    str record_version;
    str handshake_buffer;
    str session_id;
    str log_prefix;
    str client_certificate_name;
    str server_certificate_name;
    bool check_name = true;
    bool session_cache = false;
    bool finished_owed = true;
    bool established = false;
    bool read_active = false;
    bool write_active = false;
    bool alerted = false;
    int received_alert = -1;
    int sent_alert = -1;
    str failure_reason;
    bool certificate_requested = false;
    str server_name;
    bool request_certificate = false;
    str cipher_suite;
    str handshake_messages;
    str rejected_certificate;
    handshake_state state = hs_client_hello;
    bool resumed = false;
    certificate pending_client_certificate;   // server: waiting for its CertificateVerify
    bool client_certificate_sent = false;     // server: the client sent a non-empty Certificate

    // record layer
    void send_record(int type, const str& data);
    void process_record(int type, const str& version, const str& fragment);
    void process_alert(const str& fragment);
    void trace(const char* label, const str& data);
    void trace_length(const char* label, const str& data);
    void fail(int description, const char* reason);

    // handshake, common and server side
    bool accepts_message(int type) const;
    void process_handshake(const str& fragment);
    void dispatch_handshake(int type, const str& message, const str& body);
    void send_handshake(int type, const str& body);
    void process_client_hello(const str& body);
    void send_server_hello();
    void send_certificate();
    void send_certificate_request();
    void send_hello_done();
    void process_certificate(const str& body);
    void process_certificate_verify(const str& body);
    void process_client_key_exchange(const str& body);
    void send_change_cipher_spec();
    void process_change_cipher_spec(const str& body);
    void send_finished();
    void process_finished(const str& body);
    void process_hello_request(const str& body);
    str certificate_verify_hash();

    // client side
    void send_client_hello();
    void process_server_hello(const str& body);
    void process_server_certificate(const std::vector<str>& list);
    void process_server_key_exchange(const str& body);
    void certificate_request(const str& body);
    void process_server_hello_done(const str& body);
    void send_client_key_exchange();
    void send_certificate_verify(const certificate& own);
};

// Entry lifetime in seconds from the current number of entries:
// 12000 / (n + 10) + 5. Caller holds tls::session_mutex.
int get_session_duration();
// Entries of the session cache (takes tls::session_mutex).
int tls_sessions_size();

// Message readers over a handshake body; short fields come back short or
// empty and the cursor never passes the end.
str read_bytes(const str& message, int& cursor, int n);
str read_vector8(const str& message, int& cursor);
str read_vector16(const str& message, int& cursor);
str read_vector24(const str& message, int& cursor);
// Tag, DER length, content.
str der_wrap(int tag, const str& content);
// Server-name matching with "*." patterns, letter case ignored.
bool match_certificate_name(const str& pattern, const str& name);
// The SSL 3.0 pads: value 0x36 or 0x5c, 48 (MD5) or 40 (SHA-1) bytes.
const str& ssl3_pad(byte value, int n);
// n bytes from 1 to 254 (PKCS#1 type-2 padding).
str random_nonzero_bytes(int n);
