// Small pieces of the in-dialog requests that their tests and the link use
// directly (in_dialog.cpp, in_dialog_send.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "core/str.h"

// The seconds of a media time-out setting (timeout_hold, timeout_connected);
// values below 10 count as 10.
uint32_t media_timeout_setting(int setting);

// The digit code of a dtmf-relay Signal value (already trimmed): an integer
// as it is (more than six digits: 16), "*" 10, "#" 11, "A" to "D" 12 to 15,
// anything else 16.
int dtmf_relay_signal_code(const str& value);
// The codes of every line whose key is exactly "Signal", in body order.
std::vector<int> dtmf_relay_signals(const str& body);

// The signal character of an INFO digit: '0'..'9' for the codes 0 to 9 and
// the characters '0' to '9', '*' 10, '#' 11, 'A'..'D' 12 to 15, else 'F'.
char info_dtmf_signal(int code);

// The text without CR, LF and NUL: values from the link that go into SIP
// headers or header-like body lines.
str header_safe_text(const str& text);
