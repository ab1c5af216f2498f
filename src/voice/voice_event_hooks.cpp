// Stand-in for the events of star codes until their dialogues are built: logged; a star code's hold plays music.
#include "core/log.h"
#include "voice/starcode.h"

namespace {

void event(const char* type, const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("%S %S for call object %d not handled yet", type, what, cobj), str::null);
}

}  // namespace

void starcode::on_dtmf(const str&) { event("starcode", "key", cobj_); }
bool starcode::on_hold(bool) { return true; }
void starcode::on_eof() { event("starcode", "end of playback", cobj_); }
