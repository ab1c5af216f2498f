// The framing of a web connection's stream: the input is cut into segments
// (each first byte gives the length of the next segment) and fed to one
// connection without socket, as its thread would after each read: HTTP
// detection, request framing with its refusals, the version and close rules
// and the answers. The first byte picks the start protocol (undecided or
// LDAP). Input beyond the connection's limit ends the run, as the
// connection thread would close.
#include <cstddef>
#include <cstdint>

#include "web/http_framing.h"
#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    http_request r((data[0] & 1) ? 3 : 0, false);
    size_t i = 1;
    while (i < size) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        if (n == 0) continue;
        r.on_input(str(data + i, (int)n));
        i += n;
        if (r.input.length() > (int)r.input_limit || r.close_after_send) break;
        r.detached_output = str();
    }
    // The pure framing on the whole input as one buffer.
    str all(data, (int)size);
    http_frame f = frame_http_request(all);
    if (f.consumed < 0 || f.consumed > (int)size) __builtin_trap();
    if (f.result == http_complete && f.message.empty()) __builtin_trap();
    str version;
    read_request_version(all, version);
    return 0;
}
