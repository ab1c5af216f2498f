// The handshake of the tls endpoint: message framing and dispatch, the
// state machine that accepts each message only in its place, the server's
// answer to a ClientHello (version, suite, certificate by server name,
// resumption), client certificates with their proof, the key exchange,
// ChangeCipherSpec and Finished. The client's own messages are in
// tls_client.cpp.
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/time.h"
#include "security/tls.h"

// Fragments of handshake records are gathered in handshake_buffer, cut into whole messages and
// handed to the process_ method for their type, which moves state on and queues the replies. Both
// directions feed handshake_messages, the transcript hashed by Finished and CertificateVerify, so
// appending a message before or after its handler decides what those hashes cover. A full server
// handshake sets its keys when the client's ChangeCipherSpec arrives, a resumed one right after
// the ServerHello. Once fail has set hs_failed, a handler has to return, since a later assignment
// to state would undo it.
std::vector<str> tls::distinguished_names;

namespace {

// Larger handshake messages are refused instead of buffered: a certificate
// chain of this exchange's peers is a few kilobytes.
const int max_handshake_message = 1 << 17;

// Pseudo-types of the state machine for the records that are not
// handshake messages.
const int msg_change_cipher_spec = -1;

// Collects the differences of all bytes instead of stopping at the first one, so the time taken
// does not show how much of a proof or Finished value was right. Different lengths are unequal at
// once.
bool same_bytes(const str& a, const str& b) {
    if (a.length() != b.length()) return false;
    byte diff = 0;
    for (int i = 0; i < a.length(); i++) diff |= (byte)(a.at(i) ^ b.at(i));
    return diff == 0;
}

str time_and_random() { return uint_to_bytes((unsigned)(timestamp::now().value / 1000), 4) + random_bytes(28); }

}  // namespace

// --- message readers -----------------------------------------------------------

str read_bytes(const str& message, int& cursor, int n) {
    int len = message.length();
    if (cursor < 0 || cursor > len) cursor = len;
    if (n < 0 || n > len) {
        cursor = len;
        return str();
    }
    str out = message.substr(cursor, n);
    cursor = cursor + n > len ? len : cursor + n;
    return out;
}

// Reads a length of size bytes and then that many bytes of data. From 03 61 62 63 64 with size 1
// it returns the three bytes 61 62 63 and leaves the cursor at 4. A missing length gives an empty
// string, and a length beyond the end gives what is left; both put the cursor at the end, so loops
// over a cut list still finish.
static str read_vector(const str& message, int& cursor, int size) {
    int len = message.length();
    if (cursor < 0 || cursor > len) cursor = len;
    if (len - cursor < size) {
        cursor = len;
        return str();
    }
    int n = (int)bytes_to_uint(message.substr(cursor, size));
    cursor += size;
    str out = message.substr(cursor, n);
    cursor = n > len - cursor ? len : cursor + n;
    return out;
}

str read_vector8(const str& message, int& cursor) { return read_vector(message, cursor, 1); }
str read_vector16(const str& message, int& cursor) { return read_vector(message, cursor, 2); }
str read_vector24(const str& message, int& cursor) { return read_vector(message, cursor, 3); }

// Puts a DER tag and length before the content. Lengths up to 127 take one byte; longer ones are
// led by a byte that counts the length bytes, so 300 bytes of content get 82 01 2C after the tag.
str der_wrap(int tag, const str& content) {
    int l = content.length();
    str out((char)tag, 1);
    if (l <= 127)
        out += uint_to_bytes((unsigned)l, 1);
    else if (l <= 255)
        out += str((char)0x81, 1) + uint_to_bytes((unsigned)l, 1);
    else if (l <= 65535)
        out += str((char)0x82, 1) + uint_to_bytes((unsigned)l, 2);
    else
        out += str((char)0x83, 1) + uint_to_bytes((unsigned)l, 3);
    return out + content;
}

// --- the state machine -----------------------------------------------------------

// Which message the handshake takes in each state; msg_change_cipher_spec
// stands for the ChangeCipherSpec record. Everything else is answered with
// a fatal unexpected_message alert (renegotiation has its own answer).
bool tls::accepts_message(int type) const {
    switch (state) {
    case hs_client_hello: return type == 1;
    // A client that was asked for a certificate may go straight to its key exchange, so type 16 is
    // taken here as well as type 11.
    case hs_client_certificate: return type == 11 || type == 16;
    case hs_client_key_exchange: return type == 16;
    case hs_certificate_verify: return type == 15;
    case hs_change_cipher_spec: return type == msg_change_cipher_spec;
    case hs_finished: return type == 20;
    case hs_server_hello: return type == 2;
    case hs_server_certificate: return type == 11;
    // ServerKeyExchange and CertificateRequest leave the state as it is; ServerHelloDone ends this
    // stage.
    case hs_server_hello_done: return type == 12 || type == 13 || type == 14;
    case hs_established:
    case hs_failed:
    case hs_idle: return false;
    }
    return false;
}

