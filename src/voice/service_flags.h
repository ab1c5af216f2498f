// Service flags: the state and the schedules are read through
// config/service_flag_state.h (srvflag_state, outside_schedule, ...); voice
// owns the quarter-minute job that follows the clock flags' edges and ages
// the IP access list (voice/scheduled_jobs.h) and the call to a flag that
// toggles it (srvflag, voice/service_handlers.h).
//
// Caller holds main_mutex.
#pragma once

#include "config/service_flag_state.h"
