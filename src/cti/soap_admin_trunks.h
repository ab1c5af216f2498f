// Dial-plan lookups of the SOAP trunk and dial-plan administration (the
// request handlers themselves are declared in soap_requests.h).
//
// Locking: caller holds main_mutex.
#pragma once

#include "core/str.h"

// The plan of the domain with exactly this name; 0 when none.
int find_dial_plan(int domain, const str& name);
// True when the plan (not 0) has an entry with exactly this pattern.
bool dial_plan_has_pattern(int plan, const str& pattern);
