// Loading the translation dictionary against only splitting the same file
// into records and fields, in one run:
//   BM_load_dictionary   load_dictionary of a 5 000-item, four-language
//                        "dict.txt" (the override copy on disk): the file
//                        read, the header's languages published and the
//                        settings saved, names numbered, every text stored
//   BM_split_only        csv_next_line and csv_next_field over the same
//                        text until it is empty, nothing kept
// Goal: loading costs at most 3x the splitting.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/csv_records.h"
#include "rate_reporter.h"
#include "core/csv_records.h"
#include "config/translation.h"
#include "webpages/translation.h"

namespace {

// 50 pages of 100 items, each with an English, German, French and Italian
// text of 20 to 60 bytes; the page named on its first line only.
std::string make_file() {
    std::string f = "page\titem\ten\tde\tfr\tit\n";
    const char* words[] = {"account", "domain", "trunk", "Weiterleitung", "message", "Anrufbeantworter",
                           "conference", "r\xc3\xa9pondeur", "queue", "segreteria"};
    int w = 0;
    for (int p = 0; p < 50; p++) {
        for (int i = 0; i < 100; i++) {
            f += i == 0 ? "page_" + std::to_string(p) + ".htm" : std::string();
            f += "\titem_" + std::to_string(p * 100 + i);
            for (int l = 0; l < 4; l++) {
                f += '\t';
                int n = 2 + (p + i + l) % 5;
                for (int k = 0; k < n; k++) {
                    if (k) f += ' ';
                    f += words[w++ % 10];
                }
            }
            f += '\n';
        }
    }
    return f;
}

std::string file_text;

void BM_load_dictionary(benchmark::State& st) {
    for (auto _ : st) {
        load_dictionary();
        benchmark::DoNotOptimize(dictionary.size());
    }
    if (dictionary.size() != 20000) st.SkipWithError("the dictionary does not hold 20000 entries");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_load_dictionary)->Unit(benchmark::kMillisecond);

void BM_split_only(benchmark::State& st) {
    str text = str::from(file_text);
    for (auto _ : st) {
        str rest = text;
        int fields = 0;
        while (!rest.empty()) {
            str line = csv_next_line(rest);
            while (!line.empty()) {
                str field = csv_next_field(line, '\t');
                benchmark::DoNotOptimize(field);
                fields++;
            }
        }
        benchmark::DoNotOptimize(fields);
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_split_only)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/tolvard-dict-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    file_text = make_file();
    std::filesystem::create_directories("html");
    std::ofstream("html/dict.txt", std::ios::binary) << file_text;
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double load = rep.rate["BM_load_dictionary"], split = rep.rate["BM_split_only"];
    printf("\n5000 items, 4 languages, %zu bytes\n", file_text.size());
    printf("%-58s %10.1f /s\n", "load_dictionary", load);
    printf("%-58s %10.1f /s\n", "csv_next_line and csv_next_field only", split);
    if (load > 0) printf("%-58s %10.2fx (goal <= 3x)\n", "cost of loading against splitting", split / load);
    benchmark::Shutdown();
    std::filesystem::current_path("/tmp");
    std::filesystem::remove_all(dir);
    return 0;
}
