// Feeds a client-side tls endpoint, after its ClientHello, with arbitrary
// bytes cut into reads at the points the first byte chooses. The store
// trusts the built-in CA as server issuer, so a flight carrying the
// built-in certificate reaches the key exchange and the client's own
// certificate with its CertificateVerify.
#include <cstddef>
#include <cstdint>

#include "security/builtin_certificate.h"
#include "security/tls.h"
#include "security/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        certificate::load_default();
        certificate::store(certificate::c_server, str(builtin_ca_name), str(builtin_ca_certificate), str());
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    int step = 1 + data[0] * 16;
    str input(data + 1, (int)size - 1);
    tls t;
    if (data[0] & 1) t.set_server_name(str("Vako PBX"));
    t.connect();
    t.write(str());
    for (int pos = 0; pos < input.length(); pos += step) {
        t.read(input.substr(pos, step));
        t.write(str((data[0] & 2) ? "x" : ""));
    }
    return 0;
}
