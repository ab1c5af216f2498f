// The media thread and the CPU load it measures.
//
// run_pbxsrv_rtp is the one thread that reads every media socket of the
// exchange: the RTP and RTCP sockets of the legs, their pass-through stream
// and T.38 sockets, the sockets of the music-on-hold streams and the
// multicast RTP sockets. It also runs rtp_thread_queue (the legs' media
// timers), one job per pass. The watched sockets are gathered again after
// a change (a UDP socket opened or closed, legs added or removed, a ready
// socket that no table entry owns, 200 ms, music-on-hold streams on) and
// kept registered in an epoll set (poll() when no set can be
// had), so 512 legs with all their sockets are safe and an idle socket
// costs a wait nothing; with no socket at all it sleeps on a semaphore that
// a new first job of the queue posts.
// Legs own their sockets and decide what to do with each datagram; the
// thread only waits, reads (one datagram per ready socket and pass) and
// hands over, except on pass-through streams, whose datagrams it forwards
// itself unchanged.
//
// While it works it measures its busy share; get_cpu_load_percent turns
// that into the exchange's CPU load figure, which the process frame samples
// every 3 seconds for the new-call CPU limit.
//
// Locking: the thread holds srv_run_mutex except while it waits, so the
// legs' media handlers and the rtp_thread_queue jobs run under it. The busy
// and idle counters have a small lock of their own, because the sampler
// does not take srv_run_mutex.
#pragma once

#include <cstdint>

#include "core/ip.h"
#include "core/str.h"
#include "core/time.h"
#include "core/udp.h"

class call_port;
struct passthrough_stream;

// The media thread's loop. Returns only after rtp_thread_queue.request_stop()
// (tests and tools); the stop request is cleared on the way out.
void run_pbxsrv_rtp();

// Busy share of the media thread in percent since the previous call (busy
// × 100 / (busy + idle), rounded down); 0 when nothing was measured. Clears
// the counters. Any thread may call it.
int get_cpu_load_percent();

// How many times the thread has built its list of watched sockets (tests,
// benchmarks): once at the start and again only after a change.
uint64_t media_watch_list_builds();

// --- the steps of a pass (the loop uses them; tests call them directly) -------

// How a pass waits, given the milliseconds until the first job of
// rtp_thread_queue is due (-1 for an empty queue) and the clock resolution.
struct media_wait {
    bool poll_only;     // a job is due: look at the sockets without waiting
    int64_t wait_us;    // otherwise the wait in microseconds
    bool job_may_run;   // the job seen before the wait may run after it
};
media_wait plan_media_wait(int ms_to_next, int cpu_offset_us);

// Adds one wait to the load figure: previous_end is the end of the wait
// before, start and end bound this wait. Nothing when any of them is zero,
// when a part is negative, or when the busy part exceeds 50 ms (a pass that
// long says more about the scheduler than about the load).
void account_media_wait(rtimestamp previous_end, rtimestamp start, rtimestamp end);

// A datagram read from the pass-through stream of that media kind of the
// leg: counted on the leg (1 packet, its length), the leg follows a moved
// sender, and every peer leg in use counts it as sent (1 packet, its length
// less the 12-byte RTP header) and forwards it unchanged from its own stream
// of the same kind when that stream has a usable destination. An empty
// datagram (a failed read) is skipped. The caller holds srv_run_mutex.
void relay_passthrough_datagram(call_port& leg, int kind, passthrough_stream& stream, const str& datagram,
                                const ip_address& sender, rtimestamp batch);

// The arrival time of the datagram read last from the socket in 8 kHz units
// since 1970, truncated to 32 bits: the kernel's receive time stamp, or the
// time of reading when the kernel gives none.
int media_arrival_8khz(UDP& socket);
// The low 32 bits of a time in 8 kHz units.
int truncate_8khz(int64_t units);
