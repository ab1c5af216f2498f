// The cost of CSTA monitors to the account operations: set_extension_setting
// of "dnd" on an unmonitored account with 1000 monitors on other devices
// against none (goal: at most 1.5x), and on a monitored account whose
// event goes to a session's connection.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "admin/state_changes.h"
#include "config/extension_settings.h"
#include "config/schema.h"
#include "config/table.h"
#include "cti/csta_monitors.h"
#include "link/register_commands.h"
#include "messaging/account_events.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

const int accounts = 1001;
void build() {
    static bool built = false;
    if (built) return;
    built = true;
    for (const table_def& d : table_defs) register_columns(d);
    for (const table_def& d : table_defs) d.t->clear();
    domains.set(1, str("name"), str("pbx.example"), false, false);
    domain_alias.set(1, str("domain"), str("1"), false, false);
    domain_alias.set(1, str("name"), str("pbx.example"), false, false);
    for (int i = 1; i <= accounts; i++) {
        str id = decimal(i);
        users.set(i, str("domain"), str("1"), false, false);
        users.set(i, str("type"), str("extensions"), false, false);
        users.set(i, str("alias"), id, false, false);
        users.set(i, str("id"), id, false, false);
        extensions.set(i, str("password"), str("pw"), false, false);
        user_alias.set(i, str("user"), id, false, false);
        user_alias.set(i, str("domain"), str("1"), false, false);
        user_alias.set(i, str("name"), decimal(1000 + i), false, false);
    }
}

void drain(size_t i) {
    if (i & 255) return;
    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    messaging_requests.clear();
    admin_requests.clear();
}

http_request* client = nullptr;

// monitors other devices (accounts 2 ...), all of one live session.
void set_monitors(int count, bool own) {
    csta_clear_monitors();
    if (!client) {
        client = new http_request(0, false);
        http_session s(2);
        s.set_variable(str("tcp_socket"), str::from(std::to_string(client->key())));
        create_http_session(s, str("benchbenchbenchbench"));
    }
    for (int i = 0; i < count; i++) {
        csta_add_monitor(1000 + i, str::format("%d@pbx.example", 1002 + i), str("benchbenchbenchbench"));
    }
    if (own) {
        csta_add_monitor(1, str("1001@pbx.example"), str("benchbenchbenchbench"));
    }
}

void BM_dnd(benchmark::State& st) {
    build();
    set_monitors((int)st.range(0), st.range(1) != 0);
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(set_extension_setting(1, str("dnd"), (i & 1) ? str("true") : str("false")));
        if (st.range(1)) {
            client->send_posted();
            client->detached_output = str();
        }
        drain(++i);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dnd)->Args({0, 0})->Args({1000, 0})->Args({1000, 1});

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // The settings are saved: into a scratch directory.
    char dir[] = "/tmp/tolvard-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double none = rep.times["BM_dnd/0/0"], others = rep.times["BM_dnd/1000/0"], own = rep.times["BM_dnd/1000/1"];
    if (none > 0) {
        printf("\nset_extension_setting dnd, 1000 monitors on other devices / none: %.3fx (goal: at most 1.5)\n",
               others / none);
        printf("set_extension_setting dnd, monitored with its event sent / none: %.3fx\n", own / none);
    }
    return 0;
}
