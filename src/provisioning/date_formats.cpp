/*
 * Splits a UTC second count into calendar fields once, in split_utc, and lets the two date formats
 * arrange them. The names come from fixed English tables, so the locale has no influence.
 */
#include "provisioning/date_formats.h"

#include "config/calendar.h"

namespace {

struct utc_fields {
    int64_t year;
    int month, day, hour, minute, second, weekday;   // weekday 1 = Sunday
};

utc_fields split_utc(int64_t seconds) {
    // Years 0 to 9999: beyond them the four-digit texts stop making sense
    // and the day arithmetic must not overflow.
    const int64_t first = -62167219200, last = 253402300799;
    // Out-of-range times are pinned to the nearest end, not rejected: anything later prints as the
    // last second of year 9999.
    if (seconds < first) seconds = first;
    if (seconds > last) seconds = last;
    utc_fields f;
    int64_t days = days_of_seconds(seconds);
    // Needs the day number rounded down, which keeps this within 0 to 86399: second -1 is day -1
    // with 86399 left, 23:59:59.
    int64_t secs = seconds - days * 86400;
    civil_from_days(days, f.year, f.month, f.day);
    // Day 0 was a Thursday: (0 + 4) % 7 + 1 = 5. The added 7 repairs the negative remainder before
    // 1970: day -5 gives -1, then 6, so 7, Saturday.
    f.weekday = (int)(((days + 4) % 7 + 7) % 7) + 1;
    f.hour = (int)(secs / 3600);
    f.minute = (int)(secs / 60 % 60);
    f.second = (int)(secs % 60);
    return f;
}

str two(int n) { return str(n, 2); }

}  // namespace

str month_abbreviation(int month) {
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return str(month >= 1 && month <= 12 ? names[month - 1] : "Dec");
}

str weekday_abbreviation(int weekday) {
    static const char* const names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return str(weekday >= 1 && weekday <= 7 ? names[weekday - 1] : "Sun");
}

str format_email_date(int64_t seconds) {
    utc_fields f = split_utc(seconds);
    return str::format("%s, %s %s %s %s:%s:%s -0000", weekday_abbreviation(f.weekday), two(f.day),
                       month_abbreviation(f.month), str((int)f.year, 4), two(f.hour), two(f.minute), two(f.second));
}

str format_gmt_date(int64_t seconds) {
    utc_fields f = split_utc(seconds);
    return str::format("%s, %d %d %s:%s:%s GMT", month_abbreviation(f.month), f.day, (int)f.year, two(f.hour),
                       two(f.minute), two(f.second));
}
