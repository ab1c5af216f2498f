// Stand-in for the auto attendant until the voice services are built: rings an extension, no dialogue, no black list, no timers.
#include "calls/call_objects.h"
#include "calls/call_events.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_state_command.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"

namespace {

// Rings the phones of one extension for a call object and ends the call with a SIP code when that
// cannot be done. new_call and intercom lead into ring_extension, which creates the called legs
// and enters "noise". The responses of those legs then drive the rest: ringing moves the state to
// "ringing", an answer to "connected", and a failure ends the call once no other phone is left.
void log_app(int level, const str& line) {
    if (log_enabled(LOG_APP, level)) write_log(LOG_APP, level, line, str::null);
}

}  // namespace

void attendant::ring_extension(int extension, bool idle_only) {
    // idle_only is passed on to the capacity check: new_call gives false, intercom gives true. A
    // refusal here ends the call with 486 before any leg is created.
    if (!extension_can_take_call(extension, true, idle_only)) {
        log_app(5, str::format("Extension %s has already maximum number of calls", get_user_name(extension)));
        cobj_terminate(cobj, 486, c_busy);
        return;
    }
    str to = sip_address(get_user_name_addr(extension, str())).print_name_addr();
    cobjs.set(cobj, str("to"), to, true, true);
    // Registrations are looked up for the hot desk user, while the legs and target keep the
    // extension that was called.
    std::vector<int> regs = get_user_registrations(get_hot_desk_user(extension), str());
    if (regs.empty()) {
        cobj_terminate(cobj, 480, c_temporarily_unavailable);
        return;
    }
    bool secure = legs.get(leg, str("sec")) == "true";
    cobj_ring_registrations(regs, cobj, leg, cobjs.get(cobj, str("from")), to, 0, extension, secure, str(),
                            str(), false);
    // target is stored before set_state, so it is already in place when the state's prompts are
    // chosen.
    target = extension;
    set_state(str("noise"));
}

void attendant::new_call(int extension, bool direct) {
    if (!cobjs.has_row(cobj)) return;
    cobj_drop_other_legs(cobj, leg);
    if (extension) {
        ring_extension(extension, false);
        return;
    }
    log_app(5, str::format("Attendant dialogue for call object %d not available yet", cobj));
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

void attendant::intercom(const str& number) {
    if (!cobjs.has_row(cobj)) return;
    int extension = find_user(cobjs.get(cobj, str("domain")).to_int(), number, false);
    // The number must belong to an extension. Another kind of account found under it is answered
    // with 404, like an unknown number.
    if (!extension || !is_extension(extension)) {
        cobj_terminate(cobj, 404, c_not_found);
        return;
    }
    ring_extension(extension, true);
}

void attendant::call_cell(const str& number) {
    if (!cobjs.has_row(cobj)) return;
    log_app(5, str::format("Cell phones of %s for call object %d not available yet", number, cobj));
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

void attendant::on_ringing(const str& call_id) {
    // A late ringing response from a second phone must not take an answered call back to
    // "ringing". The call object's own state is also left alone when it is already connected.
    if (!cobjs.has_row(cobj) || is_connected()) return;
    if (!call_is_connected()) cobj_set_state(cobj, c_alerting);
    set_state(str("ringing"));
}

// The answering callee is connected with the caller: the call is then in
// state "connected", so that the callee's hang-up ends it.
bool attendant::on_answer(const str& call_id) {
    (void)call_id;
    if (cobjs.has_row(cobj)) set_state(str("connected"));
    return true;
}

void attendant::on_failure(int code, const str& call_id, const str& contact) {
    if (!cobjs.has_row(cobj)) return;
    // Two legs are the caller's and the failed one, so this failure is final. With three, another
    // phone is still ringing and may answer, and the failure is ignored.
    if (legs.count(str("ref"), str::format("%d", cobj)) != 2) return;
    // The response's own phrase does not reach this operation: the usual
    // phrase of the code goes to the caller.
    str reason = code == 486   ? c_busy
                 : code == 480 ? c_temporarily_unavailable
                 : code == 404 ? c_not_found
                 : code == 403 ? c_forbidden
                 : code == 408 ? c_request_timeout
                 : code == 487 ? c_request_terminated
                 : code == 503 ? c_service_unavailable
                               : str();
    // The code reaches the caller unchanged. One outside the list above, such as 603, goes with an
    // empty reason.
    cobj_terminate(cobj, code, reason);
}
