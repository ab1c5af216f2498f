/*
 * Converts between duration texts and seconds, working in 64 bits until the result is split for
 * display.
 */
#include "core/durations.h"

int64_t parse_duration(const str& text) {
    str t = text.trim(str(" \t\r\n"));
    if (t.empty()) return 0;
    int64_t unit = 0;
    switch (t.at(t.length() - 1)) {
    case 's': unit = 1; break;
    case 'm': unit = 60; break;
    case 'h': unit = 3600; break;
    case 'd': unit = 86400; break;
    case 'w': unit = 604800; break;
    // Only lower-case suffixes are units; any other ending leaves the whole text to to_int.
    default: return t.to_int();
    }
    // 64 bits: a large count of weeks stays exact instead of wrapping.
    return (int64_t)t.substr(0, t.length() - 1).trim(str(" \t\r\n")).to_int() * unit;
}

str format_duration(const str& seconds) {
    if (seconds.empty()) return str();
    int64_t n = seconds.to_int();
    if (n < 0) n = 0;
    // Hours are not wrapped at a day: 90000 seconds give "25:00:00".
    int h = (int)(n / 3600), m = (int)(n / 60 % 60), s = (int)(n % 60);
    if (h > 0) return str::format("%d:%02d:%02d", h, m, s);
    return str::format("%02d:%02d", m, s);
}
