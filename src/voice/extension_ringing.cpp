#include "voice/extension_ringing.h"

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "voice/caller_screening.h"
#include "voice/office_hours.h"
#include "voice/service_flags.h"

bool extension_is_night(int account) {
    str night = get_extension_setting(account, str("cell_night"));
    if (night == c_specify) {
        str now = format_local_timestamp((uint32_t)timestamp::now().to_seconds(), get_user_time_zone(account));
        return !extension_outside_hours(account, now);
    }
    if (parse_delay_seconds(night) > 0) return srvflag_state(night.to_int()) == "false";
    return true;
}

bool fork_to_cell_allowed(int cobj, int domain, int account, std::vector<int>& cells_rows, str& cell_time) {
    cells_rows = cells.select(str("user"), str::format("%d", account), 1 << 20, 0, false);
    cell_time = get_extension_setting(account, str("cell_time"));
    if (cells_rows.empty() || cell_time.empty()) return false;
    str number = caller_global_number(cobj, domain);
    if (!number.empty() && find_account_by_cell(domain, number) == account) {
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str("Attendant: No forking to the cell phone because call comes from that number"),
                      str::null);
        return false;
    }
    return extension_is_night(account);
}

str target_name_addr(int account, const str& address) {
    return sip_address(get_user_name_addr(account, address)).print_name_addr();
}
