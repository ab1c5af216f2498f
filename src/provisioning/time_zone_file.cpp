// The start-up read of the time zones: "timezones.xml" from the web files
// into the zone table (config/time_zones.h).
#include "config/time_zones.h"
#include "config/web_pages.h"
#include "provisioning/provisioning_start.h"

void load_time_zones() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    read_time_zones(web_pages::get_file_text(str("timezones.xml")));
}