// Messages and records need not line up: one record can carry several messages, and one message
// can span records. An unfinished message stays in handshake_buffer until the next fragment.
void tls::process_handshake(const str& fragment) {
    handshake_buffer += fragment;
    // A header is 4 bytes, one of type and three of length. Looking at state on each round stops
    // the remaining messages once one has failed.
    while (handshake_buffer.length() > 3 && state != hs_failed) {
        int type = (int)handshake_buffer.at(0);
        int n = (int)bytes_to_uint(handshake_buffer.substr(1, 3));
        // Checked on the declared length, before the wait for the rest, so a peer cannot make the
        // buffer grow towards the 16 MB that three length bytes allow.
        if (n > max_handshake_message) {
            fail(alert_handshake_failure, "Handshake message too long");
            return;
        }
        if (handshake_buffer.length() < n + 4) break;
        str message = handshake_buffer.left(n + 4);
        str body = handshake_buffer.substr(4, n);
        handshake_buffer = handshake_buffer.substr(n + 4);
        dispatch_handshake(type, message, body);
    }
}

// Handles the cases that do not depend on the order of messages first, then asks accepts_message
// and runs the handler. The message with its header goes into the transcript, the handlers get the
// body.
void tls::dispatch_handshake(int type, const str& message, const str& body) {
    static const int known[] = {0, 1, 2, 11, 12, 13, 14, 15, 16, 20};
    bool is_known = false;
    for (int k : known) is_known = is_known || k == type;
    if (!is_known) {
        if (log_enabled(LOG_TLS, 6))
            write_log(LOG_TLS, 6, str::format("%sIgnoring handshake type %d", log_prefix, type), str::null);
        // An ignored message still enters the transcript, because the peer has hashed it too and
        // Finished would otherwise not match.
        handshake_messages += message;
        return;
    }
    if (type == 0) {
        // A HelloRequest never enters the transcript, and this endpoint
        // never renegotiates: a client ignores it, a server never gets one.
        if (params.entity == 1) {
            process_hello_request(body);
            return;
        }
        fail(alert_unexpected_message, "HelloRequest received by a server");
        return;
    }
    if (type == 1 && params.entity == 0 && state == hs_established) {
        // Renegotiation is refused: a second handshake on the same
        // connection could splice a man in the middle's data in front of
        // the client's.
        if (log_enabled(LOG_TLS, 5))
            write_log(LOG_TLS, 5, str::format("%sRenegotiation refused", log_prefix), str::null);
        if (is_ssl3())
            fail(alert_handshake_failure, nullptr);
        else
            send_alert(alert_no_renegotiation, alert_warning);
        return;
    }
    if (!accepts_message(type)) {
        fail(alert_unexpected_message, "Handshake message out of order");
        return;
    }
    switch (type) {
    case 1:
        handshake_messages += message;
        process_client_hello(body);
        break;
    case 2:
        handshake_messages += message;
        process_server_hello(body);
        break;
    case 11:
        handshake_messages += message;
        process_certificate(body);
        break;
    case 12:
        handshake_messages += message;
        process_server_key_exchange(body);
        break;
    case 13:
        handshake_messages += message;
        certificate_request(body);
        break;
    case 14:
        handshake_messages += message;
        process_server_hello_done(body);
        break;
    case 15:
        // The proof signs the transcript before this message.
        process_certificate_verify(body);
        handshake_messages += message;
        break;
    case 16:
        handshake_messages += message;
        process_client_key_exchange(body);
        break;
    case 20:
        // The peer computed its Finished over the transcript before this message, so it is checked
        // first and appended afterwards.
        process_finished(body);
        if (state == hs_established) {
            handshake_messages += message;
            // In a full handshake the server answers here, and its Finished has to cover the
            // client's, which was just appended. send_finished clears the flag, so a side that
            // already sent its own does not send it twice.
            if (finished_owed) send_finished();
        }
        break;
    }
}

