// Stand-in for the hunt-group, conference, orbit, hoot, agent-group and placed-call handlers until they are built: a new call ends with 480, other events are logged.
#include "calls/call_events.h"
#include "core/log.h"
#include "groups/group_handlers.h"
#include "sip/constants.h"

namespace {

// Unlike event(), this ends the call as well as logging it. Without the 480 a new call would stay
// open with no handler to ring anyone or refuse it.
void not_yet(const char* type, int cobj) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format("%s handler for call object %d not available yet", type, cobj), str::null);
    cobj_terminate(cobj, 480, c_temporarily_unavailable);
}

// Leaves the call object as it is; the text in what is the only trace of the event.
void event(const char* type, const char* what, int cobj) {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("%S %S for call object %d not handled yet", type, what, cobj), str::null);
}

}  // namespace

// Writes the event bodies for one class, which must declare these signatures and a member cobj_.
// #name turns the class name into the type text of the log line. The comma expressions log first
// and then yield false, so an answer does not connect the call and a hold brings no music.
#define TOLVARD_GROUP_EVENTS(name)                                                                 \
    void name::on_ringing() { event(#name, "ringing", cobj_); }                                    \
    bool name::on_answer(const str&) { return event(#name, "answer", cobj_), false; }              \
    bool name::on_connected(const str&) { return event(#name, "answer", cobj_), false; }           \
    void name::on_failure(int, const str&, const str&) { event(#name, "failure", cobj_); }         \
    void name::on_hangup(bool) { event(#name, "hang-up", cobj_); }                                 \
    void name::on_dtmf(const str&) { event(#name, "key", cobj_); }                                 \
    bool name::on_hold(bool) { return event(#name, "hold", cobj_), false; }                        \
    void name::on_eof() { event(#name, "end of playback", cobj_); }                                \
    void name::on_member_eof(int) { event(#name, "end of playback", cobj_); }                      \
    void name::on_timeout(const str&, const str&) { event(#name, "timeout", cobj_); }              \
    str name::moh_source() { return str(); }

// on_new_call is not part of the macro, so a class added here also needs its own definition below,
// or the link fails.
TOLVARD_GROUP_EVENTS(hunt)
TOLVARD_GROUP_EVENTS(conference)
TOLVARD_GROUP_EVENTS(orbit)
TOLVARD_GROUP_EVENTS(hoot)
TOLVARD_GROUP_EVENTS(acd)
TOLVARD_GROUP_EVENTS(caller)

#undef TOLVARD_GROUP_EVENTS

void hunt::on_new_call() { not_yet("hunt", cobj_); }
void conference::on_new_call() { not_yet("conference", cobj_); }
void orbit::on_new_call() { not_yet("orbit", cobj_); }
void hoot::on_new_call() { not_yet("hoot", cobj_); }
void acd::on_new_call() { not_yet("acd", cobj_); }
void caller::on_new_call() { not_yet("caller", cobj_); }
// An operation beyond the shared set, so it is written out by hand; it logs the request and offers
// no call.
void acd::offer_next_call() { event("acd", "offer of the next waiting call", cobj_); }
