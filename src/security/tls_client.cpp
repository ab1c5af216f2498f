// The client side of the tls handshake: the ClientHello with the
// server_name extension, the checks of the server's answer and certificate,
// and the client's flight (certificate with its proof when asked, RSA key
// exchange, ChangeCipherSpec, Finished).
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/time.h"
#include "security/tls.h"

namespace {

// PKCS#1 v1.5 type-1 signature of a 36-byte hash with a private key;
// k bytes long.
str rsa_sign(const certificate& own, const str& hash) {
    // The private-key operation named decrypt does the signing: it is run on the padded block
    // built below, and the peer undoes it with the public key.
    rsa_key key;
    key.set_private_key(own.key_d, own.key_e, own.key_n, own.key_p, own.key_q);
    // Leading zero bytes are stripped so that k is the true size of the modulus, which is also the
    // size of the block and of the signature.
    str n = own.key_n;
    while (!n.empty() && n.at(0) == 0) n = n.substr(1);
    int k = n.length();
    // The padding needs 11 bytes besides the hash: 00 01, at least eight FF and a closing 00. A
    // 36-byte hash therefore needs a modulus of 47 bytes or more; a smaller one gives an empty
    // result.
    if (k < hash.length() + 11) return str();
    // For k = 128 and a 36-byte hash this is 00 01, then 89 bytes of FF, 00 and the hash, 128
    // bytes in all.
    str block = str("\x00\x01", 2) + str('\xff', k - 3 - hash.length()) + str('\0', 1) + hash;
    str signature = key.decrypt(block);
    // A result with leading zeros may come back shorter than k; it is padded on the left so the
    // signature keeps its fixed width.
    if (signature.length() < k) signature = str('\0', k - signature.length()) + signature;
    return signature;
}

}  // namespace

// Compares without regard to case. A pattern such as *.example.org accepts example.org itself and
// names ending in .example.org at any depth, so a.b.example.org matches too.
bool match_certificate_name(const str& pattern, const str& name) {
    if (pattern.equals_nocase(name)) return true;
    if (pattern.length() >= 2 && pattern.at(0) == '*' && pattern.at(1) == '.') {
        if (pattern.substr(2).equals_nocase(name)) return true;
        // The dot stays in the compared suffix, so that badexample.org does not match
        // *.example.org.
        str dot_domain = pattern.substr(1);
        if (name.length() >= dot_domain.length() && name.right(dot_domain.length()).equals_nocase(dot_domain))
            return true;
    }
    return false;
}

// Draws bytes one at a time and drops 0 and 255 until n are collected. A zero inside the padding
// of a type-2 block would be taken as its end and shift the secret behind it.
str random_nonzero_bytes(int n) {
    str out;
    while (out.length() < n) {
        byte b = (byte)(random_number() & 0xff);
        if (b != 0 && b != 255) out += (char)b;
    }
    return out;
}

// Only queues the ClientHello; the caller collects the bytes through write. The entity must be set
// first, since it decides which keys and Finished label belong to this side.
void tls::connect() {
    params.entity = 1;
    send_client_hello();
    state = hs_server_hello;
}

void tls::send_client_hello() {
    // This one value is the version offered in the hello, the version in the record headers and
    // the first two bytes of the pre-master secret.
    record_version = str((byte)3, (byte)1);
    // Four bytes of time in seconds and 28 random bytes make the 32 bytes that both key
    // derivations take in.
    params.client_random = uint_to_bytes((unsigned)(timestamp::now().value / 1000), 4) + random_bytes(28);
    str body = record_version + params.client_random;
    body += uint_to_bytes((unsigned)session_id.length(), 1) + session_id;
    // A length of 4 bytes, then the two RC4 suites 00 04 (MD5) and 00 05 (SHA-1). suite_uses_rsa
    // must accept the same set, as the server's choice is checked against it.
    body += str("\x00\x04\x00\x04\x00\x05", 6);
    body += str("\x01\x00", 2);
    if (!server_name.empty()) {
        int n = server_name.length();
        // Three nested lengths: for an 11-byte name the extension data is 16 bytes, the name list
        // 14 and the name 11. The zero byte between them is the host name type.
        str extension = str("\x00\x00", 2) + uint_to_bytes((unsigned)(n + 5), 2) + uint_to_bytes((unsigned)(n + 3), 2) +
                        str('\0', 1) + uint_to_bytes((unsigned)n, 2) + server_name;
        body += uint_to_bytes((unsigned)extension.length(), 2) + extension;
    }
    trace("send_client_hello", body);
    send_handshake(1, body);
}

void tls::process_server_hello(const str& body) {
    trace("process_server_hello", body);
    int cursor = 0;
    str version = read_bytes(body, cursor, 2);
    // A version below 3.1, such as SSL 3.0, is refused, as is a body too short to hold one.
    if (version.length() != 2 || bytes_to_uint(version) < 0x0301) {
        fail(alert_protocol_version, nullptr);
        return;
    }
    str random = read_bytes(body, cursor, 32);
    str id = read_vector8(body, cursor);
    str suite = read_bytes(body, cursor, 2);
    str compression = read_bytes(body, cursor, 1);
    if (random.length() != 32 || id.length() > 32 || compression.length() != 1) {
        fail(alert_decode_error, "Malformed server hello");
        return;
    }
    // The server must pick what was offered: anything else would leave
    // the connection without protection.
    if (!suite_uses_rsa(suite) || compression.at(0) != 0) {
        fail(alert_illegal_parameter, "Server chose a suite or compression that was not offered");
        return;
    }
    // Fields are stored only after the checks passed. The server random is needed before the key
    // exchange, because the master secret is derived from it.
    params.server_random = random;
    session_id = id;
    cipher_suite = suite;
    state = hs_server_certificate;
}

