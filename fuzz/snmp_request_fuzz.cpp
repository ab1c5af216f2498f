// Any bytes as an SNMP datagram from a trusted source: the answer is empty or
// one well-formed SEQUENCE whose length covers exactly the rest, and it never
// grows past what the request's varbinds can ask for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "provisioning/snmp_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str request(data, (int)size);
    str answer = snmp_response(request);
    if (answer.empty()) return 0;
    if (answer.at(0) != 0x30) abort();
    int header = answer.at(1) < 0x80 ? 2 : 2 + (int)(answer.at(1) & 0x7f);
    int length = 0;
    if (answer.at(1) < 0x80) length = (int)answer.at(1);
    else
        for (int i = 2; i < header; i++) length = length * 256 + (int)answer.at(i);
    if (header + length != answer.length()) abort();
    // Each served varbind adds at most 4 value bytes and 2 length bytes to
    // what came in; the fixed parts add fewer than 40.
    if (answer.length() > 4 * (int)size + 40) abort();
    return 0;
}
