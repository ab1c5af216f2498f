// Provisioning templates, in one run:
//   BM_generate_pnp_file      a 4 KiB template with 60 placeholders and a
//                             loop over 4 accounts, through generate_pnp_file
//                             (template read, expansion; no copy, no log)
//   BM_expand_template        the plain expander over the same text with a
//                             map of the same names
//   BM_adrbook_loop           an address-book loop over 1000 rows
//   BM_account_loop           an account loop making as many passes
// Each reports calls per second (as "bytes").
// Goals: generate_pnp_file at most 5x the time of expand_template; the
// address-book loop at most 3x the time of the account loop.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "config/pnp_entries.h"
#include "provisioning/pnp_files.h"
#include "provisioning/pnp_template.h"
#include "throughput_reporter.h"

namespace {

// Makes the domain and an alias row of the same name that points back to it. The returned row
// number is what accounts and address-book rows store as their domain.
int add_domain(const char* name) {
    int d = domains.create_row(false);
    domains.set(d, str("name"), str(name), false, false);
    int a = domain_alias.create_row(false);
    domain_alias.set(a, str("name"), str(name), false, false);
    domain_alias.set(a, str("domain"), decimal(d), false, false);
    return d;
}

// Builds one account as three linked rows: the extension, a user row whose type and id point to
// it, and an alias row that carries the name. The result is the user row's number, which is what
// the account lists hold and what address-book rows store as "user".
int add_account(int domain, const std::string& name) {
    int e = extensions.create_row(false);
    extensions.set(e, str("password"), str("secret"), false, false);
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), decimal(e), false, false);
    users.set(u, str("domain"), decimal(domain), false, false);
    int a = user_alias.create_row(false);
    user_alias.set(a, str("name"), str::from(name), false, false);
    user_alias.set(a, str("user"), decimal(u), false, false);
    user_alias.set(a, str("domain"), decimal(domain), false, false);
    // The user and its alias refer to each other, so this link can be set only now that the alias
    // row has a number.
    users.set(u, str("alias"), decimal(a), false, false);
    return u;
}

// About 4 KiB: 44 placeholders at the top level and a loop whose body holds
// 14 more (60 with its two loop keywords).
std::string make_template() {
    std::string t = "<?xml version=\"1.0\"?>\n<settings>\n";
    // The 44 lines go through these six names in turn: seven full rounds, then "mac" and "lc". The
    // count therefore never stops between "password-start" and "password-end"; a total such as 46
    // would leave a start without its end.
    const char* names[] = {"mac", "lc", "attribute model", "password-start", "password-end", "lc 3"};
    for (int i = 0; i < 44; i++)
        t += "  <setting name=\"value" + std::to_string(i) + "\" perm=\"R\">{" + names[i % 6] + "}</setting>\n";
    // The text between the braces is also a key of the map in BM_expand_template; change both
    // together.
    t += "{loop-start 1 5}";
    for (int i = 0; i < 14; i++) t += "  <line n=\"{lc}\" item=\"" + std::to_string(i) + "\">{account}</line>\n";
    t += "{loop-end}";
    while (t.size() < 4096 - 12) t += "<!-- pad -->";
    // The closing tag and its newline are the 12 bytes that the padding loop leaves free. A pad is
    // 12 bytes too, so the loop stops at 4084 to 4095 bytes and the finished text has 4096 to
    // 4107.
    t += "</settings>\n";
    return t;
}

// Filled by setup() with user row numbers: all 1000 accounts, the first four of them, and the
// first alone. The benchmarks pick their number of loop passes by the list they pass.
std::vector<int> four;
std::vector<int> thousand;
std::vector<int> one;
str tmpl;

