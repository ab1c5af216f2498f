// Device events for the CSTA sessions that monitor an account: changes of
// do-not-disturb, forwarding and registrations become DoNotDisturbEvent,
// ForwardingEvent, BackInServiceEvent and OutOfServiceEvent for the
// account's monitor (csta_find_monitor of its address).
//
// Locking: caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// What the call-control and TAPI stand-ins write down, oldest first (at
// most the newest 1024).
extern std::vector<str> cti_requests;

// item: "dnd", "cfa", "cfb", "cfn", "cfn_timeout", or "REGISTER" with
// "true" for an added and "false" for a removed registration.
void csta_notify_device_change(int account, const str& item, const str& value);
