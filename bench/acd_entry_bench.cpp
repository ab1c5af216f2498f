// The entry of a call into an agent group against the reads it cannot do
// without, in one run, on a queue of 200 logged-in agents (one registered
// device each) with a welcome prompt, music, a priority, a maximum waiting
// time and logged-out destinations set:
//   BM_acd_entry       acd::on_new_call for the next of 500 call objects:
//                      the black-list look-up, the logged-out test over
//                      the agents, the wait timer, the music and the
//                      welcome prompt (their link commands built and
//                      queued), the state and segment written back
//   BM_entry_cells     table::get of the cells that entry reads (the call
//                      object's and its leg's, the queue account's, the
//                      queue row's settings and the music row's)
// The call objects' columns and the queued commands are reset after each
// round of the 500 entries. Goal: an entry costs at most 5x the bare reads.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "calls/call_objects.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "groups/acd.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

const int agent_count = 200;
const int call_count = 500;
int domain = 0, queue = 0, queue_row = 0, moh = 0;
std::vector<int> calls, primaries;

str dec(int n) { return str::format("%d", n); }

int add_account(const char* type, const str& name) {
    table& records = table_by_name(str(type));
    int record = records.create_row(false);
    int u = users.create_row(false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("user"), dec(u), false, false);
    user_alias.set(alias, str("domain"), dec(domain), false, false);
    user_alias.set(alias, str("name"), name, false, false);
    users.set(u, str("type"), str(type), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    users.set(u, str("alias"), dec(alias), false, false);
    return u;
}

void setup_tables() {
    static bool done = false;
    if (done) return;
    done = true;
    for (const table_def& d : table_defs) register_columns(d);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    domains.set(domain, str("country_code"), str("1"), false, false);
    domains.set(domain, str("area_code"), str("978"), false, false);
    int da = domain_alias.create_row(false);
    domain_alias.set(da, str("domain"), dec(domain), false, false);
    domain_alias.set(da, str("name"), str("pbx.example"), false, false);
    str agents;
    for (int i = 0; i < agent_count; i++) {
        int u = add_account("extensions", dec(1000 + i));
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(u), false, false);
        registrations.set(r, str("fuser"), dec(u), false, false);
        registrations.set(r, str("contact"), str::format("sip:%d@192.0.2.%d:5060", 1000 + i, i % 250 + 1), false, false);
        if (!agents.empty()) agents += " ";
        agents += dec(1000 + i);
    }
    queue = add_account("acds", str("300"));
    queue_row = users.get(queue, str("id")).to_int();
    moh = mohs.create_row(false);
    mohs.set(moh, str("string"), str("file:queue.wav"), false, false);
    const char* settings[][2] = {{"wavfile0", "$m/welcome.wav"}, {"wait_time", "300"}, {"prio", "2"},
                                 {"primary_logged_out", "2000"}, {"all_unregistered", "2001"},
                                 {"contyp", "always"}};
    for (auto& s : settings) acds.set(queue_row, str(s[0]), str(s[1]), false, false);
    acds.set(queue_row, str("agents"), agents, false, false);
    acds.set(queue_row, str("moh"), dec(moh), false, false);
    for (int i = 0; i < call_count; i++) {
        int c = cobjs.create_row(false);
        str from = str::format("\"Caller\" <sip:978555%04d@pbx.example>;tag=%d", i, i);
        cobjs.set(c, str("domain"), dec(domain), false, false);
        cobjs.set(c, str("type"), str("acd"), false, false);
        cobjs.set(c, str("iu"), dec(queue), false, false);
        cobjs.set(c, str("from"), from, false, false);
        cobjs.set(c, str("to"), str("<sip:300@pbx.example>"), false, false);
        int leg = leg_create(true, dec(i + 1), str::format("c%d@host", i), from, str("<sip:300@pbx.example>"), c,
                             false);
        cobjs.set(c, str("leg"), dec(leg), false, false);
        calls.push_back(c);
        primaries.push_back(leg);
    }
}

void reset_calls() {
    for (int i = 0; i < call_count; i++) {
        for (const char* column : {"is", "i1", "i2", "state", "st", "ss", "priority"})
            cobjs.set(calls[i], str(column), str(), false, false);
        legs.set(primaries[i], str("state"), str(), false, false);
    }
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

// One iteration: the 500 calls enter in turn; their columns and the queued
// commands are reset outside the timing.
void BM_acd_entry(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        for (int i = 0; i < call_count; i++) acd(calls[i], 0).on_new_call();
        st.PauseTiming();
        for (int i = 0; i < call_count; i++)
            if (cobjs.get(calls[i], str("is")) != "init") st.SkipWithError("a call was not queued");
        reset_calls();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations() * call_count);
}
BENCHMARK(BM_acd_entry);

void BM_entry_cells(benchmark::State& st) {
    setup_tables();
    const char* call_cells[] = {"leg", "iu", "is", "if", "i1", "i2", "i3", "i4", "from", "to", "state", "st"};
    const char* queue_cells[] = {"contyp",  "prio",      "primary_logged_out", "all_logged_out", "all_unregistered",
                                 "flag",    "night",     "add_adr",            "add_cmc",        "wait_time",
                                 "wavfile0", "moh",      "agents"};
    std::vector<str> cc, qc;
    for (const char* c : call_cells) cc.push_back(str(c));
    for (const char* c : queue_cells) qc.push_back(str(c));
    const str c_id("id"), c_domain("domain"), c_string("string"), c_type("type");
    int i = 0;
    for (auto _ : st) {
        int c = calls[i];
        int total = 0;
        for (const str& name : cc) total += cobjs.get(c, name).length();
        total += legs.get(primaries[i], c_id).length();
        total += users.get(queue, c_id).length() + users.get(queue, c_domain).length();
        for (const str& name : qc) total += acds.get(queue_row, name).length();
        total += mohs.get(moh, c_domain).length() + mohs.get(moh, c_string).length();
        total += users.get(queue, c_type).length();
        benchmark::DoNotOptimize(total);
        i = (i + 1) % call_count;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_entry_cells);

}  // namespace

int main(int argc, char** argv) {
    return run_cost_ratio(argc, argv, "BM_acd_entry", "acd::on_new_call, 200 agents, welcome and music",
                          "BM_entry_cells", "table::get of the cells entry reads",
                          "cost ratio (entry time / cells time)", "5", "calls/s");
}
