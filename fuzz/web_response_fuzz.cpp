// Any bytes as a server's response to the HTTP client, cut into segments at
// the offsets the first byte chooses, as the client thread reads them: the
// cut stays within the bytes received, a body never exceeds the limit, and
// the buffer only shrinks by what a whole response used.
#include <cstddef>
#include <cstdint>
#include <string>

#include "provisioning/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t step = (size_t)data[0] % 64 + 1;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string buffer, header, body;
    bool malformed = false;
    size_t received = 0;
    for (size_t at = 0; at < input.size(); at += step) {
        std::string piece = input.substr(at, step);
        buffer += piece;
        received += piece.size();
        // Interim answers are skipped the way the client does.
        for (int rounds = 0; rounds < 100000; rounds++) {
            size_t before = buffer.size();
            bool whole = parse_web_response(buffer, false, header, body, malformed);
            if (body.size() > web_response_limit || buffer.size() > before) __builtin_trap();
            if (!whole || malformed) break;
            int status = web_response_status(header);
            if (status < 100 || status > 199) break;
            if (buffer.size() == before) __builtin_trap();   // a skip that uses nothing would never end
        }
        if (malformed) return 0;
    }
    parse_web_response(buffer, true, header, body, malformed);
    if (body.size() > received || header.size() > received) __builtin_trap();
    web_header_value(header, "Content-Type", "c");
    return 0;
}
