/*
 * Cuts DER certificates into their fields and, for the two trusted-issuer roles, decides whether a
 * chain is accepted. The constructors and set_pem fill chain and hand it to parse_chain, which
 * runs parse_one on the elements from the last towards the first and uses the public key of one to
 * check the next. The first issuer key comes from the store, so an anchor must be registered
 * before a chain under it is built. A refusal is not returned: it is logged, and the name and
 * public key fields keep their earlier values. The private key is read separately, whatever the
 * verdict on the chain.
 */
#include "security/x509.h"

#include "core/log.h"
#include "core/time.h"
#include "security/der.h"
#include "security/md5.h"
#include "security/pem.h"
#include "security/rsa.h"
#include "security/sha1.h"
#include "security/vint.h"

const str oid_common_name("\x55\x04\x03", 3);
const str oid_organizational_unit("\x55\x04\x0b", 3);
const str oid_md5_with_rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x04", 9);
const str oid_sha1_with_rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x05", 9);

const str certificate::c_domain("domain");
const str certificate::c_server("server");
const str certificate::c_client("client");
const str certificate::c_default("default");
const str certificate::c_rejected_server("rs");
const str certificate::c_rejected_client("rc");

namespace {

const str oid_basic_constraints("\x55\x1d\x13", 3);

// DigestInfo prefixes (RFC 8017 9.2), with and without the NULL parameters
// that some signers leave out.
const str digest_info_md5("\x30\x20\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00\x04\x10", 18);
const str digest_info_md5_bare("\x30\x1e\x30\x0a\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x04\x10", 16);
// The length is passed explicitly because the bytes contain a zero, where a C string would end.
const str digest_info_sha1("\x30\x21\x30\x09\x06\x05\x2b\x0e\x03\x02\x1a\x05\x00\x04\x14", 15);
const str digest_info_sha1_bare("\x30\x1f\x30\x07\x06\x05\x2b\x0e\x03\x02\x1a\x04\x14", 13);

void tls_log(int level, const str& text) {
    if (log_enabled(LOG_TLS, level)) write_log(LOG_TLS, level, text, str::null);
}

// A name from a certificate as it may stand in a log line: control bytes
// become "?", so a peer cannot forge further lines.
str loggable(const str& name) {
    str out = name;
    for (int i = 0; i < out.length(); i++)
        if (out.at(i) < 0x20 || out.at(i) == 0x7f) out.set_at(i, '?');
    return out;
}

// A value of nothing but zeros comes back empty, which is how signature_matches recognises a zero
// modulus or exponent.
str strip_zeros(const str& s) {
    int i = 0;
    while (i < s.length() && s.at(i) == 0) i++;
    return s.substr(i);
}

// Strict element reader for the fields the checks look at: no zero
// skipping, no logging; false on anything malformed or cut short.
bool take(str& rest, int& tag, str& content) {
    if (rest.length() < 2) return false;
    tag = int(rest.at(0));
    unsigned first = rest.at(1);
    int header = 2;
    uint32_t length = first;
    // Long form: the low seven bits count the length bytes that follow. 82 01 0a gives n = 2,
    // length = 266 and header = 4. A count of 0 (indefinite length) is refused, as is one above 4,
    // which would not fit the 32-bit length.
    if (first & 0x80) {
        int n = int(first & 0x7f);
        if (n == 0 || n > 4 || rest.length() < 2 + n) return false;
        length = 0;
        for (int i = 0; i < n; i++) length = length << 8 | rest.at(2 + i);
        header = 2 + n;
    }
    // Compared unsigned, so a huge length cannot turn negative; header is at most rest.length()
    // here, and after this test the int conversions below are in range. rest only moves on once
    // the element is accepted.
    if (length > uint32_t(rest.length() - header)) return false;
    content = rest.substr(header, int(length));
    rest = rest.substr(header + int(length));
    return true;
}

// Returns -1 for a non-digit, which read_time's range checks then turn into a refusal.
int digits(const str& s, int pos, int n) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = s.at(pos + i);
        if (c < '0' || c > '9') return -1;
        v = v * 10 + int(c - '0');
    }
    return v;
}

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, so the leap day
// falls at its end and month lengths follow one formula. 1970-01-01 becomes y = 1969, era = 4, yoe
// = 369, doy = 306 and doe = 135080; 4 * 146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// UTCTime (YYMMDDHHMM[SS]Z) or GeneralizedTime (YYYYMMDDHHMM[SS]Z) in
// seconds since 1970; false when it is neither.
bool read_time(int tag, const str& t, int64_t& seconds) {
    int year, pos;
    if (tag == 0x17) {
        year = digits(t, 0, 2);
        // Tested before the century is added, because -1 would otherwise pass as the year 1999.
        // Years 00 to 49 then mean 2000 to 2049, and 50 to 99 mean 1950 to 1999.
        if (year < 0) return false;
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (tag == 0x18) {
        year = digits(t, 0, 4);
        pos = 4;
    } else {
        return false;
    }
    int mon = digits(t, pos, 2), day = digits(t, pos + 2, 2), hour = digits(t, pos + 4, 2),
        min = digits(t, pos + 6, 2);
    // Seconds are optional: if no Z follows the minutes, two more digits are read. In
    // 491231235959Z, end moves from 10 to 12, and the length must be exactly 13, so nothing may
    // follow the Z.
    int sec = 0, end = pos + 8;
    if (t.at(end) != 'Z') {
        sec = digits(t, end, 2);
        end += 2;
    }
    if (year < 0 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || min < 0 || min > 59 ||
        sec < 0 || sec > 60 || t.at(end) != 'Z' || t.length() != end + 1)
        return false;
    seconds = days_from_civil(year, unsigned(mon), unsigned(day)) * 86400 + hour * 3600 + min * 60 + sec;
    return true;
}

// Both ends of the period count as valid; a date that cannot be read makes the certificate
// invalid.
bool within_validity(const str& validity) {
    str rest = validity, t1, t2;
    int tag1, tag2;
    int64_t from, until;
    if (!take(rest, tag1, t1) || !take(rest, tag2, t2)) return false;
    if (!read_time(tag1, t1, from) || !read_time(tag2, t2, until)) return false;
    int64_t now = int64_t(timestamp::now().to_seconds());
    return from <= now && now <= until;
}

// basicConstraints with cA true among the extensions ([3] content).
bool is_ca(const str& extensions) {
    str outer = extensions, list;
    int tag;
    if (!take(outer, tag, list) || tag != 0x30) return false;
    while (!list.empty()) {
        str ext;
        if (!take(list, tag, ext) || tag != 0x30) return false;
        str oid, value;
        if (!take(ext, tag, oid) || tag != 0x06) return false;
        if (oid != oid_basic_constraints) continue;
        if (!take(ext, tag, value)) return false;
        // The critical flag is optional, so a BOOLEAN here is stepped over and value is read again
        // as the OCTET STRING that wraps the constraints.
        if (tag == 0x01 && !take(ext, tag, value)) return false;   // critical flag
        if (tag != 0x04) return false;
        str bc, flag;
        if (!take(value, tag, bc) || tag != 0x30) return false;
        if (bc.empty()) return false;   // cA DEFAULT FALSE
        if (!take(bc, tag, flag) || tag != 0x01 || flag.length() != 1) return false;
        return flag.at(0) != 0;
    }
    return false;
}

// The signature is accepted only when the public operation gives back the
// whole PKCS#1 type-1 block: 00 01 FF..FF 00 DigestInfo digest, as long as
// the modulus, with the signature value below the modulus.
bool signature_matches(const str& oid, const str& signed_part, const str& signature, const str& exponent,
                       const str& modulus) {
    str digest;
    const str* infos[2];
    if (oid == oid_sha1_with_rsa) {
        digest = sha1(signed_part);
        infos[0] = &digest_info_sha1;
        infos[1] = &digest_info_sha1_bare;
    } else if (oid == oid_md5_with_rsa) {
        digest = md5(signed_part);
        infos[0] = &digest_info_md5;
        infos[1] = &digest_info_md5_bare;
    } else {
        return false;
    }
    str n = strip_zeros(modulus);
    // The length test also bounds the size of the number compared on the next line.
    if (n.empty() || strip_zeros(exponent).empty() || signature.length() > n.length()) return false;
    // Adding the modulus to a signature leaves the result of the public operation the same, so
    // only the value below the modulus is accepted.
    if (!(vint(signature) < vint(n))) return false;
    str decrypted = rsa_apply(exponent, n, signature);
    for (const str* info : infos) {
        // The block is built without its leading 00, so it is one byte shorter than the modulus.
        // For 256 bytes and SHA-1 with NULL, pad = 256 - 3 - 15 - 20 = 218 and the block with
        // DigestInfo and digest is 255 bytes.
        int pad = n.length() - 3 - info->length() - digest.length();
        // PKCS#1 demands at least eight FF bytes. The loop goes on because the shorter prefix may
        // still fit: a 44-byte modulus leaves 6 with the full SHA-1 prefix but 8 with the bare
        // one.
        if (pad < 8) continue;
        str block('\xff', pad + 2);
        block.set_at(0, 0x01);
        block.set_at(pad + 1, 0x00);
        if (decrypted == block + *info + digest) return true;
    }
    return false;
}

struct parsed_certificate {
    str signed_part, signature_algorithm, signature;
    str issuer, validity, subject, extensions;
    str modulus, exponent;
};

// Relies on the fixed field order of X.509: each der_read moves its second argument past what it
// read, so the calls cannot be reordered.
parsed_certificate parse_one(const str& der) {
    parsed_certificate c;
    str copy = der;
    str body = der_read(0x30, copy);
    // The signature covers the first inner element including its header, while der_read returns
    // only content. The extent is therefore worked out from the header bytes, before body is
    // consumed below: 30 82 02 0a gives 522 + 2 + 2 = 526.
    if (body.length() >= 2) {
        unsigned first = body.at(1);
        int64_t extent;
        if (first & 0x80) {
            int n = int(first & 0x0f);
            uint32_t length = 0;
            for (int i = 0; i < n; i++) length = length << 8 | body.at(2 + i);
            extent = int64_t(length) + n + 2;
        } else {
            extent = int64_t(first) + 2;
        }
        if (extent > body.length()) extent = body.length();
        c.signed_part = body.left(int(extent));
    }
    str tbs = der_read(0x30, body);
    c.signature_algorithm = der_read(0x30, body);
    // A BIT STRING begins with its count of unused bits, 0 for whole bytes; that byte goes
    // together with the leading zeros of the value.
    c.signature = strip_zeros(der_read(0x03, body));
    // The three discarded reads step over version, serial number and the inner copy of the
    // signature algorithm.
    der_read(0xa0, tbs);
    der_read(0x02, tbs);
    der_read(0x30, tbs);
    c.issuer = der_read(0x30, tbs);
    c.validity = der_read(0x30, tbs);
    c.subject = der_read(0x30, tbs);
    str key_info = der_read(0x30, tbs);
    c.extensions = der_read(0xa3, tbs);
    der_read(0x30, key_info);
    // The key BIT STRING wraps a further SEQUENCE holding modulus and exponent.
    str key_bits = der_read(0x03, key_info);
    str rsa_key_seq = der_read(0x30, key_bits);
    c.modulus = strip_zeros(der_read(0x02, rsa_key_seq));
    c.exponent = strip_zeros(der_read(0x02, rsa_key_seq));
    return c;
}

}  // namespace

