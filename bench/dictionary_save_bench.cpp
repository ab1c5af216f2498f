// Saving one page of the dictionary editor against writing the same bytes,
// in one run:
//   BM_save_translations  save_translations of the 100 items of one page in
//                         French, in a 5 000-item, four-language "dict.txt":
//                         the entries set, the current text read and
//                         rewritten, the `webpages` row written to its file
//   BM_write_file         write_file of the saved text (the same bytes) to a
//                         file of the working directory
// Both write through a synced temporary file. Goal: saving costs at most 3x
// the plain write.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "admin/editor_answers.h"
#include "bench_tables.h"
#include "core/file.h"
#include "rate_reporter.h"

namespace {

// 50 pages of 100 items, each with an English, German, French and Italian
// text; the page named on its first line only.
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

// The edited text of page_17.htm in French: every item with a new text.
str edited_page() {
    std::string t;
    for (int i = 0; i < 100; i++) t += "item_" + std::to_string(1700 + i) + ": texte " + std::to_string(i) + "\r\n";
    return str::from(t);
}

str saved_text;

void BM_save_translations(benchmark::State& st) {
    str content = edited_page();
    for (auto _ : st) {
        if (!save_translations(content, str("page_17.htm"), str("fr"))) st.SkipWithError("save refused");
    }
    int row = webpages.find(str("name"), str("dict.txt"));
    saved_text = webpages.get(row, str("content"));
    if (saved_text.length() < 100000) st.SkipWithError("the saved dictionary is too short");
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_save_translations)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

void BM_write_file(benchmark::State& st) {
    if (saved_text.empty()) st.SkipWithError("nothing saved");
    for (auto _ : st) {
        if (!write_file(saved_text, str("dict_copy.txt"))) st.SkipWithError("write failed");
    }
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_write_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    char dir[] = "/tmp/tolvard-dict-save-bench-XXXXXX";
    if (!mkdtemp(dir) || chdir(dir) != 0) return 1;
    std::string file = make_file();
    std::filesystem::create_directories("html");
    std::ofstream("html/dict.txt", std::ios::binary) << file;
    reset_tables();
    read_table(webpages, str("webpages"), 0, 0);
    printf("5000 items, 4 languages, %zu bytes\n", file.size());
    int rc = run_cost_ratio(argc, argv, "BM_save_translations/repeats:3/real_time", "save_translations of one page",
                            "BM_write_file/repeats:3/real_time", "write_file of the same bytes", "cost of the save against the write",
                            "3");
    std::filesystem::current_path("/tmp");
    std::filesystem::remove_all(dir);
    return rc;
}
