// The state of a service-flag account, the one way every feature asks a
// flag (clock mode by its weekly schedule and holidays in the domain's
// zone, else the stored state).
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// "true", "false" or the stored text; "false" for an account that is no
// service flag.
str srvflag_state(int account);
