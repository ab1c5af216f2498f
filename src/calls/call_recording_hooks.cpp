// Stand-in for the automatic recording of calls until it is built: each request is logged and nothing is recorded.
#include "calls/call_recording.h"

#include "core/log.h"

int cobj_start_recording(int cobj, int leg, int account, const str& direction, const str& member) {
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8,
                  str::format("Call object %d: recording of leg %d for account %d (%s, \"%s\") not available yet",
                              cobj, leg, account, direction, member),
                  str::null);
    return 0;
}
