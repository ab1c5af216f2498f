// Typed dates and times of scheduled conferences and the calendar text:
// the input is split at its first byte 0x0A into a date and a time, read
// in two zones; the whole input also goes through the calendar escaping.
#include <cstddef>
#include <cstdint>

#include "groups/conference_invitations.h"
#include "groups/conference_schedules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    int cut = input.find("\n");
    str date = cut < 0 ? input : input.left(cut);
    str time = cut < 0 ? str() : input.substr(cut + 1);
    uint32_t a = parse_local_date_time(str("GMT"), date, time);
    uint32_t b = parse_local_date_time(str("no such zone"), time, date);
    if (a == 0xFFFFFFFFu && b == 0xFFFFFFFFu) return 1;
    str text = icalendar_text(input);
    if (text.length() < input.length()) __builtin_trap();
    return 0;
}
