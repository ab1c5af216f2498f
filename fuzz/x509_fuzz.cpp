// Feeds the DER readers and the X.509 record with arbitrary bytes. The
// store holds the built-in CA under "server", so chains that name it reach
// the signature, date and CA checks. The first byte chooses the role; the
// rest is cut into certificates with the DER reader.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/builtin_certificate.h"
#include "security/der.h"
#include "security/trusted_certificates.h"
#include "security/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        certificate::store(certificate::c_server, str(builtin_ca_name), str(builtin_ca_certificate), str());
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 65536) return 0;
    const str roles[] = {certificate::c_server, certificate::c_client, certificate::c_domain, certificate::c_default};
    str input(data + 1, (int)size - 1);

    std::vector<str> chain;
    str rest = input;
    for (int guard = 0; guard < 8 && rest.length() >= 2; guard++) {
        str copy = rest;
        int before = rest.length();
        str body = der_read(0x30, rest);
        if (body.empty() || rest.length() >= before) break;
        chain.push_back(copy.left(before - rest.length()));
    }
    if (chain.empty()) chain.push_back(input);
    certificate c(roles[data[0] % 4], chain, input);
    if (!c.modulus.empty() && c.chain.empty()) __builtin_trap();

    str issuer_der, issuer_cn;
    get_issuer_name(input, issuer_der, issuer_cn);
    der_common_name(input);
    str walk = input;
    for (int guard = 0; guard < 4096 && !walk.empty(); guard++) {
        int tag;
        str content;
        der_next(walk, tag, content);
    }
    return 0;
}
