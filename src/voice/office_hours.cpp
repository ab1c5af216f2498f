#include "voice/office_hours.h"

#include "config/lookup.h"
#include "voice/service_flags.h"

bool extension_outside_hours(int account, const str& local_time) {
    auto hours = [&](const char* column) { return get_extension_setting(account, str(column)); };
    return outside_schedule(local_time, hours("hours_holiday"), hours("hours_sun"), hours("hours_mon"),
                            hours("hours_tue"), hours("hours_wed"), hours("hours_thu"), hours("hours_fri"),
                            hours("hours_sat"));
}
