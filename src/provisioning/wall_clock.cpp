#include "provisioning/wall_clock.h"

#include <sys/time.h>

#include <ctime>

void read_wall_clock_ms(uint64_t& ms) {
    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    ms = (uint64_t)((int64_t)tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

uint64_t now_seconds() {
    time_t t = time(nullptr);
    return t < 0 ? 0 : (uint64_t)t;
}

int millis_within_second(uint64_t ms) { return (int)(ms % 1000); }
