// Ringing an extension: a leg and a StartDialog per registered device.
//
// Caller holds main_mutex.
#pragma once

#include <vector>

#include "core/str.h"

// For each registration (registrations rows, taken in ascending order) a
// new outbound leg of the call object with a fresh SIP Call-ID, and a
// StartDialog towards the registered contact; the From and To name-addrs
// go out with their user parts in the domain's local form. Each leg's ext
// (the rung extension), pic and type (the call object's) are saved once
// after its command is queued. The rung extension's watchers are told once
// after all legs exist. No registration: nothing at all. Returns the new
// leg ids in ascending order.
std::vector<int> cobj_ring_registrations(const std::vector<int>& registration_ids, int cobj, int primary_leg,
                                         const str& from, const str& to, int identity, int extension, bool secure,
                                         const str& alert_info, const str& picture, bool analyse_dtmf);
