// What the transaction layer needs of a call leg when its final response to
// an INVITE was never acknowledged: whether the leg was ever connected, and
// the two ways to end it (hang-up reason "timeout").
// Defined with the leg's sending side (leg_outgoing.cpp). Caller holds
// srv_run_mutex.
#pragma once

#include "core/str.h"

// True once the leg (0 to 511) has been connected (its connect time is set).
bool call_port_connected(int index);
// Ends a leg whose request got no answer (call_port::on_request_timeout).
void call_port_on_request_timeout(int index);
// Ends a connected leg once with a hang-up reason (call_port::disconnect).
void call_port_disconnect(int index, const str& reason);
