// The two kinds of time value of the exchange.
//
// rtimestamp: monotonic time in signed 64-bit nanoseconds. Timers,
// retransmissions, media pacing and measured intervals use it.
// timestamp: wall-clock time in unsigned 64-bit milliseconds since 1970. It
// dates log records, registrations, calls and call records and is stored in
// table cells as text ("seconds.milliseconds") or as 16 hex digits.
//
// Both are plain integers owned by their holders; no locks. The clock choice
// is made once by rtimestamp::init during single-threaded start-up.
#pragma once

#include <cstdint>

#include "core/str.h"

// Nanoseconds of the chosen clock (monotonic, or real time when the
// monotonic clock could not be probed).
int64_t get_monotonic_time();

class rtimestamp {
public:
    int64_t value;

    rtimestamp() : value(0) {}
    explicit rtimestamp(int64_t ns) : value(ns) {}

    static rtimestamp now() { return rtimestamp(get_monotonic_time()); }
    static rtimestamp from_ms(int ms) { return rtimestamp((int64_t)ms * 1000000); }
    static rtimestamp from_seconds(int s) { return rtimestamp((int64_t)s * 1000000000); }
    static rtimestamp from_ns(int64_t ns) { return rtimestamp(ns); }

    // Rounded half up for positive values, truncated toward zero after
    // adding the half.
    int64_t to_ms() const { return (value + 500000) / 1000000; }
    int64_t to_seconds() const { return (value + 500000000) / 1000000000; }
    // 8 kHz sample periods.
    int to_125us() const { return (int)(value / 125000); }
    int64_t ns() const { return value; }

    int64_t seconds_since(const rtimestamp& o) const { return rtimestamp(value - o.value).to_seconds(); }
    int64_t ms_since(const rtimestamp& o) const { return rtimestamp(value - o.value).to_ms(); }

    rtimestamp& operator+=(const rtimestamp& o) { value += o.value; return *this; }
    rtimestamp& operator-=(const rtimestamp& o) { value -= o.value; return *this; }
    rtimestamp operator+(const rtimestamp& o) const { return rtimestamp(value + o.value); }
    rtimestamp operator-(const rtimestamp& o) const { return rtimestamp(value - o.value); }
    bool operator==(const rtimestamp& o) const { return value == o.value; }
    bool operator!=(const rtimestamp& o) const { return value != o.value; }
    bool operator<(const rtimestamp& o) const { return value < o.value; }
    bool operator>(const rtimestamp& o) const { return value > o.value; }
    bool operator<=(const rtimestamp& o) const { return value <= o.value; }
    bool operator>=(const rtimestamp& o) const { return value >= o.value; }

    // Probes the clock resolution (falls back to the real-time clock) and
    // sets ticks10 and cpu_offset_us. Called once at start-up.
    static void init();

    static rtimestamp ticks10;   // 10 ms, the media pacing step
    static int cpu_offset_us;    // clock resolution in microseconds
};

// Writes the measured clock resolution to the log (general, level 8).
void log_scheduler_precision();

class timestamp {
public:
    uint64_t value;

    timestamp() : value(0) {}
    explicit timestamp(uint64_t ms) : value(ms) {}

    static timestamp now();
    static timestamp from_ms(uint64_t ms) { return timestamp(ms); }
    // Where now() reads the wall clock in milliseconds: the frame installs
    // the network time services' reader at start-up; null restores the
    // default, gettimeofday.
    static void set_wall_clock(void (*read_ms)(uint64_t& ms));

    uint64_t to_seconds() const { return value / 1000; }
    uint64_t ms() const { return value; }
    // The caller passes the later time as this value; an earlier one gives a
    // very large number, never a negative one.
    uint64_t seconds_since(const timestamp& o) const { return (value - o.value) / 1000; }
    // The low 32 bits of the difference.
    unsigned ms_since(const timestamp& o) const { return (unsigned)(value - o.value); }
    // Computed in 64 bits, so any int number of seconds is added exactly.
    void add_seconds(int s) { value += (uint64_t)((int64_t)s * 1000); }

    bool operator<(const timestamp& o) const { return value < o.value; }
    bool operator>(const timestamp& o) const { return value > o.value; }
    bool operator<=(const timestamp& o) const { return value <= o.value; }
    bool operator>=(const timestamp& o) const { return value >= o.value; }
    bool operator==(const timestamp& o) const { return value == o.value; }
    bool operator!=(const timestamp& o) const { return value != o.value; }

    // "seconds.milliseconds" with the milliseconds unpadded: 5007 ms is "5.7".
    str to_text() const;
    // Inverse of to_text: "5.7" and "5.007" are 5007 ms, "17" is 17 s.
    static timestamp from_text(const str& text);
    // The same on bytes in place (for walks over many stored texts).
    static timestamp from_text(std::string_view text);
    // Sixteen lower-case hex digits, least significant byte first.
    str to_hex() const;
    // Inverse of to_hex; anything but exactly eight decoded bytes gives 0.
    static timestamp from_hex(const str& text);
};
