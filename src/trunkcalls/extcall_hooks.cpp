// Stand-in for the trunk-access handler until trunk calls are built: the number is logged and the call ends with 480.
#include "calls/call_events.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/constants.h"
#include "trunkcalls/extcall.h"

extcall::extcall(int cobj, int leg) : cobj_(cobj) {}

void extcall::start(const str& number) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5,
                  str::format("extcall handler for call object %d not available yet (account %s, number %s)", cobj_,
                              cobjs.get(cobj_, str("iu")), number),
                  str::null);
    cobj_terminate(cobj_, 480, c_temporarily_unavailable);
}
