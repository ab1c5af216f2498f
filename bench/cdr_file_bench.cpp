// Call-record file lines appended per second, against a plain write() loop
// of the same lines to a file, in the same run:
//   append_cdr_file_line of a made line (the name trimmed, the file kept
//   open and looked up again once a second) vs write() of the same line to
//   a file kept open. Goal: at least 0.5 times the plain loop's rate.
// Also printed: the whole record of a leg (write_cdr_file_line: the name
// expanded with the date code, the line formatted with the domain's
// addresses and times, appended) against the same loop, and the line alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "config/schema.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "rate_reporter.h"
#include "trunkcalls/call_record_outputs.h"

namespace {

std::string& work_dir() {
    static std::string d;
    return d;
}

cdr_values& record() {
    static cdr_values v;
    return v;
}

void setup() {
    static bool done = false;
    if (done) return;
    done = true;
    char tmpl[] = "/tmp/tolvard-cdrbench-XXXXXX";
    work_dir() = mkdtemp(tmpl);
    if (chdir(work_dir().c_str()) != 0) abort();
    for (const table_def& d : table_defs) register_columns(d);
    domains.set(1, str("name"), str("pbx.example"), false, false);
    domain_alias.set(1, str("domain"), str("1"), false, false);
    domain_alias.set(1, str("name"), str("pbx.example"), false, false);
    trunks.set(1, str("name"), str("carrier"), false, false);
    set_setting(s_cdr_file_name, str("$c/$m/$d.csv"), false);
    cdr_values& v = record();
    v.domain = 1;
    v.trunk = 1;
    v.primary_id = str("a84b4c76e66710@pc33.example");
    v.call_id = str("3848276298220188511@pbx.example");
    v.from = str("\"Alice Smith\" <sip:201@pbx.example>");
    v.to = str("<sip:+4930123456@pbx.example;user=phone>");
    v.type = str("extcall");
    v.start = str("1709640000.250");
    v.connect = str("1709640010.000");
    v.end = str("1709641810.500");
    v.remote = str("+4930123456");
    v.local = str("201");
    v.ip = str("192.0.2.10");
}

void BM_cdr_file_line(benchmark::State& state) {
    setup();
    for (auto _ : state) write_cdr_file_line(record(), str(), false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cdr_file_line);

void BM_plain_write(benchmark::State& state) {
    setup();
    std::string line = format_cdr_file_line(record()).to_string();
    std::string name = work_dir() + "/plain.csv";
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        state.SkipWithError("cannot open the plain file");
        return;
    }
    for (auto _ : state)
        if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) state.SkipWithError("write failed");
    close(fd);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_plain_write);

// The line appended as the exchange appends it (the name trimmed, the file
// kept open and looked up again once a second), the line already made.
void BM_cdr_file_append(benchmark::State& state) {
    setup();
    str line = format_cdr_file_line(record());
    str name("cdr/append.csv");
    for (auto _ : state)
        if (!append_cdr_file_line(line, name)) state.SkipWithError("append failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cdr_file_append);

// For reference: the line alone, without its file.
void BM_cdr_line_format(benchmark::State& state) {
    setup();
    for (auto _ : state) benchmark::DoNotOptimize(format_cdr_file_line(record()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cdr_line_format);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double append = rep.rate["BM_cdr_file_append"], whole = rep.rate["BM_cdr_file_line"];
    double plain = rep.rate["BM_plain_write"], format = rep.rate["BM_cdr_line_format"];
    printf("\n%-58s %10.0f /s\n", "CDR file lines appended (append_cdr_file_line)", append);
    printf("%-58s %10.0f /s\n", "whole leg records (write_cdr_file_line)", whole);
    printf("%-58s %10.0f /s\n", "lines made alone (format_cdr_file_line)", format);
    printf("%-58s %10.0f /s\n", "the same lines by write() to an open file", plain);
    if (plain > 0) {
        printf("%-58s %10.2fx (goal >= 0.5x)\n", "ratio appended / write()", append / plain);
        printf("%-58s %10.2fx\n", "ratio whole records / write()", whole / plain);
    }
    benchmark::Shutdown();
    int rc = 0;
    if (!work_dir().empty()) {
        std::string command = "rm -rf '" + work_dir() + "'";
        if (system(command.c_str()) != 0) return 1;
    }
    return rc;
}
