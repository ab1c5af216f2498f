// Events in the middle of a call: hold and resume (DialogHold), the end of
// a file a leg played (DialogEOF) and the dialog timers the call objects
// armed (DialogTimoutReport). Each finds the leg by its link Call-ID and
// hands the event to the handler of the call object's type; the hold time
// of the call object and its music on hold are kept here, the charging
// timer "tocrg" goes to the charging step (charge_step, call_listeners.h).
//
// Caller holds main_mutex (the http_thread_queue worker runs the link's
// handlers). The records and the declarations are in call_events.h.
#pragma once

#include "calls/call_events.h"

// DialogHold: State "recvonly", "sendonly" or "inactive" holds, any other
// text resumes. Hold from trunk legs changes nothing.
void cobj_on_dialog_hold(const dialog_hold_event& event);
// DialogEOF: the mailbox confirmation of a leg first, then the type's end
// of playback for the primary leg, the attendant's or hoot's for the others.
void cobj_on_dialog_eof(const dialog_eof_event& event);
// DialogTimoutReport: "tocrg" charges, other kinds go to the type.
void cobj_on_dialog_timeout(const dialog_timeout_event& event);
