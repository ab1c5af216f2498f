// Stand-in for the star-code handler until the feature codes are built: logs the code and ends the call with 480.
#include "calls/call_events.h"
#include "core/log.h"
#include "sip/constants.h"
#include "voice/starcode.h"

starcode::starcode(int cobj) : cobj_(cobj) {}

void starcode::start(const str& number, bool flag) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("Star code %s for call object %d not available yet", number, cobj_),
                  str::null);
    cobj_terminate(cobj_, 480, c_temporarily_unavailable);
}
