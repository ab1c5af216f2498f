// Scheduled calls and service flags as the process frame uses them (defined
// in scheduled_calls.cpp and service_flags.cpp). Caller holds main_mutex.
#pragma once

// Empties the schedule and schedules the wake-up call of every extension
// that has a wake-up time; called once at start-up.
void load_wakeup_calls();
// Starts the first scheduled call when it is due: one call per run, so that
// calls due together start on successive runs of the keep-alive job.
void run_scheduled_calls();
// Re-evaluates the clock-driven service flags and removes expired rows of
// the IP access list; the seconds until the next multiple of 15 seconds of
// the wall clock (1 to 15).
int srvflag_periodic_check();
