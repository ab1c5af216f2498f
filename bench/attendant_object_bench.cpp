// The attendant's handler object against the same table work by hand, in
// one run:
//   BM_attendant_object  build the object from the call object's row, enter
//                        a state ("wait_digits" and "special" in turn: no
//                        prompt to build), destroy it (the state written
//                        back and the row saved)
//   BM_by_hand           the same table::get calls, the same link commands
//                        (time segment, "press" cleared, SetDialogState)
//                        and the same table::set and save_row
// The queued link commands are dropped every 256 events in both.
// Goal: the object costs at most 3x the work by hand.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "calls/call_objects.h"
#include "calls/time_segments.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/link_frame.h"
#include "rate_reporter.h"
#include "sip/constants.h"
#include "voice/attendant.h"

namespace {

int call = 0, primary = 0;

void setup_tables() {
    static bool done = false;
    if (!done) {
        for (const table_def& d : table_defs) register_columns(d);
        done = true;
    }
    for (const table_def& d : table_defs) d.t->clear();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int record = attendants.create_row(false);
    int account = users.create_row(false);
    users.set(account, str("type"), str("attendants"), false, false);
    users.set(account, str("id"), str::format("%d", record), false, false);
    users.set(account, str("domain"), str::format("%d", domain), false, false);
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(call, str("type"), str("attendant"), false, false);
    cobjs.set(call, str("iu"), str::format("%d", account), false, false);
    cobjs.set(call, str("i1"), str("0 "), false, false);
    cobjs.set(call, str("is"), str("special"), false, false);
    primary = leg_create(true, str("5"), str("abc@host"), str("<sip:201@pbx.example>;tag=1"),
                         str("<sip:300@pbx.example>"), call, false);
    cobjs.set(call, str("leg"), str::format("%d", primary), false, false);
}

void drop_queue(int64_t n) {
    if (n % 256) return;
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void BM_attendant_object(benchmark::State& st) {
    setup_tables();
    const str states[2] = {str("wait_digits"), str("special")};
    int64_t n = 0;
    for (auto _ : st) {
        {
            attendant a(call, 0);
            a.set_state(states[n & 1]);
        }
        drop_queue(++n);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_attendant_object);

void BM_by_hand(benchmark::State& st) {
    setup_tables();
    const str states[2] = {str("wait_digits"), str("special")};
    const char* columns[] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"};
    int64_t n = 0;
    for (auto _ : st) {
        int leg = cobjs.get(call, str("leg")).to_int();
        str id = legs.get(leg, str("id"));
        str values[9];
        for (int i = 0; i < 9; i++) values[i] = cobjs.get(call, str(columns[i]));
        int account = cobjs.get(call, str("iu")).to_int();
        benchmark::DoNotOptimize(users.get(account, str("domain")).to_int());
        benchmark::DoNotOptimize(users.get(account, str("id")).to_int());
        const str& next = states[n & 1];
        cobj_set_segment(call, str("dw"));
        srv_set_dialog_timeout(id, str(), str("press"), str());
        srv_set_dialog_state(leg, id, str(), false, true, false, str(), true, 200, c_session_progress,
                             legs.get(leg, str("pic")), false);
        if (next != values[0]) {
            cobjs.set(call, str("is"), next, false, true);
            cobjs.save_row(call, true);
        }
        drop_queue(++n);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_by_hand);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double object = rep.rate["BM_attendant_object"], hand = rep.rate["BM_by_hand"];
    printf("\n%-58s %10.0f /s\n", "events through the attendant object", object);
    printf("%-58s %10.0f /s\n", "the same table and link work by hand", hand);
    if (object > 0) printf("%-58s %10.2fx (goal <= 3x)\n", "cost of the object against by hand", hand / object);
    benchmark::Shutdown();
    return 0;
}
