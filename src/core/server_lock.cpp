#include "core/server_lock.h"

// The media thread runs at real-time priority and takes this lock on every
// pass; the SIP threads that share it do not. Inheritance lends a holder the
// media thread's priority while it waits, so a machine busy with other work
// delays relayed packets by the holder's remaining work only.
mutex srv_run_mutex(mutex::priority_inheritance);

lock_turns srv_run_turns(srv_run_mutex);
