// Stand-in for the call objects' dialog event operations until the call objects are built: log, then the observer.
#include "calls/dialog_event_hooks.h"

#include "calls/leg_termination.h"
#include "config/table.h"
#include "core/log.h"
#include "sip/constants.h"

namespace {

dialog_event_observer current;

void note(const char* what, const str& call_id) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("Calls: %S for %s not handled yet", what, call_id), str::null);
}

}  // namespace

dialog_event_observer set_dialog_event_observer(const dialog_event_observer& observer) {
    dialog_event_observer old = current;
    current = observer;
    return old;
}

void cobj_on_dialog_response(const dialog_response_event& event) {
    note("DialogResponse", event.call_id);
    if (current.response) current.response(event);
}

// The least hang-up: a leg that this side did not end takes its call with
// it; the leg's row goes, and the call object with its last leg.
void cobj_on_dialog_hangup(const dialog_hangup_event& event) {
    note("DialogHangup", event.call_id);
    int leg = event.call_id.empty() ? 0 : legs.find(str("id"), event.call_id);
    if (!leg) {
        if (log_enabled(LOG_SIP, 8))
            write_log(LOG_SIP, 8, str::format("Hangup: Call %s not found", event.call_id), str::null);
    } else {
        int cobj = legs.get(leg, str("ref")).to_int();
        if (legs.get(leg, str("state")) != c_terminated) cobj_terminate(cobj, 486, c_busy);
        leg_end(cobj, leg, event.reason, event.report);
    }
    if (current.hangup) current.hangup(event);
}

void cobj_on_dialog_eof(const dialog_eof_event& event) {
    note("DialogEOF", event.call_id);
    if (current.eof) current.eof(event);
}

void cobj_on_dialog_dtmf(const dialog_dtmf_event& event) {
    note("DialogDTMF", event.call_id);
    if (current.dtmf) current.dtmf(event);
}

void cobj_on_dialog_timeout(const dialog_timeout_event& event) {
    note("DialogTimoutReport", event.call_id);
    if (current.timeout) current.timeout(event);
}

void cobj_on_dialog_hold(const dialog_hold_event& event) {
    note("DialogHold", event.call_id);
    if (current.hold) current.hold(event);
}

void cobj_on_dialog_refer(const dialog_refer_event& event) {
    note("DialogRefer", event.call_id);
    if (current.refer) current.refer(event);
}

void cobj_terminate(int cobj, int code, const str& reason) {
    note("Terminate", str(cobj, 1));
    if (cobj > 0) {
        std::vector<int32_t> rows = legs.select(str("ref"), str::format("%d", cobj), 2147483647, 0, false);
        if (rows.empty()) cobj_remove(cobj);
        for (int leg : rows) leg_terminate(cobj, leg, code, reason);
    }
    if (current.terminate) current.terminate(cobj, code, reason);
}

void cobj_set_cmc(int cobj, const str& cmc) {
    note("CMC", str(cobj, 1));
    if (current.set_cmc) current.set_cmc(cobj, cmc);
}

void leg_set_recording(const str& call_id, const str& state) {
    note("Recording", call_id);
    if (current.set_recording) current.set_recording(call_id, state);
}
