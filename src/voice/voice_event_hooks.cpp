// Stand-in for the events of IVR nodes until their dialogues are built: logged.
#include "core/log.h"
#include "voice/service_handlers.h"

namespace {

void event(const char* type, const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("%S %S for call object %d not handled yet", type, what, cobj), str::null);
}

}  // namespace

void ivrnode::on_dtmf(const str&) { event("ivrnode", "key", cobj_); }
void ivrnode::on_eof() { event("ivrnode", "end of playback", cobj_); }
void ivrnode::on_timeout(const str&, const str&) { event("ivrnode", "timeout", cobj_); }
