// A new INVITE becomes a call of the exchange: after the caller and the
// callee are identified, what cannot be served is refused (before any row
// exists), the call object and the caller's leg are written, the leg's
// codecs are set, and the call is routed, or joined to the call that its
// Replaces header names.
//
// Caller holds main_mutex (the http_thread_queue worker runs the link's
// event handlers).
#pragma once

#include "core/str.h"

// Admission: false when the system (setting max_calls) or the domain
// (domains.max_calls) would hold more than its maximum with n more call
// objects. A limit admits calls up to and including the maximum.
bool check_call_limits(int domain, int n);
// The first leg (ascending row id) whose cid is the SIP Call-ID and whose
// call object belongs to the domain; 0 when none.
int find_leg_by_cid(int domain, const str& sip_call_id);
// Joins the new leg (the primary leg of its own call object) to the target
// leg's call: the target moves into the new leg's call object, the other
// legs of its old call object end, the two are connected, and with answer
// set the new leg is answered. Nothing when both are in one call object.
void cobj_join_replacing_leg(int target, int leg, bool answer);
