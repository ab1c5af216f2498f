// The trunk commands of the control link as the SIP server takes them
// (SetupTrunk, DeleteTrunk, ReregisterTrunk) and the event it sends back
// (TrunkStatus).
//
// The handlers get the raw content of the message element; they run on the
// sip_thread_queue worker with srv_run_mutex held.
#pragma once

#include "core/str.h"

void soap_setup_trunk(const str& content);
void soap_delete_trunk(const str& content);
void soap_reregister_trunk(const str& content);

// TrunkStatus: Trunk, Message, then Minor and Report each only when not
// empty; every value XML-escaped.
void ctrl_trunk_status(const str& name, const str& message, const str& minor, const str& report);
