#include "config/country_code.h"

// Indexed by the two digits after "+" (10 times the first plus the second):
// 0 for "+0", 1 for the codes of zone 1 and 7, 2 for the two-digit codes,
// 3 for the pairs that open three-digit codes (21-26, 29, 35, 37, 38, 42,
// 50, 59, 67-69, 80, 85, 87, 88, 96, 97, 99), 2 for every other pair.
static const unsigned char country_code_lengths[100] = {
    // 0x
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 1x: North American numbering plan
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 2x: 20, 27, 28
    2, 3, 3, 3, 3, 3, 3, 2, 2, 3,
    // 3x: 30-34, 36, 39
    2, 2, 2, 2, 2, 3, 2, 3, 3, 2,
    // 4x: all but 42
    2, 2, 3, 2, 2, 2, 2, 2, 2, 2,
    // 5x: 51-58
    3, 2, 2, 2, 2, 2, 2, 2, 2, 3,
    // 6x: 60-66
    2, 2, 2, 2, 2, 2, 2, 3, 3, 3,
    // 7x: Russia and Kazakhstan
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 8x: 81 to 84, 86, 89
    3, 2, 2, 2, 2, 3, 2, 3, 3, 2,
    // 9x: 90-95, 98
    2, 2, 2, 2, 2, 2, 3, 3, 2, 3,
};

int country_code_length(const str& number) {
    if (number.length() < 3 || number.at(0) != '+') return 0;
    unsigned a = number.at(1), b = number.at(2);
    // Only a digit pair reads the table; anything else has no country code.
    if (a < '0' || a > '9' || b < '0' || b > '9') return 0;
    return country_code_lengths[(a - '0') * 10 + (b - '0')];
}
