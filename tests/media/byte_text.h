// Byte strings for the packet layout tests: built from a list of byte
// values, and shown as spaced hexadecimal pairs in failure messages.
#pragma once

#include <initializer_list>
#include <string>

#include "core/str.h"

namespace byte_text {

inline str bytes(std::initializer_list<int> list) {
    str s;
    for (int b : list) s += (char)b;
    return s;
}

inline std::string hex(const str& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < s.length(); i++) {
        if (i) out += ' ';
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

}  // namespace byte_text
