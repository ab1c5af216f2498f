// Feeds the PEM reader and the certificate record built from PEM texts
// (chain and key) with arbitrary text: the input is the certificate text
// and, after its first NUL byte, the key text.
#include <cstddef>
#include <cstdint>

#include "security/pem.h"
#include "security/x509.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    str input(data, (int)size);
    int cut = 0;
    while (cut < input.length() && input.at(cut) != 0) cut++;
    str certificate_text = input.left(cut), key_text = input.substr(cut + 1 <= input.length() ? cut + 1 : cut);
    std::vector<str> blocks = pem_decode(certificate_text, str(pem_begin_certificate), str(pem_end_certificate));
    pem_decode(input, str(pem_begin_rsa_key), str(pem_end_rsa_key));
    certificate c;
    c.set_pem(certificate::c_domain, certificate_text, key_text);
    if (c.chain.size() != blocks.size()) __builtin_trap();
    return 0;
}
