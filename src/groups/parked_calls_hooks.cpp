// Stand-in for park orbits and undirected pickup until they are built: nothing is ever found or parked.
#include "config/identity.h"
#include "core/log.h"
#include "groups/parked_calls.h"

int find_parked_call(int account, int leg, const str& orbit) { return 0; }
int find_undirected_pickup_call(int account, int leg) { return 0; }

int park_call(int account, int, const str&) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("The call of user %s cannot be parked as there was no free orbit available in %s",
                              get_user_name(account), get_domain_name(get_user_domain(account))),
                  str::null);
    return 0;
}
