// MD5 and SHA-1 throughput of the exchange's own code against OpenSSL's
// libcrypto in the same run. libcrypto is loaded at run time, so the
// benchmark builds without it; without it only our figures are printed.
// Goals: MD5 at least 0.7x, SHA-1 at least 0.3x of libcrypto on 64 KiB.
#include <benchmark/benchmark.h>
#include "throughput_reporter.h"
#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/str.h"
#include "security/hash_text.h"
#include "security/md5.h"
#include "security/sha1.h"

typedef unsigned char* (*one_shot_fn)(const unsigned char*, size_t, unsigned char*);

static one_shot_fn peer_md5 = nullptr;
static one_shot_fn peer_sha1 = nullptr;

static void load_peer() {
    const char* names[] = {"libcrypto.so.3", "libcrypto.so", "libcrypto.so.1.1"};
    for (const char* n : names) {
        void* h = dlopen(n, RTLD_NOW | RTLD_LOCAL);
        if (!h) continue;
        peer_md5 = (one_shot_fn)dlsym(h, "MD5");
        peer_sha1 = (one_shot_fn)dlsym(h, "SHA1");
        if (peer_md5 && peer_sha1) return;
    }
    peer_md5 = peer_sha1 = nullptr;
}

static str input_of(int n) {
    str s('\0', n);
    char* p = s.writable_data();
    for (int i = 0; i < n; i++) p[i] = (char)(i * 31 + 7);
    return s;
}

static void BM_md5_ours(benchmark::State& state) {
    str data = input_of((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(md5(data));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_md5_openssl(benchmark::State& state) {
    if (!peer_md5) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    str data = input_of((int)state.range(0));
    unsigned char out[16];
    for (auto _ : state) benchmark::DoNotOptimize(peer_md5((const unsigned char*)data.data(), data.length(), out));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_sha1_ours(benchmark::State& state) {
    str data = input_of((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sha1(data));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

static void BM_sha1_ours_portable(benchmark::State& state) {
    sha1_use_extensions(false);
    str data = input_of((int)state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(sha1(data));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
    sha1_use_extensions(true);
}

static void BM_sha1_openssl(benchmark::State& state) {
    if (!peer_sha1) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    str data = input_of((int)state.range(0));
    unsigned char out[20];
    for (auto _ : state) benchmark::DoNotOptimize(peer_sha1((const unsigned char*)data.data(), data.length(), out));
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

// The digest response as the SIP server computes it for every REGISTER.
static void BM_digest_response(benchmark::State& state) {
    str nonce("0123456789abcdef0123456789abcdef"), user("100"), realm("example.com"), pass("secret"),
        method("REGISTER"), uri("sip:example.com");
    for (auto _ : state)
        benchmark::DoNotOptimize(compute_digest_response(nonce, user, realm, pass, method, uri, str(), str(), str()));
}

BENCHMARK(BM_md5_ours)->Arg(64)->Arg(65536);
BENCHMARK(BM_md5_openssl)->Arg(64)->Arg(65536);
BENCHMARK(BM_sha1_ours)->Arg(64)->Arg(65536);
BENCHMARK(BM_sha1_ours_portable)->Arg(65536);
BENCHMARK(BM_sha1_openssl)->Arg(64)->Arg(65536);
BENCHMARK(BM_digest_response);


static void print_ratio(const ratio_reporter& r, const char* label, const std::string& ours,
                        const std::string& peer, double goal) {
    auto a = r.bytes_per_second.find(ours), b = r.bytes_per_second.find(peer);
    if (a == r.bytes_per_second.end() || b == r.bytes_per_second.end() || b->second <= 0) {
        printf("%s: no ratio (peer not measured)\n", label);
        return;
    }
    double ratio = a->second / b->second;
    printf("%s: %.2fx of libcrypto (goal %.1fx) %s\n", label, ratio, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

int main(int argc, char** argv) {
    load_peer();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "MD5 64 KiB", "BM_md5_ours/65536", "BM_md5_openssl/65536", 0.7);
    print_ratio(reporter, "SHA-1 64 KiB", "BM_sha1_ours/65536", "BM_sha1_openssl/65536", 0.3);
    print_ratio(reporter, "SHA-1 64 KiB (portable code)", "BM_sha1_ours_portable/65536", "BM_sha1_openssl/65536",
                0.3);
    print_ratio(reporter, "MD5 64 B", "BM_md5_ours/64", "BM_md5_openssl/64", 0.7);
    print_ratio(reporter, "SHA-1 64 B", "BM_sha1_ours/64", "BM_sha1_openssl/64", 0.3);
    benchmark::Shutdown();
    return 0;
}