// Adds the 4-byte header, records the message in the transcript and queues it as record type 22.
// Anything that must hash the transcript without this message has to do so before the call.
void tls::send_handshake(int type, const str& body) {
    str message = str((char)type, 1) + uint_to_bytes((unsigned)body.length(), 3) + body;
    if (type != 0) handshake_messages += message;
    send_record(22, message);
}

// --- server side -------------------------------------------------------------------

str tls::choose_cipher_suite(const str& suites) {
    for (int i = 0; i + 1 < suites.length(); i += 2) {
        str code = suites.substr(i, 2);
        if (code == TLS_RSA_WITH_RC4_128_MD5 || code == TLS_RSA_WITH_RC4_128_SHA) return code;
    }
    return str();
}

// Settles version, suite and certificate, then queues the server's whole first flight. With a
// known session it takes the short path, without certificate or key exchange.
void tls::process_client_hello(const str& body) {
    trace("process_client_hello", body);
    int cursor = 0;
    str version = read_bytes(body, cursor, 2);
    // A body too short for a version counts as version 0 and is refused like any version below
    // 3.0.
    unsigned v = version.length() == 2 ? bytes_to_uint(version) : 0;
    if (v < 0x0300) {
        if (log_enabled(LOG_TLS, 7))
            write_log(LOG_TLS, 7,
                      str::format("%sSSL version %d.%d is not supported", log_prefix, (int)(v >> 8), (int)(v & 0xff)),
                      str::null);
        fail(alert_protocol_version, nullptr);
        return;
    }
    // A newer offer is answered with TLS 1.0: a client sending 03 03 gets 03 01. From here
    // record_version selects the SSL 3.0 or TLS 1.0 rules through is_ssl3.
    if (v > 0x0301) v = 0x0301;
    record_version = str((byte)(v >> 8), (byte)(v & 0xff));
    params.client_random = read_bytes(body, cursor, 32);
    session_id = read_vector8(body, cursor);
    str suites = read_vector16(body, cursor);
    str compressions = read_vector8(body, cursor);
    // A cut ClientHello is refused here rather than answered with randoms
    // or a session id of the wrong size.
    if (params.client_random.length() != 32 || session_id.length() > 32 || cursor > body.length() ||
        !compressions.contains(0)) {
        session_id = str();
        fail(is_ssl3() ? alert_handshake_failure : alert_decode_error, "Malformed client hello");
        return;
    }
    if (cursor < body.length()) {
        str extensions = read_vector16(body, cursor);
        int i = 0;
        // Each round moves on by at least the 4 header bytes, so extensions of length 0 cannot
        // stall the loop. An extension reaching past the end is not read.
        while (i + 4 <= extensions.length()) {
            int ext_type = (int)bytes_to_uint(extensions.substr(i, 2));
            int l = (int)bytes_to_uint(extensions.substr(i + 2, 2));
            if (i + 4 + l <= extensions.length() && ext_type == 0) {
                str data = extensions.substr(i + 4, l);
                int c = 0;
                str list = read_vector16(data, c);
                // An entry is one type byte, a two-byte length and the name, hence the step of
                // name.length() + 3 and the start at 1. The first name with a certificate is
                // taken; if none has one, server_name keeps its earlier value.
                while (list.length() > 2 && list.at(0) == 0) {
                    int nc = 1;
                    str name = read_vector16(list, nc);
                    if (!name.empty() && certificate::exists(certificate::c_domain, name)) {
                        server_name = name;
                        break;
                    }
                    list = list.substr(name.length() + 3);
                }
            }
            i += l + 4;
        }
    }
    // Without a cache, or when the client sends no id, the full handshake follows directly.
    if (session_cache && !session_id.empty()) {
        str suite, master;
        // A session resumes only with a suite the client still offers.
        bool found = resume_session(session_id, suite, master);
        bool offered = false;
        for (int i = 0; found && i + 1 < suites.length(); i += 2) offered = offered || suites.substr(i, 2) == suite;
        if (found && offered) {
            cipher_suite = suite;
            // The stored master secret replaces the key exchange. Fresh randoms from both sides
            // still give the connection its own keys.
            params.master_secret = master;
            resumed = true;
            if (log_enabled(LOG_TLS, 7))
                write_log(LOG_TLS, 7, str::format("%sResuming session %s", log_prefix, hex_encode(session_id, false)),
                          str::null);
            // On resumption the server finishes first: the ServerHello repeats the client's id,
            // then come ChangeCipherSpec, the new keys and Finished, and the client's
            // ChangeCipherSpec is awaited. The server random from the ServerHello must exist
            // before the keys are derived.
            send_server_hello();
            send_change_cipher_spec();
            perform_change_cipher_spec();
            send_finished();
            state = hs_change_cipher_spec;
            return;
        }
        if (log_enabled(LOG_TLS, 7))
            write_log(LOG_TLS, 7, str::format("%sSession %s not found", log_prefix, hex_encode(session_id, false)),
                      str::null);
    }
    // Clearing the id makes send_server_hello choose a new one; sending the client's id back would
    // announce a resumption.
    session_id = str();
    cipher_suite = choose_cipher_suite(suites);
    if (cipher_suite.empty()) {
        if (log_enabled(LOG_TLS, 5))
            write_log(LOG_TLS, 5, str::format("%sNo common cipher suite in client hello", log_prefix), str::null);
        fail(alert_handshake_failure, nullptr);
        return;
    }
    server_certificate = certificate::find(certificate::c_domain, server_name);
    if (server_certificate.chain.empty() || server_certificate.key_n.empty()) {
        fail(alert_handshake_failure, "No certificate with a private key to present");
        return;
    }
    // Loaded now for the ClientKeyExchange, which is encrypted to the certificate sent below.
    private_key.set_private_key(server_certificate.key_d, server_certificate.key_e, server_certificate.key_n,
                                server_certificate.key_p, server_certificate.key_q);
    if (!server_name.empty() && log_enabled(LOG_TLS, 7))
        write_log(LOG_TLS, 7, str::format("%sReceived client hello for domain %s", log_prefix, server_name), str::null);
    send_server_hello();
    send_certificate();
    // The request lists the accepted issuers, so with no names set up none is sent and the
    // client's certificate is not awaited.
    if (request_certificate && !distinguished_names.empty()) {
        send_certificate_request();
        state = hs_client_certificate;
    } else {
        state = hs_client_key_exchange;
    }
    send_hello_done();
}

