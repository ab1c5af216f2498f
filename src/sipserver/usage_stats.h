// One day of usage history: the CPU load sampled every 3 seconds, the calls
// and call legs, and the registrations, each kept in 240 buckets of six
// minutes and drawn as 241 x 101 BMP graphs (one column per bucket and a
// closing column). Nothing is stored on disk: a new process starts empty.
//
// Buckets are not cleared at midnight: a bucket entered anew on the next day
// takes the new values, so each shows its latest day.
//
// Locking: everything here is used under main_mutex (the sampler is a job of
// http_thread_queue, whose worker holds it), except cpu_usage.last_sample,
// which the SIP server and the SNMP agent read without a lock.
#pragma once

#include <atomic>
#include <map>

#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"
#include "core/bitmap.h"
#include "core/listeners.h"

// The history of two counted values.
struct trunk_usage {
    int first[240];    // highest first count seen in each bucket
    int second[240];   // highest second count seen in each bucket
    int bucket;        // the bucket written last

    trunk_usage() { clear(); }
    void clear();
    // Enters the two values at the bucket of the time (local time of setting
    // timezone, minute of the day / 6 rounded to the nearest): a new bucket
    // takes them outright, the same bucket keeps the higher ones. 23:57 to
    // 23:59 round to bucket 240, which does not exist: nothing changes.
    void set_max(int first_value, int second_value, timestamp time);
    // The highest value in either series; 0 when cleared.
    int max() const;
};

// Series 1: registrations without an event package; series 2: all.
extern trunk_usage registration_usage;
// By name; the empty name holds calls (series 1) and call legs (series 2).
extern std::map<str, trunk_usage> trunk_usages;

struct cpu_history {
    timeout timer;
    int samples[120];      // ring of the last 3-second samples, percent
    int sample_index;      // next slot of the ring
    int peak[240];         // highest sample of each bucket
    int average[240];      // rounded mean of each bucket's 120 samples
    int bucket;            // bucket that the next full ring goes into
    std::atomic<int> last_sample;
};
extern cpu_history cpu_usage;

// The empty day grid every graph is drawn on (built on first use).
extern bitmap graph_grid;

// Note the argument order: all registrations come before those without an
// event package, the reverse of the series order.
void update_registration_usage(timestamp time, int all, int without_event);
void update_named_usage(const str& name, timestamp time, int first, int second);
int get_usage_max(const str& name);
int get_registration_usage_max();

// Called once when the main loop starts: aligns the CPU bucket with the
// clock (minute of the day / 6, truncated), empties the CPU history and arms
// the 3-second sampler on http_thread_queue.
void start_cpu_sampler();
// What start_cpu_sampler does to the history, at a given time.
void reset_cpu_history(timestamp now);
// One 3-second sample taken at now: into the ring; every 120 samples the
// bucket's peak and rounded average. At bucket 240 the day wraps to 0 and,
// unless setting email_cpu_report is "false", performance_mail_listeners
// are told the recipients (setting email_list_performance, when not empty);
// at bucket 120 the bucket is realigned with the clock.
void record_cpu_sample(int percent, timestamp now);

// The day's performance e-mail to the recipient list: the e-mail and the
// call-quality graph it carries are of the subsystems above (the frame adds
// messaging's send_performance_email, given the three graphs drawn here and
// trunkcalls' render_mos_graph). Told on the http_thread_queue worker,
// main_mutex held.
extern constinit listeners<void(const str& list)> performance_mail_listeners;

str draw_cpu_graph();
str draw_named_usage_graph(const str& name);
str draw_registration_graph();
