// Device events for the CSTA sessions that monitor an account: changes of
// do-not-disturb, forwarding and registrations become DoNotDisturbEvent,
// ForwardingEvent, BackInServiceEvent and OutOfServiceEvent for the
// account's monitor (csta_find_monitor of its address).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// item: "dnd", "cfa", "cfb", "cfn", "cfn_timeout", or "REGISTER" with
// "true" for an added and "false" for a removed registration.
void csta_notify_device_change(int account, const str& item, const str& value);
