// Stand-in for the charging of calls until it is built: each step is logged.
#include "calls/call_charging.h"

#include "core/log.h"

void cobj_charge_step(int cobj, int leg, const str& call_id, const str& upfront, bool silent) {
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("Call object %d: charge step for leg %d (%s), upfront \"%s\"%s not charged yet", cobj,
                              leg, call_id, upfront, silent ? ", silent" : ""),
                  str::null);
}
