// The lock that serialises the call-control half: every caller of the table,
// settings and account operations holds it (the main loop outside its wait,
// a web connection thread during a request, the http_thread_queue worker
// around each job).
#pragma once

#include "core/mutex.h"

extern mutex main_mutex;

// Releases main_mutex, sleeps, takes it again: a long walk under the lock
// (the call logs, the maintenance e-mails) lets the other holders in.
void yield_main_mutex(int milliseconds);
