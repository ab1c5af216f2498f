// Keys of the trunk-access dialogue against keys that no dialogue takes, in
// one run:
//   BM_extcall_dtmf   cobj_on_dialog_dtmf of the caller's leg of an "extcall"
//                     call object in number entry: the handler built from
//                     the row, the key appended to the entry (the first key
//                     of an entry silences the prompt), the changed columns
//                     written back; every 16th key is "*", which restarts
//                     the entry with the prompt "num" (SetDialogState, the
//                     segment, the columns saved)
//   BM_noop_dtmf      the same events to a call object of a type without a
//                     key handler (the event looked up and dropped)
// Goal: extcall keys per second at least 0.2x the no-op keys per second.
#include <benchmark/benchmark.h>

#include "bench_tables.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

str dec(int n) { return str::format("%d", n); }

int call = 0;

void setup(const char* type) {
    reset_tables();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), dec(domain), false, false);
    cobjs.set(call, str("type"), str(type), false, false);
    cobjs.set(call, str("state"), str("connected"), false, false);
    cobjs.set(call, str("is"), str("num"), false, false);
    int leg = leg_create(true, str("5"), str("abc@host"), str("<sip:201@pbx.example>"), str("<sip:800@pbx.example>"),
                         call, false);
    cobjs.set(call, str("leg"), dec(leg), false, false);
}

void clear_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void run_keys(benchmark::State& st, const char* type) {
    setup(type);
    dialog_dtmf_event e;
    e.call_id = str("5");
    const str digit("7"), star("*");
    unsigned i = 0;
    for (auto _ : st) {
        e.dtmf = (++i & 15) == 0 ? star : digit;
        cobj_on_dialog_dtmf(e);
        if ((i & 255) == 0) {
            st.PauseTiming();
            clear_srv_queue();
            st.ResumeTiming();
        }
    }
    st.SetItemsProcessed(st.iterations());
    clear_srv_queue();
    if (std::string(type) == "extcall") {
        // The entry after 15 digits and a star: empty again, state "num".
        cobjs.set(call, str("i6"), str(), false, false);
        for (int k = 0; k < 3; k++) {
            e.dtmf = digit;
            cobj_on_dialog_dtmf(e);
        }
        if (cobjs.get(call, str("i6")) != "777") st.SkipWithError("keys not collected");
    }
}

void BM_extcall_dtmf(benchmark::State& st) { run_keys(st, "extcall"); }
BENCHMARK(BM_extcall_dtmf);

void BM_noop_dtmf(benchmark::State& st) { run_keys(st, "nokeys"); }
BENCHMARK(BM_noop_dtmf);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv, "BM_extcall_dtmf", "extcall::on_dtmf keys", "BM_noop_dtmf",
                          "keys to a type without key handler", "0.2");
}
