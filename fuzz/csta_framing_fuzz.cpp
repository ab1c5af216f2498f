// The CSTA framing of a web connection: segments (each first byte gives the
// length of the next) fed to one connection without socket that starts
// undecided, so both the framed and the bare XML forms are reached, with
// every request handler behind. A run ends where the connection thread
// would close.
#include <cstddef>
#include <cstdint>

#include "web/http_framing.h"
#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    http_request r(0, false);
    size_t i = 0;
    while (i < size) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        if (n == 0) continue;
        r.on_input(str(data + i, (int)n));
        i += n;
        if (r.input.length() > (int)r.input_limit || r.close_after_send) break;
        r.detached_output = str();
    }
    int length = 0;
    frame_csta_message(str(data, (int)size), 0x100000, length);
    if (length < 0 || length > (int)size) __builtin_trap();
    return 0;
}
