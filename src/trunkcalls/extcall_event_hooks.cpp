// Stand-in for the trunk-access dialogue's events until it is built: logged; hold plays music to a connected call.
#include "calls/call_objects.h"
#include "config/table.h"
#include "core/log.h"
#include "trunkcalls/extcall.h"

namespace {

void event(const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("extcall %S for call object %d not handled yet", what, cobj), str::null);
}

}  // namespace

void extcall::on_ringing(const str&, bool) { event("ringing", cobj_); }
void extcall::on_dtmf(const str&) { event("key", cobj_); }
bool extcall::on_hold(bool) { return cobjs.get(cobj_, str("state")) == "connected"; }
void extcall::on_eof() { event("end of playback", cobj_); }
void extcall::on_timeout(const str&, const str&, int) { event("timeout", cobj_); }
