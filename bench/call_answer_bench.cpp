// Answers of forked calls against the bare link delivery, in one run:
//   BM_dialog_response_answer  a DialogResponse 200 envelope dispatched to
//                              the call objects: the answering leg
//                              connected (music stopped, 200 to both legs,
//                              ConnectCalls), the caller's ring timer
//                              cleared, the two other forked legs ended
//                              with 1487, charging started
//   BM_dialog_response_link    the same envelope through the link to a
//                              handler that does nothing
// The legs' rows and the queued commands are put back after each answer.
// Goal: answers handled per second at least 0.2x the envelopes delivered.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_tables.h"
#include "calls/call_objects.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/dialog_events.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

int call = 0, primary = 0;
int forked[3];

void setup_tables() {
    reset_tables();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), str::format("%d", domain), false, false);
    cobjs.set(call, str("type"), str("attendant"), false, false);
    primary = leg_create(true, str("5"), str("abc@host"), str("<sip:201@pbx.example>;tag=1"),
                         str("<sip:202@pbx.example>"), call, false);
    cobjs.set(call, str("leg"), str::format("%d", primary), false, false);
    for (int i = 0; i < 3; i++)
        forked[i] = leg_create(false, str::format("%d", 11 + i), str::format("%08x@pbx", i),
                               str("<sip:201@pbx.example>;tag=1"), str("<sip:202@pbx.example>"), call, false);
}

// Every leg ringing again, nothing queued.
void reset_call() {
    for (int l : forked) {
        legs.set(l, str("state"), str("alerting"), false, false);
        legs.set(l, str("connect"), str(), false, false);
    }
    legs.set(primary, str("state"), str("ringback"), false, false);
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

const str& envelope() {
    static str e = make_ctrl_envelope(
        str("<sns:DialogResponse><Call-ID>12</Call-ID><CSeq>2</CSeq><Code>200</Code><Method>INVITE</Method>"
            "<State>sendrecv</State><Redirect></Redirect><Explanation>OK</Explanation><HasSdp>true</HasSdp>"
            "</sns:DialogResponse>"));
    return e;
}

void ignore_response(const dialog_response_event& e) { benchmark::DoNotOptimize(e.code); }

// Commands queued for the server half since the last reset.
size_t queued() {
    mutex_holder h(srv_queue_mutex);
    return srv_queue.size();
}

void BM_dialog_response_answer(benchmark::State& st) {
    setup_tables();
    set_dialog_event_observer(dialog_event_observer());
    // The measured path must be the whole answer: the two other legs ended.
    dispatch_ctrl_soap(envelope());
    bool answered = legs.get(forked[0], str("state")) == "terminated" &&
                    legs.get(forked[2], str("state")) == "terminated" &&
                    !legs.get(forked[1], str("connect")).empty() && queued() > 0;
    reset_call();
    if (!answered) {
        st.SkipWithError("the DialogResponse 200 did not connect the call");
        return;
    }
    for (auto _ : st) {
        dispatch_ctrl_soap(envelope());
        st.PauseTiming();
        reset_call();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dialog_response_answer);

void BM_dialog_response_link(benchmark::State& st) {
    setup_tables();
    dialog_event_observer nothing;
    nothing.response = ignore_response;
    dialog_event_observer old = set_dialog_event_observer(nothing);
    for (auto _ : st) {
        dispatch_ctrl_soap(envelope());
        st.PauseTiming();
        reset_call();
        st.ResumeTiming();
    }
    set_dialog_event_observer(old);
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_dialog_response_link);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv,
                          "BM_dialog_response_answer", "DialogResponse 200 answered (connect, 2 legs ended)",
                          "BM_dialog_response_link", "DialogResponse 200 delivered to a handler doing nothing",
                          "0.2");
}
