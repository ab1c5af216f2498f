// RC4, the stream cipher of the TLS suites with RC4. One state per
// direction of a connection, owned by that connection's thread.
#pragma once

#include <cstdint>

#include "core/str.h"

struct rc4_state {
    uint32_t i = 0;
    uint32_t j = 0;
    uint32_t s[256] = {};
};

// Key schedule; an empty key acts as a key of zero bytes.
void rc4_setup(rc4_state& state, const str& key);
// The data exclusive-ored with the next key-stream bytes; the state moves on.
str rc4_crypt(rc4_state& state, const str& data);
