// The main loop of the call-control half, its worker threads, the web
// connection threads and the web job worker.
//
// main_mutex is held by the main loop except while it waits, by a web
// connection thread except while it waits, and by the http_thread_queue
// worker around every job. start_threads clears lock_bypass before the first
// thread exists; until then every lock is skipped (single-threaded start-up).
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "config/process_options.h"
#include "core/main_mutex.h"
#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"

struct web_listener;

extern semaphore http_accept_sema;
extern timeout keep_alive_timeout;
// http_thread_count and get_http_thread_count, the web connection threads
// started and not yet ended, are config/process_options.h's (the status page
// and the maintenance e-mail read them).
extern int http_thread_max;        // setting http_threads, read at the start
extern int http_accept_interval;   // ms: 1000 / http_rate, 0 when the rate is not positive
// Connection threads one peer may hold (loopback peers are not limited).
extern int http_threads_per_peer_max;

// Never returns: prepares the loop and serves its sockets.
void run_main_loop();
// Logs "Starting threads", clears lock_bypass and creates the nine worker
// threads.
void start_threads();
// With main_mutex held: starts the thread for the next connection of a
// readable web listener and waits until it has accepted.
void start_http_connection_thread(const web_listener& listener);
// Body of a web connection thread (the thread's start routine lowers
// http_thread_count after it and the listener copy are destroyed).
int run_http_connection(const web_listener& listener);
// The periodic job on http_thread_queue (main_mutex held).
void keep_alive_timer();
// Body of the web job worker; never returns.
void run_http_thread_queue();
// yield_main_mutex is core/main_mutex.h's.
bool is_valid_fd(int fd);

// The stack of a web connection thread in MiB from setting
// thread_stack_size: 1 to 10, anything else 4.
int connection_stack_megabytes(const str& setting);
// 1000 / rate for a positive rate, else 0.
int accept_interval_of(int rate);

// Creates the web connection threads (pthread_create; tests put a failing
// creator here).
extern int (*create_connection_thread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Ends the main loop's current wait at once (its socket lists changed).
void wake_main_loop();

// One pass of the loop, for the loop itself and for tests. The caller holds
// main_mutex; the pass releases it while it waits.
struct main_loop_state {
    rtimestamp last_accept;        // 0: none yet
    unsigned timeouts = 0;         // consecutive waits without anything readable
};
void run_main_loop_pass(main_loop_state& state);
// Steps of the preparation that the tests use without the threads: reads
// http_rate and http_threads.
void read_http_limits();
