// The record layer of the tls endpoint: framing, fragmentation, the record
// MAC of SSL 3.0 and TLS 1.0, RC4, sequence numbers, alerts and the trace.
#include "core/log.h"
#include "core/text.h"
#include "security/hmac.h"
#include "security/md5.h"
#include "security/sha1.h"
#include "security/tls.h"

namespace {

// Bytes from the peer enter through read, which cuts them into records, removes the protection and
// passes each to the handler for its type. Everything to be sent goes through send_record into
// out_bytes, which the caller collects with write, so replies and alerts produced during a read
// wait there for the next write. Each direction has its own sequence number, RC4 state and active
// flag, and all of them depend on records being handled once and in order. After fail, input is
// dropped, but the queued alert can still be collected.
const int max_fragment = 16384;

}  // namespace

// Returns shared constant strings, built once. A value other than 0x36 selects the 0x5c pads, and
// a length other than 48 selects the 40-byte ones; MD5 uses 48 and SHA-1 uses 40.
const str& ssl3_pad(byte value, int n) {
    static const str pad1_48('\x36', 48), pad1_40('\x36', 40), pad2_48('\x5c', 48), pad2_40('\x5c', 40);
    if (value == 0x36) return n == 48 ? pad1_48 : pad1_40;
    return n == 48 ? pad2_48 : pad2_40;
}

// The length is given because the code starts with a zero byte, which would end a plain C string.
const str tls::TLS_RSA_WITH_RC4_128_MD5("\x00\x04", 2);
const str tls::TLS_RSA_WITH_RC4_128_SHA("\x00\x05", 2);

tls::tls() : write_sequence(str('\0', 8)), read_sequence(str('\0', 8)) {}

void tls::set_log_prefix(const str& label) { log_prefix = str::format("%s: ", label); }

// Also true while no version is set, so the answer means something only after record_version has
// been filled in.
bool tls::is_ssl3() const {
    return record_version.length() < 2 || record_version.at(0) <= 2 || record_version.at(1) == 0;
}

// Adds one to a big-endian counter, carrying from the last byte: 00 FF at the end becomes 01 00.
// The loop stops at the first byte that does not wrap to zero.
str tls::increment_sequence(const str& s) {
    str out = s;
    for (int i = out.length() - 1; i >= 0; i--) {
        byte b = (byte)(out.at(i) + 1);
        out.set_at(i, b);
        if (b != 0) break;
    }
    return out;
}

str tls::compute_mac(bool sending, int type, const str& version, const str& sequence, const str& data) {
    // The secret belongs to the side that sent the record, so sending on a client and receiving on
    // a server both pick the client's.
    bool client_sent = sending == (params.entity == 1);
    const str& secret = client_sent ? params.client_write_mac_secret : params.server_write_mac_secret;
    // The length covered by the MAC is that of the data alone, not the larger one in the record
    // header.
    str length = uint_to_bytes((unsigned)data.length(), 2);
    if (is_ssl3()) {
        bool use_md5 = params.mac_algorithm == 1;
        int p = use_md5 ? 48 : 40;
        // SSL 3.0 uses its own nested hash instead of HMAC and leaves the version out of the text.
        str inner_text = secret + ssl3_pad(0x36, p) + sequence + str((char)type, 1) + length + data;
        str inner = use_md5 ? md5(inner_text) : sha1(inner_text);
        str outer_text = secret + ssl3_pad(0x5c, p) + inner;
        return use_md5 ? md5(outer_text) : sha1(outer_text);
    }
    str text = sequence + str((char)type, 1) + version + length + data;
    return params.mac_algorithm == 1 ? hmac_md5(secret, text) : hmac_sha1(secret, text);
}

