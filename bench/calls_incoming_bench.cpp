// Incoming calls at the call-control half against the server half's own
// ceiling for new dialogs, in one run:
//   BM_get_dialog_state  GetDialogState envelopes of admitted calls (an
//                        extension calling another one of its domain)
//                        dispatched as the http_thread_queue worker does
//                        (dispatch_ctrl_soap): identification, admission,
//                        the call object and its leg, SetCodecs, and the
//                        routing to 202 (no registration: 480, the leg
//                        terminated);
//                        the commands are taken off srv_queue and the
//                        rows cleared after each batch
//   BM_start_dialog      1,000 StartDialog commands drained by pbxsrv_soap,
//                        which pauses 5 ms after each (at most 200 a
//                        second whatever the handler costs)
// Both are timed on the wall clock: the ceiling is a pause, not work.
// Goal: GetDialogState events at least 10x the StartDialog ceiling.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/dialog_setup_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "core/server_lock.h"
#include "rate_reporter.h"

namespace {

const int batch = 256;

void setup_tables() {
    reset_tables();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int alias = domain_alias.create_row(false);
    domain_alias.set(alias, str("domain"), str("1"), false, false);
    domain_alias.set(alias, str("name"), str("pbx.example"), false, false);
    for (const char* name : {"201", "202"}) {
        int record = extensions.create_row(false);
        extensions.set(record, str("codecs"), str("pcmu pcma g722"), false, false);
        int u = users.create_row(false);
        int a = user_alias.create_row(false);
        user_alias.set(a, str("user"), str::format("%d", u), false, false);
        user_alias.set(a, str("domain"), str("1"), false, false);
        user_alias.set(a, str("name"), str(name), false, false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), str::format("%d", record), false, false);
        users.set(u, str("domain"), str("1"), false, false);
        users.set(u, str("alias"), str::format("%d", a), false, false);
    }
}

void clear_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void BM_get_dialog_state(benchmark::State& st) {
    setup_tables();
    std::vector<str> envelopes;
    for (int i = 0; i < batch; i++)
        envelopes.push_back(make_ctrl_envelope(str::format(
            "<sns:GetDialogState><Call-ID>%d</Call-ID><SIP-ID>bench-%d@192.0.2.5</SIP-ID>"
            "<From>&quot;Al&quot; &lt;sip:201@pbx.example&gt;;tag=%d</From><To>&lt;sip:202@pbx.example&gt;</To>"
            "<URI>sip:202@pbx.example</URI><Transport>udp:192.0.2.5:5060</Transport><Codec>-1</Codec>"
            "<Id>reg-%d</Id></sns:GetDialogState>",
            i, i, i, i)));
    for (auto _ : st) {
        for (const str& e : envelopes) dispatch_ctrl_soap(e);
        clear_srv_queue();
        cobjs.clear();
        legs.clear();
    }
    st.SetItemsProcessed(st.iterations() * batch);
}
BENCHMARK(BM_get_dialog_state)->UseRealTime();

void BM_start_dialog(benchmark::State& st) {
    start_dialog_values v;
    v.uri = "sip:202@192.0.2.9";
    v.from = "<sip:201@pbx.example>;tag=1";
    v.to = "<sip:202@192.0.2.9>";
    for (auto _ : st) {
        for (int i = 0; i < 1000; i++) {
            v.call_id = str::format("%08x@pbx", i);
            srv_start_dialog(v);
        }
        srv_run_mutex.lock();
        pbxsrv_soap();
        srv_run_mutex.unlock();
        mutex_holder h(ctrl_queue_mutex);
        ctrl_queue.clear();
    }
    st.SetItemsProcessed(st.iterations() * 1000);
}
BENCHMARK(BM_start_dialog)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv,
                          "BM_get_dialog_state/real_time", "GetDialogState events of admitted calls",
                          "BM_start_dialog/iterations:1/real_time", "StartDialogs drained (5 ms pause each)",
                          "10", 1);
}
