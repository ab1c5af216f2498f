// Stand-in for digits, transfer, recording and client matter codes of legs until they are built: each event is logged.
#include "calls/call_events.h"
#include "core/log.h"

namespace {

void note(const char* what, const str& call_id) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("Calls: %S for %s not handled yet", what, call_id), str::null);
}

}  // namespace

void cobj_on_dialog_dtmf(const dialog_dtmf_event& event) { note("DialogDTMF", event.call_id); }
void cobj_on_dialog_refer(const dialog_refer_event& event) { note("DialogRefer", event.call_id); }
void cobj_set_cmc(int cobj, const str&) { note("CMC", str(cobj, 1)); }
void leg_set_recording(const str& call_id, const str&) { note("DialogRec", call_id); }
