// A "timezones.xml" text of any content (an uploaded replacement) read into
// the zone map, then every conversion and phone notation of its zones: the
// input after its first NUL byte gives the variable name and the fields of
// a local time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "provisioning/date_formats.h"
#include "provisioning/local_day.h"
#include "provisioning/local_time_input.h"
#include "provisioning/time_zone_parameters.h"
#include "config/time_zones.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string all((const char*)data, size);
    size_t nul = all.find('\0');
    std::string file = all.substr(0, nul);
    std::string rest = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    read_time_zones(str::from(file));
    auto byte = [&](size_t i) { return i < rest.size() ? (unsigned char)rest[i] : 0; };
    uint32_t moment = (uint32_t)byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    str name = str::from(rest.size() > 8 ? rest.substr(8) : std::string("dst-vako"));
    // The zones of this input have the highest indexes (earlier inputs'
    // zones stay in the map): the last few names, and "GMT".
    std::vector<std::string> names = time_zone_names();
    if (names.size() > 9) names.erase(names.begin(), names.end() - 9);
    for (const std::string& zone : names) {
        str z = str::from(zone);
        utc_to_local_time(moment, z);
        local_day_start(moment, z);
        local_to_utc_time(z, 1999 + byte(4) % 103, byte(5) % 14, byte(6) % 33, byte(7) % 25, byte(4) % 61,
                          byte(5) % 61);
        get_dst_days(z, 1970 + byte(6) % 140);
        for (const char* v : {"dst-vako", "dst-spa", "gmt-string", "gmt-hourminute", "dst-start-time",
                              "dst-stop-dayp", "gmt-hour-q5", "dst-enable x", "enum a b=c"})
            get_time_zone_parameter(z, str(v), str());
        get_time_zone_parameter(z, name, str());
    }
    format_email_date((int64_t)moment - (int64_t)byte(4) * 100000000);
    format_gmt_date((int64_t)moment * 1000);
    return 0;
}
