// Blind transfers against routing the same call to the same target, in one
// run:
//   BM_blind_refer        cobj_on_dialog_refer: 202 in a call with 201 sends
//                         REFER to 203 (one registration): the Refer-To
//                         parsed, 202's leg ended with 486, 201 made the
//                         primary leg and the call routed to 203 as 202
//   BM_route_alone        cobj_route_to_destination of the same call object
//                         to the same target as 202
// The call object, its legs and the queued commands are made afresh before
// each transfer (outside the timing).
// Goal: transfers per second at least 0.5x the routings per second.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_tables.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "config/schema.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "rate_reporter.h"
#include "sip/uri.h"

namespace {

int domain = 0, a201 = 0, a202 = 0, a203 = 0;
int call = 0, primary = 0, transferor = 0;

str dec(int n) { return str::format("%d", n); }

int add_account(const char* name) {
    int record = extensions.create_row(false);
    int u = users.create_row(false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("user"), dec(u), false, false);
    user_alias.set(alias, str("domain"), dec(domain), false, false);
    user_alias.set(alias, str("name"), str(name), false, false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), dec(record), false, false);
    users.set(u, str("domain"), dec(domain), false, false);
    users.set(u, str("alias"), dec(alias), false, false);
    return u;
}

void setup_tables() {
    reset_tables();
    set_setting(s_max_loop, str("1000000000"), false);
    domain = domains.create_row(false);
    domains.set(domain, str("name"), str("pbx.example"), false, false);
    int alias = domain_alias.create_row(false);
    domain_alias.set(alias, str("domain"), dec(domain), false, false);
    domain_alias.set(alias, str("name"), str("pbx.example"), false, false);
    a201 = add_account("201");
    a202 = add_account("202");
    a203 = add_account("203");
    int r = registrations.create_row(false);
    registrations.set(r, str("tuser"), dec(a203), false, false);
    registrations.set(r, str("fuser"), dec(a203), false, false);
    registrations.set(r, str("contact"), str("sip:203@192.0.2.13:5060"), false, false);
    registrations.set(r, str("callid"), str("reg-3@192.0.2.13"), false, false);
}

void clear_srv_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

// A connected call of 201 (primary leg "5") and 202 (leg "7"); the rows of
// the previous one removed.
void fresh_call() {
    legs.clear();
    cobjs.clear();
    clear_srv_queue();
    call = cobjs.create_row(false);
    cobjs.set(call, str("domain"), dec(domain), false, false);
    cobjs.set(call, str("type"), str("attendant"), false, false);
    cobjs.set(call, str("from"), str("<sip:201@pbx.example>;tag=1"), false, false);
    cobjs.set(call, str("to"), str("<sip:202@pbx.example>"), false, false);
    primary = leg_create(true, str("5"), str("abc@host"), cobjs.get(call, str("from")), cobjs.get(call, str("to")),
                         call, false);
    legs.set(primary, str("ext"), dec(a201), false, false);
    legs.set(primary, str("state"), str("connected"), false, false);
    cobjs.set(call, str("leg"), dec(primary), false, false);
    transferor = leg_create(false, str("7"), str("def@pbx"), str(), str(), call, false);
    legs.set(transferor, str("ext"), dec(a202), false, false);
    legs.set(transferor, str("state"), str("connected"), false, false);
}

void BM_blind_refer(benchmark::State& st) {
    setup_tables();
    dialog_refer_event e;
    e.call_id = str("7");
    e.refer_to = str("\"Cy\" <sip:203@pbx.example>");
    for (auto _ : st) {
        st.PauseTiming();
        fresh_call();
        st.ResumeTiming();
        cobj_on_dialog_refer(e);
    }
    if (cobjs.get(call, str("leg")) != dec(primary)) st.SkipWithError("the transfer did not happen");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_blind_refer);

void BM_route_alone(benchmark::State& st) {
    setup_tables();
    for (auto _ : st) {
        st.PauseTiming();
        fresh_call();
        st.ResumeTiming();
        cobj_route_to_destination(a202, call, sip_uri(str("sip:203@pbx.example")), str());
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_route_alone);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv,
                          "BM_blind_refer", "blind REFERs handled (to an extension, one device)",
                          "BM_route_alone", "routings to the same target (cobj_route_to_destination)",
                          "0.5");
}