void tls::send_record(int type, const str& data) {
    // Data longer than one fragment becomes several records: 40000 bytes go out as 16384, 16384
    // and 7232. Empty data produces no record.
    for (int pos = 0; pos < data.length(); pos += max_fragment) {
        str fragment = data.substr(pos, max_fragment);
        if (write_active) {
            // The MAC takes the number before the increment, so the first protected record counts
            // as 0.
            str s = write_sequence;
            write_sequence = increment_sequence(s);
            // The MAC is added first and encrypted together with the data; process_record undoes
            // the two steps in reverse order.
            if (params.mac_algorithm != 0) fragment += compute_mac(true, type, record_version, s, fragment);
            if (params.bulk_cipher == 1) fragment = rc4_crypt(write_rc4, fragment);
        }
        out_bytes += str((char)type, 1);
        out_bytes += record_version;
        // Measured after protection, so a full fragment with a SHA-1 MAC is announced as 16404
        // bytes.
        out_bytes += uint_to_bytes((unsigned)fragment.length(), 2);
        out_bytes += fragment;
    }
}

// Takes plaintext to send and returns all bytes waiting for the peer. Called with an empty string
// it just collects handshake output. Plaintext given before the handshake is complete is held in
// out_plain and sent by a later call.
str tls::write(const str& plaintext) {
    if (state == hs_failed) {
        // Plaintext is discarded after a failure, but out_bytes is still returned below, so the
        // fatal alert reaches the peer.
        out_plain = str();
    } else {
        out_plain += plaintext;
        if (established && params.bulk_cipher != 0 && !out_plain.empty()) {
            send_record(23, out_plain);
            out_plain = str();
        }
    }
    str out = out_bytes;
    out_bytes = str();
    return out;
}

str tls::read(const str& bytes) {
    // After a fatal alert nothing the peer sends is looked at again.
    if (state == hs_failed) {
        in_bytes = str();
        return str();
    }
    // Input may arrive in pieces of any size; an incomplete record stays in in_bytes until a later
    // call completes it.
    in_bytes += bytes;
    while (in_bytes.length() > 4 && state != hs_failed) {
        // The 5-byte header holds the type, two version bytes and the length at offset 3.
        int n = (int)bytes_to_uint(in_bytes.substr(3, 2));
        if (in_bytes.length() < n + 5) break;
        int type = (int)in_bytes.at(0);
        str version = in_bytes.substr(1, 2);
        str fragment = in_bytes.substr(5, n);
        in_bytes = in_bytes.substr(n + 5);
        process_record(type, version, fragment);
    }
    if (state == hs_failed) in_bytes = str();
    // Data from records that were accepted before a failure in the same call is still returned.
    str out = in_plain;
    in_plain = str();
    return out;
}

void tls::process_record(int type, const str& version, const str& fragment) {
    str f = fragment;
    if (read_active) {
        // Decrypting moves the RC4 stream on, so each record passes here once and in the order of
        // arrival.
        if (params.bulk_cipher == 1) f = rc4_crypt(read_rc4, f);
        if (params.mac_algorithm != 0) {
            str s = read_sequence;
            read_sequence = increment_sequence(s);
            int m = params.mac_algorithm == 1 ? 16 : 20;
            bool good = false;
            // A record too short to hold a MAC is treated like one with a wrong MAC and gets the
            // same alert.
            if (f.length() >= m) {
                str data = f.left(f.length() - m);
                str expected = compute_mac(false, type, version, s, data);
                str received = f.right(m);
                // Compared in constant time.
                byte diff = 0;
                for (int i = 0; i < m; i++) diff |= (byte)(expected.at(i) ^ received.at(i));
                good = diff == 0;
                f = data;
            }
            if (!good) {
                if (log_enabled(LOG_TLS, 3)) write_log(LOG_TLS, 3, str::format("%sBad Record Mac", log_prefix), str::null);
                fail(alert_bad_record_mac, nullptr);
                return;
            }
        }
    }
    switch (type) {
    case 20:
        process_change_cipher_spec(f);
        break;
    case 21:
        process_alert(f);
        break;
    case 22:
        process_handshake(f);
        break;
    case 23:
        // Application data is taken only once the peer's Finished verified:
        // before that it could be anything a man in the middle injected.
        if (state != hs_established) {
            fail(alert_unexpected_message, "Application data before the handshake completed");
            return;
        }
        in_plain += f;
        break;
    // An unknown type is logged and skipped. Under active protection it has passed the MAC check
    // and used up a sequence number like any other record.
    default:
        if (log_enabled(LOG_TLS, 5))
            write_log(LOG_TLS, 5, str::format("%sReceived unknown type %d on record layer", log_prefix, type),
                      str::null);
        break;
    }
}