// Each benchmark calls this first, so any of them can be run alone with a filter; the work is done
// once. The tables are reset before rows are added, and the directory is changed before "html" is
// created in it.
void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    reset_tables();
    char dir[] = "/tmp/tolvard-pnp-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) abort();
    set_setting_raw(s_tftp_log, str("false"));
    int d = add_domain("home.example");
    for (int i = 0; i < 1000; i++) thousand.push_back(add_account(d, std::to_string(1000 + i)));
    four.assign(thousand.begin(), thousand.begin() + 4);
    one.assign(thousand.begin(), thousand.begin() + 1);
    for (int i = 0; i < 1000; i++) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), decimal(d), false, false);
        // All 1000 rows belong to the first account, the one in the list that BM_adrbook_loop
        // passes.
        adrbook.set(r, str("user"), decimal(one[0]), false, false);
        adrbook.set(r, str("first"), str::format("First%d", i), false, false);
        adrbook.set(r, str("number"), str::format("%d", 5000 + i), false, false);
    }
    // Another account's rows do not slow this one's loop down.
    for (int i = 0; i < 5000; i++) {
        int r = adrbook.create_row(false);
        adrbook.set(r, str("domain"), decimal(d), false, false);
        adrbook.set(r, str("user"), decimal(thousand[1]), false, false);
    }
    // The keys are the file names the benchmarks pass in: "bench.xml" for generate_pnp_file and
    // "loops.cfg" for the two loop templates. A renamed file needs its entry renamed as well.
    pnp_entry_map m;
    pnp_entry x;
    x.encoding = "xml";
    m[str("bench.xml")] = x;
    m[str("loops.cfg")] = pnp_entry();
    pnp_entries.set(m);
    std::string t = make_template();
    mkdir("html", 0700);
    // The temporary stream is closed at the end of this statement, so the whole template is on
    // disk before a benchmark reads it. The same text is kept in tmpl for the plain expander, so
    // both work on equal input.
    std::ofstream("html/bench.xml") << t;
    tmpl = str::from(t);
}

std::map<str, str> attributes() {
    // The address is four raw bytes, 127.0.0.1. The explicit length is needed because the second
    // byte is zero and would end a C string.
    return {{str("ip"), str("\x7f\x00\x00\x01", 4)}, {str("mac"), str("0004F2000001")}, {str("model"), str("m1")},
            {str("filename"), str("bench.xml")}};
}

void BM_generate_pnp_file(benchmark::State& st) {
    setup();
    auto a = attributes();
    for (auto _ : st) {
        str out = generate_pnp_file(four, str("bench.xml"), a);
        benchmark::DoNotOptimize(out);
    }
    // Counting one byte per call makes bytes_per_second, the figure main() reads from the
    // reporter, a count of calls.
    st.SetBytesProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_generate_pnp_file);

void BM_expand_template(benchmark::State& st) {
    setup();
    // A flat map stands in for the values that generate_pnp_file works out from the accounts and
    // attributes. It is built outside the timed loop, so its cost does not count.
    std::map<str, str> v{{str("mac"), str("0004F2000001")}, {str("lc"), str("1")}, {str("attribute model"), str("m1")},
                         {str("lc 3"), str("4")}, {str("account"), str("1000")}, {str("loop-start 1 5"), str()}};
    for (auto _ : st) {
        str out = expand_template(tmpl, v);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_expand_template);

void BM_adrbook_loop(benchmark::State& st) {
    setup();
    auto a = attributes();
    str text("{adrbook-start}<e n=\"{adrbook-first-name}\" t=\"{adrbook-number}\"/>{adrbook-end}");
    for (auto _ : st) {
        // One account with 1000 address-book rows gives 1000 passes, against 1000 accounts with
        // one pass each in BM_account_loop. Both bodies hold two placeholders, which keeps the
        // work per pass comparable.
        str out = expand_pnp_template(text, str("loops.cfg"), str(), one, a, 1);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_adrbook_loop);

void BM_account_loop(benchmark::State& st) {
    setup();
    auto a = attributes();
    str text("{loop-start}<e n=\"{lc}\" t=\"{id}\"/>{loop-end}");
    for (auto _ : st) {
        str out = expand_pnp_template(text, str("loops.cfg"), str(), thousand, a, 1);
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations());
}
BENCHMARK(BM_account_loop);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double gen = rep.bytes_per_second["BM_generate_pnp_file"], plain = rep.bytes_per_second["BM_expand_template"];
    double adr = rep.bytes_per_second["BM_adrbook_loop"], acc = rep.bytes_per_second["BM_account_loop"];
    // The length is 0 when a filter kept every benchmark from running, since only setup() fills
    // tmpl.
    printf("\n%-50s %zu bytes\n", "template", (size_t)tmpl.length());
    // Calls per second are inverse to time, so the peer's rate goes on top: 20,000 plain
    // expansions against 5,000 generated files a second is 4x the time.
    if (gen > 0) printf("%-50s %10.3fx (goal <= 5x)\n", "generate_pnp_file time against expand_template", plain / gen);
    if (adr > 0) printf("%-50s %10.3fx (goal <= 3x)\n", "address-book loop time against account loop", acc / adr);
    benchmark::Shutdown();
    return 0;
}