str der_common_name(const str& name) {
    str rest = name, result;
    while (!rest.empty()) {
        str rdn = der_read(0x31, rest);
        // Also ends the loop when der_read finds no further set.
        if (rdn.empty()) break;
        str attribute = der_read(0x30, rdn);
        str oid = der_read(0x06, attribute);
        if (oid == oid_common_name || oid == oid_organizational_unit) {
            str copy = attribute;
            // Each string type is tried on a fresh copy, since a read may move the copy on.
            str value = der_read(0x14, copy);
            if (value.empty()) {
                copy = attribute;
                value = der_read(0x13, copy);
            }
            // A later match replaces an earlier one: a common name followed by an organizational
            // unit yields the unit.
            result = value;
        }
    }
    return result;
}

certificate::certificate(const str& role, const str& der) {
    chain.push_back(der);
    parse_chain(role);
}

certificate::certificate(const str& role, const std::vector<str>& der_chain, const str& private_key_der)
    : chain(der_chain) {
    parse_chain(role);
    if (!private_key_der.empty()) {
        key_der = private_key_der;
        read_private_key();
    }
}

void certificate::set_pem(const str& role, const str& certificate_pem, const str& key_pem) {
    chain = pem_decode(certificate_pem, str(pem_begin_certificate), str(pem_end_certificate));
    parse_chain(role);
    if (!key_pem.empty()) {
        std::vector<str> keys = pem_decode(key_pem, str(pem_begin_rsa_key), str(pem_end_rsa_key));
        if (!keys.empty()) key_der = keys[0];
        read_private_key();
    }
}

