#include "admin/durations.h"

#include "provisioning/time_zone_parameters.h"
#include "config/time_zones.h"

str format_date_time(const str& time, const str& zone, const str& language, bool with_year) {
    // "Y M D hh:mm:ss weekday" of the local clock.
    str local = format_local_timestamp(time.word(0, '.').trim(str(" \t\r\n")).to_uint(), zone);
    str y = local.word(0, ' '), m = local.word(1, ' '), d = local.word(2, ' ');
    str clock = local.word(3, ' ');
    str hh = clock.word(0, ':'), mm = clock.word(1, ':');
    str ampm = get_time_zone_parameter(zone, str("ampm"), str());
    // The stored zone file marks its 12-hour zones "true"; "12" is the other notation.
    if (ampm == str("12") || ampm == str("true")) {
        int h = hh.to_int();
        str part;
        if (h == 0) part = str::format("12:%sA", mm);
        else if (h < 12) part = str::format("%s:%sA", str(h, 2), mm);   // two digits: 09:07A
        else if (h == 12) part = str::format("12:%sP", mm);
        else part = str::format("%d:%sP", h - 12, mm);
        if (with_year) return str::format("%s/%s/%s %s", y, m, d, part);
        return str::format("%s/%s %s", m, d, part);
    }
    if (language == str("de")) {
        if (with_year) return str::format("%s.%s.%s %s:%s", d, m, y, hh, mm);
        return str::format("%s.%s %s:%s", d, m, hh, mm);
    }
    if (with_year) return str::format("%s/%s/%s %s:%s", y, m, d, hh, mm);
    return str::format("%s/%s %s:%s", m, d, hh, mm);
}
