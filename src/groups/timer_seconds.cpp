#include "groups/timer_seconds.h"

namespace {
constexpr int64_t max_ms = int64_t(7) * 24 * 3600 * 1000;
}

int64_t parse_seconds_saturating(const str& text) {
    const char* p = text.data();
    int n = text.length(), i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    bool negative = false;
    if (i < n && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    int64_t v = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; i++) {
        int d = p[i] - '0';
        if (v > (INT64_MAX - d) / 10) return negative ? INT64_MIN : INT64_MAX;
        v = v * 10 + d;
    }
    return negative ? -v : v;
}

int64_t seconds_to_timer_ms(int64_t seconds) {
    if (seconds < 1) return 1000;
    if (seconds > max_ms / 1000) return max_ms;
    return seconds * 1000;
}

str timer_ms_text(int64_t seconds) { return str::format("%d", (long long)seconds_to_timer_ms(seconds)); }
