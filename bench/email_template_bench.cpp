// E-mail template expansion against memcpy, in one run:
//   BM_expand_template  a template of about 50 KB with 200 commands
//                       (variables, escaped values, a conditional block,
//                       an enum) expanded with 20 variables
//   BM_memcpy_output    memcpy of the same number of output bytes
// Both report output bytes per second.
// Goal: the expansion reaches at least 0.1x the speed of memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_tables.h"
#include "messaging/email_templates.h"
#include "throughput_reporter.h"

namespace {

email_variables make_variables() {
    email_variables v;
    for (int i = 0; i < 18; i++) v[str::format("name%d", i)] = str::format("value <%d> & text of the mail %d", i, i);
    v[str("kind")] = str("voicemail");
    v[str("lang")] = str("en");
    return v;
}

// 200 commands in 50 blocks of four, each block after about 1000 bytes of
// plain HTML.
str make_template() {
    std::string t = "<html><head><title>Benchmark {ssi htmvar name1}</title></head><body>\r\n";
    std::string filler;
    while (filler.size() < 1000) filler += "<p>Plain text of the mail that is copied as it stands.</p>\r\n";
    for (int block = 0; block < 50; block++) {
        t += filler;
        t += "{ssi start kind voicemail}";
        t += "<b>{ssi htmvar name" + std::to_string(block % 18) + "}</b>";
        t += "{ssi variable name" + std::to_string((block + 5) % 18) + "}";
        t += "{ssi stop kind voicemail}";
        t += "\r\n";
    }
    t += "{ssi enum kind voicemail=Voice+mail =None}</body></html>\r\n";
    return str::from(t);
}

size_t output_size = 0;

void BM_expand_template(benchmark::State& st) {
    reset_tables();
    str text = make_template();
    email_variables v = make_variables();
    for (auto _ : st) {
        str out = expand_email_template(text, v, str("email_bench.htm"));
        output_size = (size_t)out.length();
        benchmark::DoNotOptimize(out);
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)output_size);
}
BENCHMARK(BM_expand_template);

void BM_memcpy_output(benchmark::State& st) {
    size_t n = output_size ? output_size : 50000;
    std::vector<char> from(n, 'x'), to(n);
    for (auto _ : st) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)n);
}
BENCHMARK(BM_memcpy_output);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double expand = rep.bytes_per_second["BM_expand_template"], copy = rep.bytes_per_second["BM_memcpy_output"];
    printf("\n%-50s %zu bytes, %d commands\n", "template output", output_size, 202);
    printf("%-50s %12.0f bytes/s\n", "template expansion", expand);
    printf("%-50s %12.0f bytes/s\n", "memcpy of the same output", copy);
    if (copy > 0) printf("%-50s %10.3fx (goal >= 0.1x)\n", "expansion against memcpy", expand / copy);
    benchmark::Shutdown();
    return 0;
}
