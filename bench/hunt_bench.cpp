// A hunt group's stage changes against the lookups they cannot do without,
// in one run, over three stages of 50 extension members each (no member
// registered, so no leg is made and every pass does the same work):
//   BM_start_stages     hunt::start_stage for stage 1, 2 (dropping stage 1)
//                       and 3 (dropping stage 2) on one handler object
//   BM_member_lookups   for the same 150 member names: find_user and the
//                       registrations of the account using the extension
// The queued link commands are dropped every 256 passes in both.
// Goal: the stage changes cost at most 5x the lookups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_tables.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/mutex.h"
#include "core/main_mutex.h"
#include "groups/hunt.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

constexpr int members_per_stage = 50;
int domain = 0, call = 0;
str stage_lists[3];
std::vector<str> member_names;

str dec(int n) { return str::format("%d", n); }

int add_account(const char* type, const str& name) {
    table& records = table_by_name(str(type));
    int record = records.create_row(false);
    int account = users.create_row(false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("user"), dec(account), false, false);
    user_alias.set(alias, str("domain"), dec(domain), false, false);
    user_alias.set(alias, str("name"), name, false, false);
    users.set(account, str("alias"), dec(alias), false, false);
    users.set(account, str("type"), str(type), false, false);
    users.set(account, str("id"), dec(record), false, false);
    users.set(account, str("domain"), dec(domain), false, false);
    return account;
}

void setup_tables() {
    reset_tables();
    member_names.clear();
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int group = add_account("hunts", str("600"));
    for (int s = 0; s < 3; s++) {
        stage_lists[s] = str();
        for (int i = 0; i < members_per_stage; i++) {
            str name = dec(1000 + s * 100 + i);
            add_account("extensions", name);
            member_names.push_back(name);
            if (i) stage_lists[s] += ' ';
            stage_lists[s] += name;
        }
    }
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), dec(domain), false, false);
    cobjs.set(call, str("type"), str("hunt"), false, false);
    cobjs.set(call, str("iu"), dec(group), false, false);
    cobjs.set(call, str("from"), str("\"Al\" <sip:201@pbx.example>;tag=1"), false, false);
    cobjs.set(call, str("to"), str("<sip:600@pbx.example>"), false, false);
    int primary = leg_create(true, str("5"), str("abc@host"), cobjs.get(call, str("from")),
                             cobjs.get(call, str("to")), call, false);
    cobjs.set(call, str("leg"), dec(primary), false, false);
}

void drop_queue(int64_t n) {
    if (n % 256) return;
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

// Both run as the call-event worker does: holding main_mutex.
void BM_start_stages(benchmark::State& st) {
    mutex_holder held(main_mutex);
    setup_tables();
    int64_t n = 0;
    const str duration("20"), melody;
    for (auto _ : st) {
        hunt h(call, 0);
        bool a = h.start_stage(stage_lists[0], str(), duration, melody);
        bool b = h.start_stage(stage_lists[1], stage_lists[0], duration, melody);
        bool c = h.start_stage(stage_lists[2], stage_lists[1], duration, melody);
        benchmark::DoNotOptimize(a || b || c);
        drop_queue(++n);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_start_stages)->Unit(benchmark::kMicrosecond);

void BM_member_lookups(benchmark::State& st) {
    mutex_holder held(main_mutex);
    setup_tables();
    size_t found = 0;
    for (auto _ : st) {
        for (const str& name : member_names) {
            int account = find_user(domain, name, false);
            found += get_user_registrations(get_hot_desk_user(account), str()).size() + (account ? 1 : 0);
        }
        benchmark::DoNotOptimize(found);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_member_lookups)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_start_stages", "three stage changes of 50 members", "BM_member_lookups",
                          "find_user and registrations of the 150 members",
                          "cost of the stage changes against the lookups", "5");
}
