// Stand-in for hold, end of playback and timeouts of legs until they are built: each event is logged.
#include "calls/call_events.h"
#include "core/log.h"

namespace {

void note(const char* what, const str& call_id) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("Calls: %S for %s not handled yet", what, call_id), str::null);
}

}  // namespace

void cobj_on_dialog_eof(const dialog_eof_event& event) { note("DialogEOF", event.call_id); }
void cobj_on_dialog_timeout(const dialog_timeout_event& event) { note("DialogTimoutReport", event.call_id); }
void cobj_on_dialog_hold(const dialog_hold_event& event) { note("DialogHold", event.call_id); }
