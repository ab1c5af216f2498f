/*
 * Builds the index of trusted issuers from the certificate files on disk.
 * load_trusted_certificates walks the directory listing, certificate_base64 strips each PEM file
 * to its Base64 text, and get_issuer_name walks the decoded DER down to the issuer field, where
 * read_issuer_name picks out the common name. The loops depend on der_next taking one element off
 * the front of its first argument, so they work on strings they may consume.
 */
#include "security/trusted_certificates.h"

#include "core/file.h"
#include "core/text.h"
#include "security/der.h"
#include "security/x509.h"

std::map<str, str> trusted_issuers;

static void read_issuer_name(str name, str& issuer_common_name) {
    int tag;
    str rdn;
    while (!name.empty()) {
        der_next(name, tag, rdn);
        if (tag != 0x31) continue;
        while (!rdn.empty()) {
            int atag;
            str attribute;
            der_next(rdn, atag, attribute);
            if (atag != 0x30) continue;
            // Declared anew for each attribute, so a value never carries over to the next one. It
            // stays empty when the string is not a PrintableString.
            str identifier, value;
            while (!attribute.empty()) {
                int vtag;
                str element;
                der_next(attribute, vtag, element);
                if (vtag == 0x06) identifier = element;
                if (vtag == 0x13) value = element;
            }
            if (identifier == oid_common_name) issuer_common_name = value;
        }
    }
}

void get_issuer_name(const str& der, str& issuer_der, str& issuer_common_name) {
    // A copy, because der_next consumes what it walks.
    str rest = der;
    while (!rest.empty()) {
        int tag;
        str cert;
        der_next(rest, tag, cert);
        if (tag != 0x30) continue;
        while (!cert.empty()) {
            int t;
            str part;
            der_next(cert, t, part);
            if (t != 0x30) continue;
            // With the explicit version field present, elements 0 to 3 are version, serial number,
            // signature algorithm and issuer. The outer algorithm SEQUENCE also gets here, but is
            // too short to reach index 3.
            for (int index = 0; !part.empty(); index++) {
                int et;
                str element;
                der_next(part, et, element);
                if (index == 3 && et == 0x30) {
                    // element is the bare content, so the SEQUENCE header is put back.
                    issuer_der = der_encode(0x30, element);
                    read_issuer_name(element, issuer_common_name);
                }
            }
        }
    }
}

// The Base64 text of every certificate block of a PEM file, joined.
static str certificate_base64(const str& text) {
    str collector;
    bool collecting = false;
    int pos = 0, n = text.length();
    while (pos < n) {
        int end = pos;
        while (end < n && text.at(end) != '\r' && text.at(end) != '\n') end++;
        str line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.left(4) == "----") {
            str words = line.trim('-');
            // Markers of other blocks leave the state alone; END CERTIFICATE turns it off.
            if (words.word(1, ' ').to_upper() == "CERTIFICATE") collecting = words.word(0, ' ').to_upper() == "BEGIN";
            continue;
        }
        if (collecting) collector += line;
    }
    return collector;
}

void load_trusted_certificates() {
    // Start-up reads the trusted certificates before the settings file: the
    // settings of the built-in certificate are registered here so that the
    // file's values for them are claimed, never dropped by an early save.
    certificate::register_settings();
    static const char dir[] = "certs";
    str listing = list_directory(str(dir), false);
    int pos = 0, n = listing.length();
    while (pos < n) {
        int end = pos;
        while (end < n && listing.at(end) != '\r' && listing.at(end) != '\n') end++;
        str line = listing.substr(pos, end - pos);
        pos = end + 1;
        str name = line.word(0, ' ');
        // The length test also drops the empty lines that CR LF pairs produce.
        if (name.length() < 4 || !name.right(4).equals_nocase(".cer")) continue;
        str text = read_file(str::format("%s/%s", dir, name), true);
        if (text.empty()) continue;
        str issuer_der, issuer_common_name;
        get_issuer_name(base64_decode(certificate_base64(text)), issuer_der, issuer_common_name);
        if (!issuer_common_name.empty()) trusted_issuers[issuer_common_name] = issuer_der;
    }
}
