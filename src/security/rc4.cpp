#include "security/rc4.h"

void rc4_setup(rc4_state& state, const str& key) {
    state.i = state.j = 0;
    for (uint32_t k = 0; k < 256; k++) state.s[k] = k;
    uint32_t j = 0;
    int n = key.length();
    for (uint32_t k = 0; k < 256; k++) {
        j = (j + state.s[k] + (n ? key.at(int(k % uint32_t(n))) : 0)) & 255;
        uint32_t t = state.s[k];
        state.s[k] = state.s[j];
        state.s[j] = t;
    }
}

str rc4_crypt(rc4_state& state, const str& data) {
    int n = data.length();
    str out('\0', n);
    if (n == 0) return out;
    const byte* in = reinterpret_cast<const byte*>(data.data());
    byte* o = reinterpret_cast<byte*>(out.writable_data());
    uint32_t i = state.i, j = state.j;
    uint32_t* s = state.s;
    for (int k = 0; k < n; k++) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        uint32_t t = s[i];
        s[i] = s[j];
        s[j] = t;
        o[k] = byte(in[k] ^ s[(s[i] + s[j]) & 255]);
    }
    state.i = i;
    state.j = j;
    return out;
}