void tls::process_alert(const str& fragment) {
    // The first byte is the level, the second the description, which is what is kept. A fragment
    // of fewer than two bytes changes nothing.
    if (fragment.length() >= 2) received_alert = (int)fragment.at(1);
    if (fragment.length() >= 2 && log_enabled(LOG_TLS, 5))
        write_log(LOG_TLS, 5,
                  str::format("%sAlert(%d, %d)", log_prefix, (int)fragment.at(0), (int)fragment.at(1)), str::null);
}

void tls::send_alert(int description, int level) {
    // An alert can be due before a version is agreed, and the record header needs two version
    // bytes, so TLS 1.0 is assumed.
    if (record_version.empty()) record_version = str((byte)3, (byte)1);
    str body((byte)level, (byte)description);
    trace("send_alert", body);
    // Goes through the normal path, so the alert is protected once write_active is set.
    send_record(21, body);
    alerted = true;
    sent_alert = description;
}

str tls::alert_name(int description) {
    static const struct {
        int code;
        const char* name;
    } names[] = {{0, "close_notify"},          {10, "unexpected_message"},     {20, "bad_record_mac"},
                 {21, "decryption_failed"},    {22, "record_overflow"},        {30, "decompression_failure"},
                 {40, "handshake_failure"},    {41, "no_certificate"},         {42, "bad_certificate"},
                 {43, "unsupported_certificate"}, {44, "certificate_revoked"}, {45, "certificate_expired"},
                 {46, "certificate_unknown"},  {47, "illegal_parameter"},      {48, "unknown_ca"},
                 {49, "access_denied"},        {50, "decode_error"},           {51, "decrypt_error"},
                 {60, "export_restriction"},   {70, "protocol_version"},       {71, "insufficient_security"},
                 {80, "internal_error"},       {86, "inappropriate_fallback"}, {90, "user_canceled"},
                 {100, "no_renegotiation"},    {109, "missing_extension"},     {110, "unsupported_extension"},
                 {112, "unrecognized_name"},   {116, "certificate_required"},  {120, "no_application_protocol"}};
    for (const auto& n : names)
        if (n.code == description) return str(n.name);
    // A code missing from the table is shown by number, such as "alert 99".
    return str::format("alert %d", description);
}

// Queues a fatal alert and ends the connection by setting hs_failed. It returns normally, so
// callers must leave at once without touching state. A null reason leaves an earlier
// failure_reason in place.
void tls::fail(int description, const char* reason) {
    if (reason != nullptr) failure_reason = str(reason);
    if (reason != nullptr && log_enabled(LOG_TLS, 5))
        write_log(LOG_TLS, 5, str::format("%s%s", log_prefix, reason), str::null);
    send_alert(description, alert_fatal);
    state = hs_failed;
}

void tls::trace(const char* label, const str& data) {
    // Tested before the hex encoding, which would otherwise be done for each message even with
    // tracing off.
    if (!log_enabled(LOG_TLS, 9)) return;
    str hex = hex_encode(data, false);
    // Once a session id exists, its first 4 bytes, 8 hex digits, mark the line so that connections
    // can be told apart in a shared log.
    if (session_id.empty())
        write_log(LOG_TLS, 9, str::format("%s%s(%s)", log_prefix, label, hex), str::null);
    else
        write_log(LOG_TLS, 9,
                  str::format("%s[%s] %s(%s)", log_prefix, hex_encode(session_id.left(4), false), label, hex),
                  str::null);
}

// Secrets are traced by their length only: a log file must never let a
// reader decrypt a recorded connection.
void tls::trace_length(const char* label, const str& data) {
    // Uses the same level and line format as trace, so the lengths appear in sequence with the
    // traced messages.
    if (!log_enabled(LOG_TLS, 9)) return;
    if (session_id.empty())
        write_log(LOG_TLS, 9, str::format("%s%s(%d bytes)", log_prefix, label, data.length()), str::null);
    else
        write_log(LOG_TLS, 9,
                  str::format("%s[%s] %s(%d bytes)", log_prefix, hex_encode(session_id.left(4), false), label,
                              data.length()),
                  str::null);
}
