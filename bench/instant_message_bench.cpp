// An instant message to an account with 50 registrations, in one run:
//   BM_send_pbx_instant_message  send_pbx_instant_message: the receiver's
//                                live registrations looked up, both
//                                name-addrs built, a fresh Call-ID, the
//                                SendMessage text queued for the server half
//   BM_command_text_alone        instant_message_command of the same 50 IDs,
//                                Call-ID, parties, body and subject (the
//                                text alone, nothing looked up or queued)
// The queued commands are dropped every 256 messages.
// Goal: the whole send costs at most 3x building the text alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench_tables.h"
#include "config/identity.h"
#include "config/table.h"
#include "core/mutex.h"
#include "messaging/instant_message.h"
#include "link/link_frame.h"
#include "rate_reporter.h"

namespace {

// Both hold row numbers of `users`, not of `extensions`; setup_tables sets them anew on each call.
int sender = 0, receiver = 0;

// Account and alias point at each other: `user_alias.user` holds the account row and `users.alias`
// the alias row, so both rows must exist before the links can be written. The returned row is what
// `tuser` of a registration refers to.
int add_account(int domain, const char* name) {
    int record = extensions.create_row(false);
    int account = users.create_row(false);
    users.set(account, str("type"), str("extensions"), false, false);
    users.set(account, str("id"), str::format("%d", record), false, false);
    users.set(account, str("domain"), str::format("%d", domain), false, false);
    int alias = user_alias.create_row(false);
    user_alias.set(alias, str("user"), str::format("%d", account), false, false);
    user_alias.set(alias, str("domain"), str::format("%d", domain), false, false);
    user_alias.set(alias, str("name"), str(name), false, false);
    users.set(account, str("alias"), str::format("%d", alias), false, false);
    return account;
}

// The library may call a benchmark function several times while it settles on an iteration count.
// The reset comes first so that registrations of an earlier call don't add to the 50 that the
// check after the send loop counts on.
void setup_tables() {
    reset_tables();
    int domain = domains.create_row(false);
    int name = domain_alias.create_row(false);
    domain_alias.set(name, str("domain"), str::format("%d", domain), false, false);
    domain_alias.set(name, str("name"), str("pbx.example"), false, false);
    domains.set(domain, str("alias"), str::format("%d", name), false, false);
    sender = add_account(domain, "41");
    receiver = add_account(domain, "42");
    for (int i = 0; i < 50; i++) {
        int r = registrations.create_row(false);
        registrations.set(r, str("tuser"), str::format("%d", receiver), false, false);
        registrations.set(r, str("contact"), str::format("sip:42@192.0.2.%d:5060", i + 1), false, false);
        registrations.set(r, str("callid"), str::format("reg-%d-a84b4c76e66710@192.0.2.%d", i, i + 1), false, false);
    }
}

// The caller increments before the call, so the first clearing comes after message 256, the next
// after 512. It runs inside the timed loop, its cost spread over 256 sends.
void drop_queue(int64_t n) {
    if (n % 256) return;
    mutex_holder h(srv_queue_mutex);
    srv_queue.clear();
}

const str body("The meeting moves to room 4 at 15:00. Please bring the slides.");

void BM_send_pbx_instant_message(benchmark::State& st) {
    setup_tables();
    int64_t n = 0, sent = 0;
    for (auto _ : st) {
        sent += send_pbx_instant_message(sender, receiver, str("text/plain"), body, str("Meeting"));
        drop_queue(++n);
    }
    // Guards the ratio: a send that reached fewer registrations would look cheaper than it is.
    // After 1000 messages the returned counts must add up to 50 000.
    if (sent != n * 50) st.SkipWithError("not every registration addressed");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_send_pbx_instant_message);

void BM_command_text_alone(benchmark::State& st) {
    setup_tables();
    std::vector<str> targets;
    // The table holds the receiver's rows alone here, so taking all of them yields the same 50
    // Call-IDs that the send addresses.
    for (int r : registrations.select_all(1000, 0, false)) targets.push_back(registrations.get(r, str("callid")));
    // Built ahead of the loop, so that the name look-ups stay out of the time of the text.
    str from = get_user_name_addr(sender, str()), to = get_user_name_addr(receiver, str());
    size_t length = 0;
    for (auto _ : st) {
        str text = instant_message_command(targets, str("k3j9x0aa@pbx"), from, to, str("text/plain"), body,
                                           str("Meeting"));
        length += text.length();
        benchmark::DoNotOptimize(text);
    }
    if (length == 0) st.SkipWithError("empty command");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_command_text_alone);

}  // namespace

int main(int argc, char** argv) {
    // The two BM_ strings have to match the names the library reports. Options such as UseRealTime
    // or Repetitions would append a suffix to them.
    return run_cost_ratio(argc, argv, "BM_send_pbx_instant_message", "send_pbx_instant_message, 50 registrations",
                          "BM_command_text_alone", "SendMessage text alone", "time ratio (send / text alone)", "3");
}
