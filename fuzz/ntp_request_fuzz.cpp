// Datagrams of any length and content as NTP requests: the answer is empty
// or 48 bytes, never more than came in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "provisioning/ntp_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str request(data, (int)size);
    uint64_t now = 0;
    for (size_t i = 0; i < 8 && i < size; i++) now = now << 8 | data[i];
    str local = size % 3 == 0 ? str() : str(data, (int)(size < 16 ? size : (size % 2 ? 4 : 16)));
    str reply = ntp_reply(request, now, local);
    if (!reply.empty() && (reply.length() != 48 || (int)size < 48)) abort();
    return 0;
}
