// Key derivation of the tls endpoint: master secret, key block and the
// key change, the Finished verify data and the TLS 1.0 PRF, each under the
// SSL 3.0 or the TLS 1.0 rules.
#include "security/hmac.h"
#include "security/md5.h"
#include "security/sha1.h"
#include "security/tls.h"

namespace {

// Turns the pre-master secret into the master secret, then into MAC secrets and RC4 keys for both
// directions, and hashes the transcript for Finished and CertificateVerify. compute_master_secret
// needs both randoms in params, and perform_change_cipher_spec needs the master secret and the
// suite, so they run in that order. The hashing methods read handshake_messages as it stands at
// the call, which makes the moment of the call part of the result.
const char* const ssl3_salts[5] = {"A", "BB", "CCC", "DDDD", "EEEEE"};

// SSL 3.0: MD5(secret + SHA-1(salt + secret + seed)) for the first count
// salts, concatenated.
str ssl3_expand(const str& secret, const str& seed, int count) {
    str out;
    for (int i = 0; i < count; i++) out += md5(secret + sha1(str(ssl3_salts[i]) + secret + seed));
    return out;
}

}  // namespace

str tls::prf(const str& secret, const str& label, const str& seed, int length) {
    // Rounded up, so an odd secret shares its middle byte: 47 bytes give two halves of 24, while
    // the usual 48 split evenly.
    int half = (secret.length() + 1) / 2;
    str s1 = secret.left(half);
    str s2 = secret.right(half);
    str label_seed = label + seed;
    // Both streams are cut to the wanted length before they are combined, because the two hashes
    // produce blocks of 16 and 20 bytes.
    return xor_strings(p_md5(s1, label_seed, length).left(length), p_sha1(s2, label_seed, length).left(length));
}

// The result 1 stands for RC4 and 0 for no encryption; the record layer tests for these values.
int tls::suite_cipher(const str& suite) { return suite_uses_rsa(suite) ? 1 : 0; }

// The result 1 stands for MD5 with 16-byte secrets, 2 for SHA-1 with 20-byte secrets and 0 for no
// MAC.
int tls::suite_mac(const str& suite) {
    if (suite == TLS_RSA_WITH_RC4_128_MD5) return 1;
    if (suite == TLS_RSA_WITH_RC4_128_SHA) return 2;
    return 0;
}

bool tls::suite_uses_rsa(const str& suite) {
    return suite == TLS_RSA_WITH_RC4_128_MD5 || suite == TLS_RSA_WITH_RC4_128_SHA;
}

void tls::compute_master_secret(const str& pre_master) {
    // Only the last 48 bytes count, which drops the padding in front of a decrypted block.
    str p = pre_master.length() > 48 ? pre_master.right(48) : pre_master;
    if (is_ssl3())
        params.master_secret = ssl3_expand(p, params.client_random + params.server_random, 3);
    else
        params.master_secret = prf(p, str("master secret"), params.client_random + params.server_random, 48);
    trace("Client Random", params.client_random);
    trace("Server Random", params.server_random);
    trace_length("Master Secret", params.master_secret);
}

// Sets the keys for both directions at once; write_active and read_active decide when each comes
// into use.
void tls::perform_change_cipher_spec() {
    params.bulk_cipher = suite_cipher(cipher_suite);
    params.mac_algorithm = suite_mac(cipher_suite);
    trace("perform_change_cipher_spec", cipher_suite);
    const str& ms = params.master_secret;
    str block;
    if (is_ssl3())
        block = ssl3_expand(ms, params.server_random + params.client_random, 5).left(72);
    else
        block = prf(ms, str("key expansion"), params.server_random + params.client_random, 72);
    trace_length("Key Block", block);
    int m = params.mac_algorithm == 2 ? 20 : params.mac_algorithm == 1 ? 16 : 0;
    params.client_write_mac_secret = block.substr(0, m);
    params.server_write_mac_secret = block.substr(m, m);
    trace_length("Client Write MAC Secret", params.client_write_mac_secret);
    trace_length("Server Write MAC Secret", params.server_write_mac_secret);
    if (params.bulk_cipher == 1) {
        // The keys follow the two MAC secrets: at 40 and 56 with SHA-1, at 32 and 48 with MD5. RC4
        // takes no initial vector, so nothing else is cut from the block.
        str client_key = block.substr(2 * m, 16);
        str server_key = block.substr(2 * m + 16, 16);
        trace_length("Client Write Key", client_key);
        trace_length("Server Write Key", server_key);
        bool client = params.entity == 1;
        // What the client writes the server reads, so the two roles take the keys crosswise.
        rc4_setup(write_rc4, client ? client_key : server_key);
        rc4_setup(read_rc4, client ? server_key : client_key);
    }
    // Numbering restarts at zero with new keys, and the peer does the same; a different start
    // would fail the first MAC.
    write_sequence = str('\0', 8);
    read_sequence = str('\0', 8);
}

str tls::compute_finished(bool own) {
    // True when the value belongs to the server: our own on a server, or the peer's on a client.
    bool server_side = own == (params.entity == 0);
    const str& h = handshake_messages;
    const str& ms = params.master_secret;
    if (is_ssl3()) {
        str sender = server_side ? str("SRVR") : str("CLNT");
        str m = md5(ms + ssl3_pad(0x5c, 48) + md5(h + sender + ms + ssl3_pad(0x36, 48)));
        str s = sha1(ms + ssl3_pad(0x5c, 40) + sha1(h + sender + ms + ssl3_pad(0x36, 40)));
        return m + s;
    }
    str label = server_side ? str("server finished") : str("client finished");
    // TLS 1.0 uses 12 bytes; the SSL 3.0 branch returns 16 + 20 = 36.
    return prf(ms, label, md5(h) + sha1(h), 12);
}

// The hash a CertificateVerify signs: the handshake so far (without the
// CertificateVerify itself), MD5 then SHA-1; under SSL 3.0 keyed with the
// master secret like the Finished hashes, without a sender.
str tls::certificate_verify_hash() {
    const str& h = handshake_messages;
    const str& ms = params.master_secret;
    if (is_ssl3()) {
        str m = md5(ms + ssl3_pad(0x5c, 48) + md5(h + ms + ssl3_pad(0x36, 48)));
        str s = sha1(ms + ssl3_pad(0x5c, 40) + sha1(h + ms + ssl3_pad(0x36, 40)));
        return m + s;
    }
    // Both branches give 36 bytes, the hash size that the signature padding is laid out for.
    return md5(h) + sha1(h);
}
