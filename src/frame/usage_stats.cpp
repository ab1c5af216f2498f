#include "frame/usage_stats.h"

#include <map>

#include "core/log.h"
#include "core/timer.h"
#include "sipserver/frame_hooks.h"

namespace {

struct latest {
    int first = 0;
    int second = 0;
};
std::map<str, latest> named;
latest registrations_seen;
timeout cpu_timer;
int last_cpu_sample = 0;
bool said = false;

void sample_cpu_load() {
    last_cpu_sample = get_cpu_load_percent();
    cpu_timer.start(http_thread_queue, rtimestamp::from_seconds(3), callback(sample_cpu_load));
}

}  // namespace

void update_named_usage(const str& name, timestamp, int first, int second) {
    named[name] = latest{first, second};
}

void update_registration_usage(timestamp, int all, int without_event) {
    registrations_seen = latest{without_event, all};
}

void start_cpu_sampler() {
    if (!said && log_enabled(LOG_GENERAL, 5)) {
        said = true;
        write_log(LOG_GENERAL, 5, str("Usage: only the latest values are kept, no day graphs yet"), str::null);
    }
    cpu_timer.start(http_thread_queue, rtimestamp::from_seconds(3), callback(sample_cpu_load));
}

int get_last_cpu_sample() { return last_cpu_sample; }
