// Publication of an account's state against the link it ends in, in one run:
//   notify_account_watchers of an extension with 200 dialog subscriptions
//   (the call toggles between connected and held by the other side, so
//   every publication sends: one body built, 200 documents with their versions, 200 SendNotify
//   commands queued) vs 200 send_srv_soap of a prebuilt SendNotify body of
//   the same size; goal: one publication at most 1.5x the time of the 200
//   sends, printed as the rate ratio (publications / batches of 200 sends,
//   goal >= 0.67x).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "config/schema.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/mutex.h"
#include "core/time.h"
#include "core/xml.h"
#include "link/link_frame.h"
#include "link/message_commands.h"
#include "messaging/account_events.h"
#include "rate_reporter.h"

namespace {

const int subscriptions = 200;
int watched = 0, call = 0;

void empty_link_queue() {
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

void build_tables() {
    static bool built = false;
    if (built) return;
    built = true;
    static std::string dir = std::filesystem::temp_directory_path() / "tolvard-publication-bench-XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) return;
    for (const table_def& d : table_defs) register_columns(d);
    // The defaults (max_expires among them: rows further ahead count as
    // left over from before a restart).
    settings_file_name = "pbx.xml";
    load_settings();
    int domain = domains.create_row(false);
    domains.set(domain, str("name"), str("localhost"), false, false);
    int da = domain_alias.create_row(false);
    domain_alias.set(da, str("domain"), decimal(domain), false, false);
    domain_alias.set(da, str("name"), str("localhost"), false, false);
    auto account = [domain](const char* name) {
        int record = extensions.create_row(false);
        int u = users.create_row(false);
        int alias = user_alias.create_row(false);
        user_alias.set(alias, str("user"), decimal(u), false, false);
        user_alias.set(alias, str("domain"), decimal(domain), false, false);
        user_alias.set(alias, str("name"), str(name), false, false);
        user_alias.set(alias, str("display"), str(name), false, false);
        users.set(u, str("type"), str("extensions"), false, false);
        users.set(u, str("id"), decimal(record), false, false);
        users.set(u, str("domain"), decimal(domain), false, false);
        users.set(u, str("alias"), decimal(alias), false, false);
        return u;
    };
    int caller = account("40");
    watched = account("41");
    rtimestamp expiry(rtimestamp::now().value + 120ll * 1000000000);
    for (int i = 0; i < subscriptions; i++) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), decimal(watched), false, false);
        registrations.set(r, str("event"), str("dialog"), false, false);
        registrations.set(r, str("callid"), str::format("sub-%d@192.168.1.%d", i, i % 250), false, false);
        registrations.set(r, str("contact"), str::format("sip:40@192.168.1.%d:5060", i % 250), false, false);
        registrations.set(r, str("date"), timestamp((uint64_t)expiry.value).to_hex(), false, false);
    }
    call = cobjs.create_row(false);
    cobjs.set(call, str("state"), str("connected"), false, false);
    cobjs.set(call, str("from"), str("\"Forty\" <sip:40@localhost>;tag=1"), false, false);
    cobjs.set(call, str("to"), str("<sip:41@localhost>;tag=2"), false, false);
    for (int e : {caller, watched}) {
        int leg = legs.create_row(false);
        legs.set(leg, str("ref"), decimal(call), false, false);
        legs.set(leg, str("ext"), decimal(e), false, false);
        legs.set(leg, str("cid"), str::format("leg%d-6b8d1c@192.168.1.10", leg), false, false);
        legs.set(leg, str("connect"), str("1"), false, false);
        if (e == caller) cobjs.set(call, str("leg"), decimal(leg), false, false);
    }
}

void BM_publication_200(benchmark::State& st) {
    build_tables();
    bool held = false;
    size_t sent = 0;
    for (auto _ : st) {
        held = !held;
        cobjs.set(call, str("state"), str(held ? "holding" : "connected"), false, false);
        notify_account_watchers(watched, 0);
        st.PauseTiming();
        sent = (size_t)count_srv_queue();
        empty_link_queue();
        messaging_requests.clear();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations());
    if (sent != (size_t)subscriptions) st.SkipWithError("a publication did not reach every subscription");
}
BENCHMARK(BM_publication_200);

void BM_send_srv_soap_200(benchmark::State& st) {
    build_tables();
    // The command of one held-call document as the publication sends it.
    str document(
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"12\" "
        "state=\"full\" entity=\"sip:41@localhost\"><dialog id=\"dummy\" call-id=\"leg1-6b8d1c@192.168.1.10\" "
        "direction=\"recipient\"><state>confirmed</state><remote><identity display=\"Forty\">sip:40@localhost"
        "</identity><target uri=\"sip:40@localhost\"/></remote><local><identity display=\"\">sip:41@localhost"
        "</identity><target uri=\"sip:41@localhost\"/></local></dialog></dialog-info>\r\n");
    str body = str::format("<sns:SendNotify><CallID>sub-1@192.168.1.1</CallID><Event>dialog</Event><Type>"
                           "application/dialog-info+xml</Type><Body>%s</Body></sns:SendNotify>",
                           xml_escape(document));
    for (auto _ : st) {
        for (int i = 0; i < subscriptions; i++) send_srv_soap(body);
        st.PauseTiming();
        empty_link_queue();
        st.ResumeTiming();
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_send_srv_soap_200);

}  // namespace

int main(int argc, char** argv) {
    return run_rate_ratio(argc, argv, "BM_publication_200", "publications to 200 dialog subscriptions",
                          "BM_send_srv_soap_200", "batches of 200 send_srv_soap (prebuilt envelope)", "0.67");
}