void tls::send_server_hello() {
    params.server_random = time_and_random();
    // An id is drawn even when the cache is off, where it only marks trace lines; the hello then
    // carries an empty id, which offers no resumption.
    if (session_id.empty()) session_id = random_bytes(32);
    str body = record_version + params.server_random;
    str id = session_cache ? session_id : str();
    body += uint_to_bytes((unsigned)id.length(), 1) + id;
    body += cipher_suite;
    body += str('\0', 1);
    trace("send_server_hello", body);
    send_handshake(2, body);
}

void tls::send_certificate() {
    const certificate& own = server_certificate;
    str list;
    // Each certificate has its own three-byte length, and the whole list gets another one in
    // front. The order of the chain is kept.
    for (const str& der : own.chain) list += uint_to_bytes((unsigned)der.length(), 3) + der;
    str body = uint_to_bytes((unsigned)list.length(), 3) + list;
    trace("send_certificate", body);
    send_handshake(11, body);
}

void tls::send_certificate_request() {
    str names;
    for (const str& entry : distinguished_names) {
        // The stored entries are the inside of a name; tag 0x30 makes each one a DER SEQUENCE,
        // which is then preceded by a two-byte length.
        str w = der_wrap(0x30, entry);
        names += uint_to_bytes((unsigned)w.length(), 2) + w;
    }
    // The first 01 counts the certificate types, the second is the type for RSA signing.
    str body = str("\x01\x01", 2) + uint_to_bytes((unsigned)names.length(), 2) + names;
    trace("send_certificate_request", body);
    send_handshake(13, body);
}

void tls::send_hello_done() {
    trace("send_hello_done", str());
    send_handshake(14, str());
}

// Used by both roles: the list is unpacked here, then a client goes on to check the server's
// certificate, while a server keeps it as a claim still to be proved.
void tls::process_certificate(const str& body) {
    trace("process_certificate", body);
    int cursor = 0;
    str list_bytes = read_vector24(body, cursor);
    std::vector<str> list;
    int c = 0;
    while (c < list_bytes.length()) {
        str der = read_vector24(list_bytes, c);
        if (!der.empty()) list.push_back(der);
    }
    if (params.entity == 1) {
        process_server_certificate(list);
        return;
    }
    state = hs_client_key_exchange;
    // An empty list is a client's way of declining. The handshake goes on without a client name,
    // and as client_certificate_sent stays unset no CertificateVerify is expected.
    if (list.empty()) return;
    pending_client_certificate = certificate(certificate::c_client, list, str());
    client_certificate_name = str();
    // The certificate counts only once its CertificateVerify proves the
    // client holds the key.
    client_certificate_sent = true;
}

