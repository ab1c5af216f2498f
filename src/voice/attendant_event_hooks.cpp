// Stand-in for the auto attendant's keys, playback ends and timers until its dialogue is built: logged; hold plays music to a connected call.
#include "calls/call_objects.h"
#include "config/table.h"
#include "core/log.h"
#include "voice/attendant.h"

namespace {

void event(const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("attendant %S for call object %d not handled yet", what, cobj), str::null);
}

}  // namespace

void attendant::on_dtmf(const str&) { event("key", cobj); }
void attendant::on_callee_dtmf(const str&, const str&) { event("callee key", cobj); }
void attendant::on_eof() { event("end of playback", cobj); }
void attendant::on_timeout(const str&, const str&) { event("timeout", cobj); }
