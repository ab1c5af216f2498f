// Registrar decisions against the size of the registrations table: the same
// decisions with 1k and with 50k rows in the table (the other rows belong to
// other accounts, as on a busy system). The cost must not grow with the
// table: the 50k/1k time ratio is printed for
//   a refresh (REGISTER with the Call-ID of an existing row),
//   a new device registration followed by its removal (Expires 0),
//   the live device registrations of an account (get_user_registrations).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "admin/state_changes.h"
#include "config/registration_query.h"
#include "config/registrations.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/time.h"
#include "link/register_commands.h"
#include "messaging/account_events.h"

namespace {

const int accounts = 1000;   // the domain's extensions; fixed for every size
const int small_table = 1000;
const int large_table = 50000;

register_request request_of(int account, int serial) {
    register_request r;
    str name = decimal(1000 + account);
    r.call_id = str::format("reg-%d-%d@bench", account, serial);
    r.cseq = 1;
    r.from = str::format("<sip:%s@pbx.example>;tag=t%d", name, serial);
    r.to = str::format("<sip:%s@pbx.example>", name);
    r.transport = "udp:192.0.2.1:5060";
    r.expires = "3600";
    r.contact = str::format("<sip:%s@192.0.2.1:%d>", name, 5060 + serial % 1000);
    r.user_agent = "Bench/1.0";
    return r;
}

// The account model and a registrations table of the given size: one live
// row per extension of the domain, the rest for accounts elsewhere.
int built_rows = -1;
void build(int rows) {
    if (built_rows == rows) return;
    static bool registered = false;
    if (!registered) {
        for (const table_def& d : table_defs) register_columns(d);
        registered = true;
    }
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
    for (int i = 1; i <= accounts; i++) handle_register_request(request_of(i, 0));
    rtimestamp expiry(rtimestamp::now().value + (int64_t)300 * 1000000000);
    str date = timestamp((uint64_t)expiry.value).to_hex();
    for (int n = accounts; n < rows; n++) {
        int other = 100000 + n;
        int r = registrations.create_row(false);
        registrations.set(r, str("domain"), str("2"), false, false);
        registrations.set(r, str("fuser"), decimal(other), false, false);
        registrations.set(r, str("tuser"), decimal(n % 5 == 0 ? other - 1 : other), false, false);
        registrations.set(r, str("event"), n % 5 == 0 ? str("message-summary") : str(), false, false);
        registrations.set(r, str("callid"), str::format("filler-%d@elsewhere", n), false, false);
        registrations.set(r, str("instance"), str::format("<urn:uuid:%d>", n), false, false);
        registrations.set(r, str("contact"), str::format("<sip:%d@198.51.100.1:%d>", other, n), false, false);
        registrations.set(r, str("date"), date, false, false);
    }
    built_rows = rows;
}

// The stand-ins of the link and the notifications keep what they are asked
// to send; empty them now and then so the run measures decisions only.
void drain(size_t i) {
    if (i & 1023) return;
    {
        mutex_holder h(srv_queue_mutex);
        srv_queue.clear();
    }
    messaging_requests.clear();
    admin_requests.clear();
}

void BM_refresh(benchmark::State& st) {
    build((int)st.range(0));
    std::vector<register_request> requests;
    for (int i = 1; i <= accounts; i++) requests.push_back(request_of(i, 0));
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(handle_register_request(requests[i % accounts]).code);
        drain(++i);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_refresh)->Arg(small_table)->Arg(large_table);

void BM_register_and_remove(benchmark::State& st) {
    build((int)st.range(0));
    std::vector<register_request> adds, removes;
    for (int i = 1; i <= accounts; i++) {
        adds.push_back(request_of(i, 1));
        removes.push_back(request_of(i, 1));
        removes.back().expires = "0";
    }
    size_t i = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(handle_register_request(adds[i % accounts]).code);
        benchmark::DoNotOptimize(handle_register_request(removes[i % accounts]).code);
        drain(++i);
    }
    st.SetItemsProcessed(st.iterations() * 2);
}
BENCHMARK(BM_register_and_remove)->Arg(small_table)->Arg(large_table);

void BM_user_registrations(benchmark::State& st) {
    build((int)st.range(0));
    size_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(get_user_registrations(1 + (int)(i++ % accounts), str()).size());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_user_registrations)->Arg(small_table)->Arg(large_table);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0) {
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                if (r.counters.count("items_per_second"))
                    rates[r.benchmark_name()] = r.counters.at("items_per_second");
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;   // nanoseconds per iteration
    std::map<std::string, double> rates;
};

void print_ratio(const ratio_reporter& rep, const char* label, const std::string& name) {
    std::string small = name + "/" + std::to_string(small_table), large = name + "/" + std::to_string(large_table);
    auto a = rep.times.find(small), b = rep.times.find(large);
    if (a == rep.times.end() || b == rep.times.end() || a->second <= 0) return;
    auto r = rep.rates.find(large);
    printf("%-44s %8.3fx   (%.0f/s with 50k rows)\n", label, b->second / a->second,
           r == rep.rates.end() ? 0.0 : r->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    printf("\nTime with 50k rows / time with 1k rows (goal: at most 1.5)\n");
    print_ratio(rep, "refresh decision", "BM_refresh");
    print_ratio(rep, "new registration + removal decisions", "BM_register_and_remove");
    print_ratio(rep, "get_user_registrations", "BM_user_registrations");
    return 0;
}
