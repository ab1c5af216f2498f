// Provisioning lookups, each against its peer in the same run:
//   find_pnp_file + find_accounts_for_mac over 50 entries and 1000 bound
//   MACs  vs  the same walks written by hand over plain std::maps
//   (goal: at most 2x the time);
//   ring-tone lookups a second on four threads (the leg's lookup: the
//   tone by name, the first vendor line matching the User-Agent, its
//   value) with a reload of the description every 10 ms  vs  none
//   (goal: at least 0.8x).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "config/identity.h"
#include "core/rewrite.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "config/ringtone_entries.h"
#include "rate_reporter.h"

namespace {

// Entries are named "f10" to "f59". With two digits throughout, name order equals number order, so
// a probe for "f40" passes 30 entries before it meets its own.
const int entry_count = 50;
const int mac_count = 1000;

// Gives 12 upper-case hex digits, one for each # in the patterns: 255 becomes "0004130000FF". The
// buffer has room for these and the terminator.
std::string mac_of(int i) {
    char b[16];
    snprintf(b, sizeof b, "000413%06X", i);
    return b;
}
// A requested name for each probe: the MAC file of a phone, so the walk
// passes the entries whose names sort before it.
std::string file_of(int i) { return "f40-" + mac_of(i) + ".cfg"; }

// Fills the shared tables once, however often the benchmark function is called. The tables are
// reset first, so the row numbers chosen below meet no older rows.
void build() {
    static bool built = false;
    if (built) return;
    built = true;
    reset_tables();
    domains.set(1, str("name"), str("pbx.example"), false, false);
    std::string description = "<plug-and-play>";
    for (int e = 0; e < entry_count; e++)
        description += "<file name=\"f" + std::to_string(10 + e) + "\"><pattern>f" + std::to_string(10 + e) +
                       "-############.cfg</pattern></file>";
    description += "</plug-and-play>";
    load_pnp_description(str::from(description));
    // Two accounts share every phone, as a desk phone with two lines.
    for (int i = 0; i < mac_count; i++) {
        for (int k = 0; k < 2; k++) {
            // Phone i gets accounts 2i+1 and 2i+2: phone 0 has 1 and 2, phone 999 has 1999 and
            // 2000. The user row and its alias row share that number, so one id text serves for
            // both links.
            int account = 1 + 2 * i + k;
            str id = str::format("%d", account);
            users.set(account, str("alias"), id, false, false);
            users.set(account, str("domain"), str("1"), false, false);
            user_alias.set(account, str("user"), id, false, false);
            user_alias.set(account, str("name"), str::format("%d", 1000 + account), false, false);
            // One row per account, both with the same address, so a look-up of one MAC has two
            // accounts to find.
            int row = macs.create_row(false);
            macs.set(row, str("adr"), str::from(mac_of(i)), false, false);
            macs.set(row, str("user"), id, false, false);
        }
    }
}

void BM_pnp_lookups(benchmark::State& st) {
    build();
    std::vector<std::pair<str, str>> probes;
    // The probe count is a power of two so that the loop can wrap with a mask. As there are only
    // 1000 phones, probes 1000 to 1023 repeat phones 0 to 23.
    for (int i = 0; i < 1024; i++) probes.emplace_back(str::from(file_of(i % mac_count)), str::from(mac_of(i % mac_count)));
    size_t i = 0;
    for (auto _ : st) {
        const auto& p = probes[i++ & 1023];
        bool needs = false;
        benchmark::DoNotOptimize(find_pnp_file(p.first, str("http"), needs));
        benchmark::DoNotOptimize(find_accounts_for_mac(p.second));
    }
    // One item is a file look-up together with an account look-up, as in BM_plain_maps; the ratio
    // in main() needs both to count alike.
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_pnp_lookups);

// The same walks by hand: entries in a std::map walked in name order with
// the pattern rule, MACs to accounts in a std::multimap, names in a map.
struct plain_entry {
    std::string pattern;
    bool http = true, anonymous = false;
};

// Name and pattern must have the same length, so no sign stands for a run of characters.
// "f40-0004130000FF.cfg" fits "f40-############.cfg": four literal characters, twelve hex digits,
// four literal characters.
bool plain_match(const std::string& name, const std::string& pattern) {
    if (name.size() != pattern.size()) return false;
    for (size_t k = 0; k < name.size(); k++) {
        char p = pattern[k], c = name[k];
        // The cast is needed because isxdigit() is undefined for negative char values.
        if (p == '?' || (p == '#' && isxdigit((unsigned char)c))) continue;
        if (p != c) return false;
    }
    return true;
}

void BM_plain_maps(benchmark::State& st) {
    std::map<std::string, plain_entry> entries;
    for (int e = 0; e < entry_count; e++)
        entries["f" + std::to_string(10 + e)].pattern = "f" + std::to_string(10 + e) + "-############.cfg";
    std::multimap<std::string, int> macs_by_adr;
    std::map<int, std::string> names;
    for (int i = 0; i < mac_count; i++)
        for (int k = 0; k < 2; k++) {
            int account = 1 + 2 * i + k;
            macs_by_adr.emplace(mac_of(i), account);
            names[account] = std::to_string(1000 + account);
        }
    std::vector<std::pair<std::string, std::string>> probes;
    for (int i = 0; i < 1024; i++) probes.emplace_back(file_of(i % mac_count), mac_of(i % mac_count));
    size_t i = 0;
    for (auto _ : st) {
        const auto& p = probes[i++ & 1023];
        std::string found;
        for (const auto& e : entries) {
            if (e.second.pattern.empty() || !plain_match(p.first, e.second.pattern)) continue;
            // The first matching pattern ends the walk, even if its entry is not open to HTTP;
            // found then stays empty and later entries are not tried.
            if (e.second.http) found = e.first;
            break;
        }
        benchmark::DoNotOptimize(found);
        // Collecting into a map keyed by name puts the accounts in name order: phone 0 gives
        // "1001" then "1002". Every account was entered in names above, so the index operator adds
        // nothing here.
        std::map<std::string, int> by_name;
        auto range = macs_by_adr.equal_range(p.second);
        for (auto it = range.first; it != range.second; ++it) by_name[names[it->second]] = it->second;
        std::vector<int> accounts;
        for (const auto& a : by_name) accounts.push_back(a.second);
        benchmark::DoNotOptimize(accounts);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_plain_maps);

// The round number is part of each value, so every reload brings a changed description. The angle
// brackets inside values are written as entities because the text is XML.
str tones_text(int round) {
    std::string v = std::to_string(round);
    std::string text = "<ringtones>";
    for (const char* name : {"intercom", "internal", "external", "group", "queue"})
        text += std::string("<tone name=\"") + name + "\"><vendor type=\"answer-mode\" ua=\"^snom\">Auto" + v +
                "</vendor><vendor type=\"alert-info\" ua=\"^Yealink\">&lt;http://x/" + v +
                "&gt;</vendor><vendor type=\"alert-info\" ua=\"\">&lt;http://y/" + v + "&gt;</vendor></tone>";
    return str::from(text + "</ringtones>");
}

// The leg's lookup of a tone (see add_ringtone_header).
str lookup_tone(const str& name, const str& agent) {
    // One get() serves the whole look-up, so find(), end() and the vendor walk use the same map
    // even though the reloader thread may load another between two get() calls.
    auto tones = ringtone_entries.get();
    auto it = tones->find(name);
    if (it == tones->end()) return str();
    // The order of the vendor lines decides: "snom360/8.7.3" stops at the first line, while
    // "PolycomSoundPointIP" fits neither expression and falls through to the last, whose empty ua
    // accepts any agent.
    for (const ringtone_vendor& v : it->second.vendors)
        if (v.ua.empty() || !regex_match_list(agent, v.ua, true).empty()) return v.value;
    return str();
}

std::atomic<int> reloader_users{0};
// Atomic because benchmark thread 0 sets it while the reloader thread reads it.
std::atomic<bool> reloader_stop{false};
std::thread reloader;

// Runs on all four benchmark threads. Thread 0 alone prepares and cleans up; the library holds
// every thread at the start and end of the timed loop, so the tones are loaded before the first
// look-up and the reloader outlasts the last one.
void ringtone_lookups(benchmark::State& st, bool reload) {
    if (st.thread_index() == 0) {
        load_ringtones(tones_text(0));
        if (reload) {
            // An earlier run of the same benchmark left the flag true, and the new thread would
            // end at once without this reset.
            reloader_stop = false;
            reloader = std::thread([] {
                for (int round = 1; !reloader_stop.load(); round++) {
                    load_ringtones(tones_text(round));
                    // The pause comes after the load, so the interval is 10 ms plus the time of
                    // the load itself.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
        }
    }
    const str names[] = {str("internal"), str("external"), str("group"), str("intercom")};
    const str agents[] = {str("snom360/8.7.3"), str("Yealink SIP-T46G"), str("PolycomSoundPointIP")};
    // Each thread starts at its own index, so the four do not begin with the same tone and agent.
    size_t i = (size_t)st.thread_index();
    for (auto _ : st) {
        benchmark::DoNotOptimize(lookup_tone(names[i & 3], agents[i % 3]));
        i++;
    }
    st.SetItemsProcessed(st.iterations());
    if (st.thread_index() == 0 && reload) {
        reloader_stop = true;
        // The thread must be joined before the next run assigns to reloader, since assigning over
        // a running std::thread ends the program. The wait can last about one pause, but falls
        // outside the timed loop.
        reloader.join();
    }
}

void BM_ringtones_reloading(benchmark::State& st) { ringtone_lookups(st, true); }
void BM_ringtones_steady(benchmark::State& st) { ringtone_lookups(st, false); }
// Wall-clock time is used so that time spent waiting for a reload counts; CPU time would hide it.
BENCHMARK(BM_ringtones_reloading)->Threads(4)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ringtones_steady)->Threads(4)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double ours = rep.rate["BM_pnp_lookups"], plain = rep.rate["BM_plain_maps"];
    // The library adds the registration options to the name. These two keys must follow any change
    // to Threads, UseRealTime or MinTime, or the rates are not found.
    double reloading = rep.rate["BM_ringtones_reloading/min_time:1.000/real_time/threads:4"];
    double steady = rep.rate["BM_ringtones_steady/min_time:1.000/real_time/threads:4"];
    printf("\n%-62s %12.0f /s\n", "find_pnp_file + find_accounts_for_mac", ours);
    printf("%-62s %12.0f /s\n", "the same walks over plain std::maps", plain);
    if (ours > 0) printf("%-62s %12.2fx (goal <= 2x)\n", "time, ours over plain maps", plain / ours);
    printf("%-62s %12.0f /s\n", "ring-tone lookups, 4 threads, reload every 10 ms", reloading);
    printf("%-62s %12.0f /s\n", "ring-tone lookups, 4 threads, no reload", steady);
    // This goal is about rate, not time, so ours goes on top here: 9 million against 10 million
    // look-ups a second gives 0.90x.
    if (steady > 0) printf("%-62s %12.2fx (goal >= 0.8x)\n", "rate, reloading over steady", reloading / steady);
    benchmark::Shutdown();
    return 0;
}
