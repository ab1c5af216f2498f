// Stand-in for outgoing trunk calls until they are built: nothing is dialled, no failover.
#include "trunkcalls/trunk_calls.h"

#include "core/log.h"

int cobj_dial_number(int& out_leg, int cobj, int, int account, const str& number, const str&, int) {
    out_leg = 0;
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("Call object %d: dialling %s for account %d not available yet", cobj, number, account),
                  str::null);
    return 1;
}

bool trunk_failover_allowed(int, int, const str&) { return false; }