void tls::process_server_certificate(const std::vector<str>& list) {
    if (list.empty()) {
        fail(alert_unknown_ca, nullptr);
        return;
    }
    certificate cert(certificate::c_server, list, str());
    // Kept before the name check, so the name is still available after a refusal.
    server_certificate_name = cert.common_name;
    if (check_name && !server_name.empty() && !match_certificate_name(cert.common_name, server_name)) {
        fail(alert_certificate_unknown, nullptr);
        return;
    }
    // A modulus below 512 bits leaves no room for the key exchange block.
    str modulus = cert.modulus;
    while (!modulus.empty() && modulus.at(0) == 0) modulus = modulus.substr(1);
    // 64 bytes are 512 bits: the block then holds 48 bytes of secret, 3 fixed bytes and 13 of
    // padding. The exponent may take up to 4 bytes; the common 65537 takes 3.
    if (modulus.length() < 64 || cert.exponent.empty() || cert.exponent.length() > 4) {
        rejected_certificate = list.back();
        fail(alert_unsupported_certificate, nullptr);
        return;
    }
    server_certificate = cert;
    state = hs_server_hello_done;
}

// With RSA key exchange the key comes from the certificate, so the content is only traced; the
// dispatcher still adds the message to the transcript.
void tls::process_server_key_exchange(const str& body) { trace("process_server_key_exchange", body); }

// Just notes the request. The answer has to wait for ServerHelloDone, when the client sends its
// whole flight.
void tls::certificate_request(const str& body) {
    trace("certificate_request", body);
    certificate_requested = true;
}

// Sends the client's flight in the order the protocol fixes: certificate, key exchange, proof,
// ChangeCipherSpec, Finished. The keys must be set up between the last two, because Finished is
// the first protected message.
void tls::process_server_hello_done(const str& body) {
    trace("process_server_hello_done", body);
    if (server_certificate.exponent.empty() || server_certificate.modulus.empty()) {
        fail(alert_unknown_ca, nullptr);
        return;
    }
    certificate own;
    bool prove = false;
    if (certificate_requested) {
        // A server that asks gets our certificate with its proof, or an
        // empty list when we hold no key to prove it with.
        own = certificate::find(certificate::c_domain, server_name);
        prove = !own.chain.empty() && !own.key_n.empty() && !own.key_d.empty();
        str list;
        if (prove)
            for (const str& der : own.chain) list += uint_to_bytes((unsigned)der.length(), 3) + der;
        // Without a usable key the list is empty and the body is just the three bytes 00 00 00,
        // which tells the server that no certificate follows.
        str cert_body = uint_to_bytes((unsigned)list.length(), 3) + list;
        trace("send_certificate", cert_body);
        send_handshake(11, cert_body);
        certificate_requested = false;
    }
    send_client_key_exchange();
    if (prove) send_certificate_verify(own);
    send_change_cipher_spec();
    perform_change_cipher_spec();
    send_finished();
    state = hs_change_cipher_spec;
}

void tls::send_certificate_verify(const certificate& own) {
    // The hash is taken before send_handshake appends this message, so it covers everything up to
    // the ClientKeyExchange. Under SSL 3.0 it also needs the master secret, which that step has
    // computed.
    str signature = rsa_sign(own, certificate_verify_hash());
    str body = uint_to_bytes((unsigned)signature.length(), 2) + signature;
    trace("send_certificate_verify", body);
    send_handshake(15, body);
}

void tls::send_client_key_exchange() {
    if (!suite_uses_rsa(cipher_suite)) return;
    str n = server_certificate.modulus;
    while (!n.empty() && n.at(0) == 0) n = n.substr(1);
    str e = server_certificate.exponent;
    trace("rsa_n", n);
    trace("rsa_e", e);
    int k = n.length();
    str pre_master = record_version + random_bytes(46);
    trace_length("Pre Master Secret", pre_master);
    // The padding fills what 2 + 1 + 48 fixed bytes leave: 77 bytes for k = 128. The size check on
    // the server's certificate keeps k - 51 at 13 or more.
    str block = str("\x00\x02", 2) + random_nonzero_bytes(k - 51) + str('\0', 1) + pre_master;
    trace_length("Block Padded", block);
    rsa_key key;
    key.set_exponent_modulus(e, n);
    str encrypted = key.encrypt(block);
    // The encrypted number is brought to exactly k bytes, by cutting extra bytes at the front or
    // by adding leading zeros.
    if (encrypted.length() > k) encrypted = encrypted.right(k);
    if (encrypted.length() < k) encrypted = str('\0', k - encrypted.length()) + encrypted;
    trace("Encrypted Pre Master", encrypted);
    compute_master_secret(pre_master);
    // SSL 3.0 sends the block without a length (only reached when a test
    // drives the client under SSL 3.0 rules; it offers TLS 1.0).
    str body = is_ssl3() ? encrypted : uint_to_bytes((unsigned)encrypted.length(), 2) + encrypted;
    trace("send_client_key_exchange", body);
    send_handshake(16, body);
}
