// The start of a direct call to an extension against the two lookups it
// cannot do without, in one run, on 500 extensions (one registered device
// each) and an address book of 10 000 rows (half of the domain, half
// personal):
//   BM_attendant_call_start  attendant::new_call for the next extension:
//                            black list, permissions, forwarding, the
//                            address book, the timers, one leg rung with
//                            its StartDialog, the state written back
//   BM_lookup_and_registrations  lookup_address_book for the caller and
//                            get_user_registrations of the same extension
// The rung legs, the queued commands and the call object's columns are
// reset after each call.
// Goal: call starts per second at least 0.5x the lookups per second (a call
// start costs at most twice the two lookups).
#include <benchmark/benchmark.h>

#include <vector>

#include "calls/call_objects.h"
#include "config/registration_query.h"
#include "config/identity.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"
#include "voice/attendant.h"

namespace {

const int extension_count = 500;
const int book_rows = 10000;
int domain = 0, call = 0, primary = 0;
std::vector<int> accounts;
const char* caller_from = "\"Al\" <sip:9780000042@pbx.example>;tag=1";

str dec(int n) { return str::format("%d", n); }

void setup_tables() {
    static bool done = false;
    if (!done) {
        for (const table_def& d : table_defs) register_columns(d);
        done = true;
    }
    for (const table_def& d : table_defs) d.t->clear();
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    domains.set(domain, str("country_code"), str("1"), false, false);
    domains.set(domain, str("area_code"), str("978"), false, false);
    int da = domain_alias.create_row(false);
    domain_alias.set(da, str("domain"), dec(domain), false, false);
    domain_alias.set(da, str("name"), str("pbx.example"), false, false);
    accounts.clear();
    for (int i = 0; i < extension_count; i++) {
        int record = extensions.create_row(false);
        extensions.set(record, str("password"), str("secret"), false, false);
        int u = users.create_row(false);
        int alias = user_alias.create_row(false);
        user_alias.set(alias, str("user"), dec(u), false, false);
        user_alias.set(alias, str("domain"), dec(domain), false, false);
        user_alias.set(alias, str("name"), dec(1000 + i), false, false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), dec(record), false, false);
        users.set(u, str("domain"), dec(domain), false, false);
        users.set(u, str("alias"), dec(alias), false, false);
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), dec(u), false, false);
        registrations.set(r, str("fuser"), dec(u), false, false);
        registrations.set(r, str("contact"), str::format("sip:%d@192.0.2.%d:5060", 1000 + i, i % 250 + 1), false, false);
        registrations.set(r, str("callid"), str::format("reg-%d@pbx", i), false, false);
        accounts.push_back(u);
    }
    for (int i = 0; i < book_rows; i++) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("number"), str::format("+1978%07d", i), false, false);
        adrbook.set(r, str("domain"), dec(domain), false, false);
        if (i % 2) adrbook.set(r, str("user"), dec(accounts[i % extension_count]), false, false);
        adrbook.set(r, str("first"), str::format("Name%d", i), false, false);
        adrbook.set(r, str("type"), str(i % 7 ? "" : "white"), false, false);
    }
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), dec(domain), false, false);
    cobjs.set(call, str("type"), str("attendant"), false, false);
    cobjs.set(call, str("from"), str(caller_from), false, false);
    primary = leg_create(true, str("5"), str("abc@host"), str(caller_from), str("<sip:1000@pbx.example>"), call, false);
    cobjs.set(call, str("leg"), dec(primary), false, false);
}

void clear_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void reset_call() {
    for (int l : legs.select(str("ref"), dec(call), 1 << 20, 0, false))
        if (l != primary) legs.delete_row(l);
    for (const char* column : {"is", "i1", "state", "ia", "cmc", "st", "ss"}) cobjs.set(call, str(column), str(), false, false);
    legs.set(primary, str("state"), str(), false, false);
    clear_srv_queue();
}

void BM_attendant_call_start(benchmark::State& st) {
    setup_tables();
    int i = 0;
    for (auto _ : st) {
        {
            attendant a(call, 0);
            a.new_call(accounts[i], false);
        }
        st.PauseTiming();
        reset_call();
        i = (i + 1) % extension_count;
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_attendant_call_start);

void BM_lookup_and_registrations(benchmark::State& st) {
    setup_tables();
    str from(caller_from);
    int i = 0;
    for (auto _ : st) {
        str cmc;
        str shown = lookup_address_book(from, domain, accounts[i], cmc);
        std::vector<int> regs = get_user_registrations(accounts[i], str());
        benchmark::DoNotOptimize(shown.length());
        benchmark::DoNotOptimize(regs.data());
        i = (i + 1) % extension_count;
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_lookup_and_registrations);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv, "BM_attendant_call_start", "direct calls started (500 extensions)",
                          "BM_lookup_and_registrations", "address-book lookup + registrations", "0.5");
}
