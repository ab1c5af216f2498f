// Registering the files stored in the program against copying the same
// bytes, in one run:
//   BM_register_stored_files  web_pages::register_file for every file of
//                             the build's table (the record entered by
//                             name, the bytes restored in place)
//   BM_memcpy_same_bytes      memcpy of every file's bytes into a buffer
//                             of the total size
// Both are given the same bytes per iteration (the files' total size).
// Restoring again bytes already restored only changes their values, never
// the work. Goal: registration costs at most 3x the copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "config/stored_files_table.h"
#include "config/web_pages.h"
#include "rate_reporter.h"

namespace {

int64_t total_bytes() {
    int64_t n = 0;
    for (int i = 0; i < stored_file_count; i++) n += stored_file_table[i].size;
    return n;
}

void BM_register_stored_files(benchmark::State& st) {
    for (auto _ : st) {
        for (int i = 0; i < stored_file_count; i++) {
            stored_file_entry& e = stored_file_table[i];
            web_pages::register_file(e.name, e.data, e.size);
        }
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * total_bytes());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_register_stored_files);

void BM_memcpy_same_bytes(benchmark::State& st) {
    std::vector<unsigned char> target((size_t)total_bytes());
    for (auto _ : st) {
        unsigned char* p = target.data();
        for (int i = 0; i < stored_file_count; i++) {
            const stored_file_entry& e = stored_file_table[i];
            memcpy(p, e.data, (size_t)e.size);
            p += e.size;
        }
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(st.iterations() * total_bytes());
    st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_memcpy_same_bytes);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    rate_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double reg = rep.rate["BM_register_stored_files"], copy = rep.rate["BM_memcpy_same_bytes"];
    printf("\n%d stored files, %lld bytes\n", stored_file_count, (long long)total_bytes());
    printf("%-58s %10.0f /s\n", "registrations of all stored files", reg);
    printf("%-58s %10.0f /s\n", "memcpy of the same bytes", copy);
    if (reg > 0) printf("%-58s %10.2fx (goal <= 3x)\n", "cost of registration against memcpy", copy / reg);
    benchmark::Shutdown();
    return 0;
}