void certificate::parse_chain(const str& role) {
    bool verify = role == c_client || role == c_server;
    str issuer_modulus, issuer_exponent;
    str anchor_subject, anchor_modulus;
    parsed_certificate last;
    // The test comes before the decrement, so i runs from size - 1 down to 0 without the unsigned
    // index wrapping inside the body.
    for (size_t i = chain.size(); i-- > 0;) {
        parsed_certificate c = parse_one(chain[i]);
        if (verify) {
            // No issuer key is known at the start of the walk, so it is taken from the stored
            // anchor. exists is asked first because find returns a record even when there is no
            // entry.
            if (issuer_modulus.empty() || issuer_exponent.empty()) {
                str name = der_common_name(c.issuer);
                if (!exists(role, name)) {
                    tls_log(4, str::format("Certificate for %s not available", loggable(name)));
                    return;
                }
                certificate anchor = find(role, name);
                issuer_modulus = anchor.modulus;
                issuer_exponent = anchor.exponent;
                anchor_subject = anchor.subject_name;
                anchor_modulus = anchor.modulus;
            }
            str algorithm = c.signature_algorithm;
            str oid = der_read(0x06, algorithm);
            // Checked before the validity and the extensions are used, so those are judged only on
            // signed content.
            if (!signature_matches(oid, c.signed_part, c.signature, issuer_exponent, issuer_modulus)) {
                tls_log(4, str("Certificate could not be verified"));
                return;
            }
            if (!within_validity(c.validity)) {
                tls_log(4, str::format("Certificate for %s is outside its validity period",
                                       loggable(der_common_name(c.subject))));
                return;
            }
            // chain[0] signs nothing in the chain and needs no CA flag.
            bool signs_next = i > 0;
            // A copy of the anchor is recognised by subject and modulus together; its right to
            // issue comes from the store, so is_ca is not asked.
            bool is_anchor = c.subject == anchor_subject && c.modulus == anchor_modulus;
            if (signs_next && !is_anchor && !is_ca(c.extensions)) {
                tls_log(4, str::format("Certificate for %s may not issue certificates",
                                       loggable(der_common_name(c.subject))));
                return;
            }
        }
        issuer_modulus = c.modulus;
        issuer_exponent = c.exponent;
        last = c;
    }
    // Reached only after the whole walk. last is then chain[0], or blank for an empty chain, which
    // empties the fields.
    issuer = last.issuer;
    subject_name = last.subject;
    common_name = der_common_name(last.subject);
    modulus = last.modulus;
    exponent = last.exponent;
}

bool certificate::read_private_key() {
    // Reading consumes its input, so a copy keeps key_der whole.
    str copy = key_der;
    str sequence = der_read(0x30, copy);
    str version = der_read(0x02, sequence);
    if (version.length() != 1 || version.at(0) != 0) {
        tls_log(5, str("Cannot read private RSA key"));
        return false;
    }
    // The order is that of PKCS#1. Leading zeros stay, unlike in modulus and exponent.
    key_n = der_read(0x02, sequence);
    key_e = der_read(0x02, sequence);
    key_d = der_read(0x02, sequence);
    key_p = der_read(0x02, sequence);
    key_q = der_read(0x02, sequence);
    return true;
}