void tls::process_certificate_verify(const str& body) {
    trace("process_certificate_verify", body);
    // Set before the checks, so that fail can replace it with hs_failed.
    state = hs_change_cipher_spec;
    const certificate& cert = pending_client_certificate;
    int cursor = 0;
    str signature = read_vector16(body, cursor);
    int k = cert.modulus.length();
    bool good = false;
    // The same minimum of 47 bytes as for signing, which leaves at least eight FF bytes of
    // padding.
    if (!cert.modulus.empty() && !cert.exponent.empty() && k >= 36 + 11 && signature.length() <= k) {
        str hash = certificate_verify_hash();
        // The expected block is built whole and compared, rather than parsing the padding
        // received. It begins at 01, without the leading zero, so for k = 128 it has 1 + 89 + 1 +
        // 36 = 127 bytes.
        str expected = str((char)1, 1) + str('\xff', k - 3 - 36) + str('\0', 1) + hash;
        good = same_bytes(rsa_apply(cert.exponent, cert.modulus, signature), expected);
    }
    if (cert.modulus.empty()) {
        // A chain that did not verify gives no name, proof or not.
        return;
    }
    if (!good) {
        fail(alert_bad_certificate, "Client certificate verify failed");
        return;
    }
    // Only a verified proof gets this far, so a name set here belongs to a client that holds the
    // key.
    client_certificate_name = cert.common_name;
    if (log_enabled(LOG_TLS, 9))
        write_log(LOG_TLS, 9, str::format("Client cert domain %s", cert.common_name), str::null);
}

void tls::process_client_key_exchange(const str& body) {
    trace("process_client_key_exchange", body);
    if (!suite_uses_rsa(cipher_suite)) {
        if (log_enabled(LOG_TLS, 1)) write_log(LOG_TLS, 1, str::format("%sUnknown Cipher", log_prefix), str::null);
        fail(alert_handshake_failure, nullptr);
        return;
    }
    str encrypted;
    // SSL 3.0 sends the encrypted block bare; TLS 1.0 puts a two-byte length before it.
    if (is_ssl3()) {
        encrypted = body;
    } else {
        int cursor = 0;
        encrypted = read_vector16(body, cursor);
    }
    // Whatever the block holds, its last 48 bytes become the pre-master
    // secret: no padding or length check answers differently, so a forged
    // key exchange only ever fails at the Finished check.
    str pre_master = private_key.decrypt(encrypted);
    trace_length("Pre Master Secret", pre_master);
    compute_master_secret(pre_master);
    // A client that sent a certificate owes its proof next; otherwise its ChangeCipherSpec is due.
    state = client_certificate_sent ? hs_certificate_verify : hs_change_cipher_spec;
}

void tls::send_change_cipher_spec() {
    trace("send_change_cipher_spec", str());
    // This record has to leave under the old protection, so write_active is set after it. Callers
    // then set up the keys before they send anything else.
    send_record(20, str((char)1, 1));
    write_active = true;
}

void tls::process_change_cipher_spec(const str& body) {
    trace("process_change_cipher_spec", body);
    if (!accepts_message(msg_change_cipher_spec) || body.length() != 1 || body.at(0) != 1) {
        fail(alert_unexpected_message, "ChangeCipherSpec out of order");
        return;
    }
    // From the next record on, incoming data is decrypted and its MAC checked.
    read_active = true;
    // Reached by a server in a full handshake, which has not switched yet. Where this side
    // switched first, the keys are already in use, and setting them up again would restart the RC4
    // streams and sequence numbers.
    if (!write_active) {
        send_change_cipher_spec();
        perform_change_cipher_spec();
    }
    state = hs_finished;
}

void tls::send_finished() {
    finished_owed = false;
    // The value is computed before send_handshake appends the message, since Finished does not
    // cover itself.
    str body = compute_finished(true);
    trace("send_finished", body);
    send_handshake(20, body);
}

void tls::process_finished(const str& body) {
    trace("process_finished", body);
    if (!same_bytes(body, compute_finished(false))) {
        if (log_enabled(LOG_TLS, 3)) write_log(LOG_TLS, 3, str::format("%sFinished failed", log_prefix), str::null);
        fail(alert_decryption_failed, nullptr);
        return;
    }
    // This is what lets write send application data that was queued during the handshake.
    established = true;
    state = hs_established;
    // Only a handshake whose Finished verified leaves a session to resume.
    if (params.entity == 0 && session_cache && !resumed && !session_id.empty())
        store_session(session_id, cipher_suite, params.master_secret);
}

void tls::process_hello_request(const str& body) { trace("process_hello_request", body); }
