// Feeds a server-side tls endpoint with arbitrary bytes, cut into reads at
// the points the first byte chooses, with the session cache and the
// certificate request on. The store holds the built-in certificate and
// the built-in CA as client issuer, so a fuzzed flight after a ClientHello
// reaches the key exchange, the certificate checks and the Finished.
#include <cstddef>
#include <cstdint>

#include "security/builtin_certificate.h"
#include "security/tls.h"
#include "security/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        certificate::load_default();
        certificate::store(certificate::c_client, str(builtin_ca_name), str(builtin_ca_certificate), str());
        tls::distinguished_names.push_back(str("fuzz"));
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    int step = 1 + data[0] * 16;
    str input(data + 1, (int)size - 1);
    tls t;
    t.set_session_cache((data[0] & 1) != 0);
    t.set_request_certificate(true);
    for (int pos = 0; pos < input.length(); pos += step) {
        t.read(input.substr(pos, step));
        t.write(str((data[0] & 2) ? "x" : ""));
    }
    return 0;
}
