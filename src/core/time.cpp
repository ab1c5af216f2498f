#include "core/time.h"

#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "core/log.h"
#include "core/text.h"

// Written once by rtimestamp::init during single-threaded start-up, read
// without a lock afterwards.
static clockid_t clock_id = CLOCK_MONOTONIC;

rtimestamp rtimestamp::ticks10;
int rtimestamp::cpu_offset_us = 0;

int64_t get_monotonic_time() {
    struct timespec ts = {};
    clock_gettime(clock_id, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void rtimestamp::init() {
    struct timespec res = {};
    if (clock_getres(clock_id, &res) != 0) {
        clock_id = CLOCK_REALTIME;
        res = {};
        clock_getres(clock_id, &res);
    }
    ticks10 = rtimestamp::from_ms(10);
    cpu_offset_us = (int)(res.tv_nsec / 1000);
}

void log_scheduler_precision() {
    if (log_enabled(LOG_GENERAL, 8))
        write_log(LOG_GENERAL, 8, str::format("Scheduler precision is %d us", rtimestamp::cpu_offset_us), str::null);
}

// The wall clock until the frame installs the network time services' own
// reader at start-up: gettimeofday in milliseconds.
static void system_wall_clock_ms(uint64_t& ms) {
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    ms = (uint64_t)((int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}
static std::atomic<void (*)(uint64_t&)> wall_clock_source{system_wall_clock_ms};

void timestamp::set_wall_clock(void (*read_ms)(uint64_t& ms)) {
    wall_clock_source.store(read_ms ? read_ms : system_wall_clock_ms);
}

timestamp timestamp::now() {
    uint64_t ms = 0;
    wall_clock_source.load()(ms);
    return timestamp(ms);
}

str timestamp::to_text() const {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "%llu.%u", (unsigned long long)(value / 1000), (unsigned)(value % 1000));
    return str(buf, n);
}

// Digits as str::to_uint reads them (blanks and tabs, an optional "+", then
// digits), but in 64 bits so that seconds beyond 2106 still read back what
// to_text wrote.
// Where word n of the '.'-separated text starts (as str::word finds it), -1
// when there is none. A word's own end (a dot, CR or LF) is no digit, so
// reading digits from its start reads the word's number.
template <typename Text>
static int dot_word_start(const Text& t, int e, int n) {
    int p = 0;
    while (p < e && t[p] == '.') p++;
    if (p >= e) return -1;
    for (int i = 0; i < n; i++) {
        p++;
        while (p < e && t[p] != '.') p++;
        while (p < e && t[p] == '.') p++;
        if (p >= e) return -1;
    }
    return p;
}

template <typename Text>
static uint64_t uint64_at(const Text& t, int n, int i) {
    if (i < 0) return 0;
    while (i < n && (t[i] == ' ' || t[i] == '\t')) i++;
    if (i < n && t[i] == '+') i++;
    uint64_t v = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; i++) v = v * 10 + (t[i] - '0');
    return v;
}

template <typename Text>
static timestamp parse_time_text(const Text& t, int n) {
    uint64_t seconds = uint64_at(t, n, dot_word_start(t, n, 0));
    uint64_t ms = uint64_at(t, n, dot_word_start(t, n, 1));
    return timestamp(seconds * 1000 + ms);
}

namespace {
// Byte access to a str that does not mark its buffer exposed.
struct str_bytes {
    const str& s;
    char operator[](int i) const { return char(s.at(i)); }
};
}  // namespace

// Read at every call's end for every leg and record (expiry sweeps, record
// pruning): the numbers are read in place, without cutting the text.
timestamp timestamp::from_text(const str& text) { return parse_time_text(str_bytes{text}, text.length()); }

timestamp timestamp::from_text(std::string_view text) { return parse_time_text(text, (int)text.size()); }

str timestamp::to_hex() const {
    byte b[8];
    for (int i = 0; i < 8; i++) b[i] = (byte)(value >> (8 * i));
    return hex_encode(str(b, 8), false);
}

timestamp timestamp::from_hex(const str& text) {
    str b = hex_decode(text);
    if (b.length() != 8) return timestamp(0);
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | b.at(i);
    return timestamp(v);
}
