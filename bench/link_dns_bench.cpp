// DNSRequests answered from the resolver's cache, against the link's own
// command rate, in one run: each iteration queues a batch of envelopes on
// srv_queue (envelopes written once by the writers) and runs the command drain (pbxsrv_soap, srv_run_mutex held as
// the sip_thread_queue worker holds it):
//   BM_dns_request_cached  DNSRequest for a cached name; each one writes its
//                          DNSResponse onto ctrl_queue (emptied per batch)
//   BM_plain_command       RegisterResponse for a registration that is not
//                          parked: an envelope without StartDialog whose
//                          handler reads its five values and looks the
//                          Call-ID up (the frame's cost and a table look-up)
// Goal: cached DNSRequests at least 0.5x the plain command rate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/mutex.h"
#include "core/netconf.h"
#include "link/dns_link.h"
#include "link/link_frame.h"
#include "link/register_commands.h"
#include "sipserver/dns_resolver.h"
#include "core/server_lock.h"
#include "rate_reporter.h"

namespace {

const int batch = 256;

void drain_batch() {
    srv_run_mutex.lock();
    pbxsrv_soap();
    srv_run_mutex.unlock();
    mutex_holder h(ctrl_queue_mutex);
    ctrl_queue.clear();
}

// The one envelope a writer just queued, taken off the queue again: each
// iteration queues copies of it (sharing its buffer, as writers do).
str take_envelope() {
    mutex_holder h(srv_queue_mutex);
    str e = srv_queue.back();
    srv_queue.clear();
    return e;
}

void BM_dns_request_cached(benchmark::State& st) {
    dns_services.clear();
    dns_services.add_entry(str("sip.example.test"), str("192.0.2.10"), 3600, dns_a);
    srv_dns_request(str("sip.example.test"), str("arg 1"), str("a"));
    str envelope = take_envelope();
    for (auto _ : st) {
        for (int i = 0; i < batch; i++) queue_srv_soap(envelope);
        drain_batch();
    }
    st.SetItemsProcessed(st.iterations() * batch);
    dns_services.clear();
}
BENCHMARK(BM_dns_request_cached);

void BM_plain_command(benchmark::State& st) {
    srv_register_response(str("4711abcd@192.0.2.1"), 2, 200, str("OK"), 3600);
    str envelope = take_envelope();
    for (auto _ : st) {
        for (int i = 0; i < batch; i++) queue_srv_soap(envelope);
        drain_batch();
    }
    st.SetItemsProcessed(st.iterations() * batch);
}
BENCHMARK(BM_plain_command);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv,
                          "BM_dns_request_cached", "DNSRequests answered from the cache",
                          "BM_plain_command", "commands without StartDialog (RegisterResponse, no record)",
                          "0.5");
}
