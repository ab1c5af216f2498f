// The body of a received dtmf-relay INFO (its Signal lines, each value read
// as a digit code), and the text of a link value cleaned for a header line:
// any bytes, any length.
#include <cstddef>
#include <cstdint>

#include "media/in_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str text(data, int(size));
    for (int code : dtmf_relay_signals(text)) {
        // A digit code is a small number or one of the fixed codes.
        if (code > 999999 || code < -999999) __builtin_trap();
        info_dtmf_signal(code);
    }
    str clean = header_safe_text(text);
    for (int i = 0; i < clean.length(); i++)
        if (clean.at(i) == '\r' || clean.at(i) == '\n' || clean.at(i) == 0) __builtin_trap();
    return 0;
}
