// How quickly one post answers many held web-client requests: 40 requests
// of 40 sessions watching one account are held (each on its own thread,
// as the web connection threads hold them), one post wakes them all, and
// the last answer's delay after the post is compared with the ceiling of
// the random delay that spreads the answers (999 ms); goal at most 1.1x.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "admin/state_changes.h"
#include "config/schema.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

const int held = 40;
double worst_ratio = 0;

void BM_wake_held(benchmark::State& st) {
    lock_bypass = false;
    set_setting_raw(s_web_console_disabled, str("false"));
    for (auto _ : st) {
        std::vector<str> ids;
        for (int i = 0; i < held; i++) {
            str id = str::format("bench%015d", i);
            mutex_holder m(main_mutex);
            http_session* s = create_http_session(http_session(2), id);
            mutex_holder h(notification_mutex);
            s->notify->watched_accounts = {40};
            s->notify->last_answer = rtimestamp(state_change_clock());
            ids.push_back(id);
        }
        std::vector<int64_t> done(held, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < held; i++)
            threads.emplace_back([&, i] {
                mutex_holder m(main_mutex);
                wait_for_state_change(60000, 1, 40, ids[i]);
                done[i] = get_monotonic_time();
            });
        while (held_state_request_count() < held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int64_t posted;
        {
            mutex_holder m(main_mutex);
            posted = get_monotonic_time();
            post_state_change(40, 1, str("<extension/>"), str("extensions"));
        }
        for (std::thread& t : threads) t.join();
        int64_t last = *std::max_element(done.begin(), done.end());
        double seconds = (last - posted) / 1e9;
        st.SetIterationTime(seconds);
        worst_ratio = std::max(worst_ratio, seconds / 0.999);
        mutex_holder m(main_mutex);
        for (const str& id : ids) remove_http_session(id);
    }
}
BENCHMARK(BM_wake_held)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/tolvard-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    for (const table_def& d : table_defs) register_columns(d);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printf("\n%d held requests woken by one post, the last answer's delay / the 999 ms delay ceiling: %.3fx "
           "(worst of 5; goal: at most 1.1)\n",
           held, worst_ratio);
    return 0;
}
