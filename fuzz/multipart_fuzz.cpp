// Multipart form bodies: the first byte's length gives the boundary, the
// rest is the body. Decoding ends on any input, every field has a name and
// no value is longer than the body.
#include <cstddef>
#include <cstdint>
#include <map>

#include "web/form_decoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t n = data[0] % 16;
    if (n > size - 1) n = size - 1;
    str boundary(data + 1, (int)n);
    str body(data + 1 + n, (int)(size - 1 - n));
    std::map<str, str> fields;
    if (!decode_multipart_fields(body, boundary, fields) && !fields.empty()) __builtin_trap();
    for (auto& kv : fields)
        if (kv.first.empty() || kv.second.length() > body.length()) __builtin_trap();
    return 0;
}
