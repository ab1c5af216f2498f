// SRTP and AES counter mode of the exchange's own code against their peers in
// the same run:
//   - protect + unprotect of 172-byte RTP packets (12-byte header, 160 bytes
//     of G.711) against libsrtp2 (linked; Debian builds it on NSS), goal at
//     least 0.3x;
//   - AES-128 counter mode of our portable tables against OpenSSL's
//     libcrypto with its AES instructions switched off (OPENSSL_ia32cap set
//     before libcrypto is loaded at run time), goal at least 0.4x.
// Our code with the processor's AES instructions is printed for comparison.
#include <benchmark/benchmark.h>
#include "throughput_reporter.h"
#include <dlfcn.h>
#include <srtp2/srtp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "security/aes.h"
#include "security/srtp.h"

static const uint8_t master[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

static void make_rtp(uint8_t* buf, uint16_t sequence) {
    uint8_t h[12] = {0x80, 0, (uint8_t)(sequence >> 8), (uint8_t)sequence, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
    memcpy(buf, h, 12);
    for (int j = 0; j < 160; j++) buf[12 + j] = (uint8_t)(j * 3 + sequence);
}

static void BM_srtp_ours(benchmark::State& state) {
    int tag = (int)state.range(0);
    srtp_context sender, receiver;
    sender.tag_length = receiver.tag_length = tag;
    sender.init(str(master, 16), str(master + 16, 14), str());
    receiver.init(str(master, 16), str(master + 16, 14), str());
    uint8_t buf[172];
    uint16_t sequence = 0;
    for (auto _ : state) {
        make_rtp(buf, sequence++);
        str packet(buf, 172);
        if (!sender.protect_rtp(packet) || !receiver.unprotect_rtp(packet)) {
            state.SkipWithError("round trip failed");
            break;
        }
        benchmark::DoNotOptimize(packet);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 172);
}

// The same with the portable AES tables.
static void BM_srtp_ours_portable(benchmark::State& state) {
    aes_use_extensions(false);
    BM_srtp_ours(state);
    aes_use_extensions(true);
}

static srtp_t libsrtp_session(int tag, bool sending) {
    srtp_policy_t p;
    memset(&p, 0, sizeof p);
    if (tag == 10)
        srtp_crypto_policy_set_rtp_default(&p.rtp);
    else
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&p.rtp);
    srtp_crypto_policy_set_rtcp_default(&p.rtcp);
    p.ssrc.type = sending ? ssrc_any_outbound : ssrc_any_inbound;
    p.key = const_cast<uint8_t*>(master);
    p.window_size = 128;
    srtp_t s = nullptr;
    if (srtp_create(&s, &p) != srtp_err_status_ok) return nullptr;
    return s;
}

static void BM_srtp_libsrtp(benchmark::State& state) {
    int tag = (int)state.range(0);
    srtp_t sender = libsrtp_session(tag, true), receiver = libsrtp_session(tag, false);
    if (!sender || !receiver) {
        state.SkipWithError("libsrtp2 session not created");
        return;
    }
    uint8_t buf[172 + SRTP_MAX_TRAILER_LEN];
    uint16_t sequence = 0;
    for (auto _ : state) {
        make_rtp(buf, sequence++);
        int len = 172;
        if (srtp_protect(sender, buf, &len) != srtp_err_status_ok ||
            srtp_unprotect(receiver, buf, &len) != srtp_err_status_ok) {
            state.SkipWithError("libsrtp2 round trip failed");
            break;
        }
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * 172);
    srtp_dealloc(sender);
    srtp_dealloc(receiver);
}

static void aes_ctr_ours(benchmark::State& state, bool extensions) {
    aes_use_extensions(extensions);
    int n = (int)state.range(0);
    aes_cm_context c;
    c.set_key(str(master, 16), str(master + 16, 14));
    std::vector<uint8_t> data(n, 0x5a);
    for (auto _ : state) {
        c.counter_block[14] = c.counter_block[15] = 0;
        c.keystream_left = 0;
        c.crypt(data.data(), n);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * n);
    aes_use_extensions(true);
}

static void BM_aes_ctr_ours_portable(benchmark::State& state) { aes_ctr_ours(state, false); }
static void BM_aes_ctr_ours_instructions(benchmark::State& state) { aes_ctr_ours(state, true); }

// The EVP calls of libcrypto, found at run time.
struct evp_api {
    void* (*ctx_new)() = nullptr;
    const void* (*aes_128_ctr)() = nullptr;
    int (*encrypt_init)(void*, const void*, void*, const unsigned char*, const unsigned char*) = nullptr;
    int (*encrypt_update)(void*, unsigned char*, int*, const unsigned char*, int) = nullptr;
    void (*ctx_free)(void*) = nullptr;
};
static evp_api evp;

static void load_libcrypto() {
    // Read by libcrypto when it is loaded: no AES-NI (bit 57), no PCLMULQDQ (bit 33).
    setenv("OPENSSL_ia32cap", "~0x200000200000000", 1);
    const char* names[] = {"libcrypto.so.3", "libcrypto.so", "libcrypto.so.1.1"};
    for (const char* name : names) {
        void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!h) continue;
        evp.ctx_new = (void* (*)())dlsym(h, "EVP_CIPHER_CTX_new");
        evp.aes_128_ctr = (const void* (*)())dlsym(h, "EVP_aes_128_ctr");
        evp.encrypt_init = (int (*)(void*, const void*, void*, const unsigned char*, const unsigned char*))dlsym(
            h, "EVP_EncryptInit_ex");
        evp.encrypt_update = (int (*)(void*, unsigned char*, int*, const unsigned char*, int))dlsym(h, "EVP_EncryptUpdate");
        evp.ctx_free = (void (*)(void*))dlsym(h, "EVP_CIPHER_CTX_free");
        if (evp.ctx_new && evp.aes_128_ctr && evp.encrypt_init && evp.encrypt_update && evp.ctx_free) return;
    }
    evp = evp_api();
}

static void BM_aes_ctr_openssl_no_aesni(benchmark::State& state) {
    if (!evp.ctx_new) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    int n = (int)state.range(0);
    void* ctx = evp.ctx_new();
    uint8_t iv[16] = {0};
    memcpy(iv, master + 16, 14);
    evp.encrypt_init(ctx, evp.aes_128_ctr(), nullptr, master, iv);
    std::vector<uint8_t> data(n, 0x5a);
    int out = 0;
    for (auto _ : state) {
        evp.encrypt_update(ctx, data.data(), &out, data.data(), n);
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * n);
    evp.ctx_free(ctx);
}

BENCHMARK(BM_srtp_ours)->Arg(10)->Arg(4);
BENCHMARK(BM_srtp_ours_portable)->Arg(10);
BENCHMARK(BM_srtp_libsrtp)->Arg(10)->Arg(4);
BENCHMARK(BM_aes_ctr_ours_portable)->Arg(160)->Arg(8192);
BENCHMARK(BM_aes_ctr_ours_instructions)->Arg(160)->Arg(8192);
BENCHMARK(BM_aes_ctr_openssl_no_aesni)->Arg(160)->Arg(8192);


static void print_ratio(const ratio_reporter& r, const char* label, const std::string& ours, const std::string& peer,
                        const char* peer_name, double goal) {
    auto a = r.bytes_per_second.find(ours), b = r.bytes_per_second.find(peer);
    if (a == r.bytes_per_second.end() || b == r.bytes_per_second.end() || b->second <= 0) {
        printf("%s: no ratio (not measured)\n", label);
        return;
    }
    double ratio = a->second / b->second;
    printf("%s: %.2fx of %s (goal %.1fx) %s\n", label, ratio, peer_name, goal, ratio >= goal ? "ok" : "BELOW GOAL");
}

int main(int argc, char** argv) {
    load_libcrypto();
    if (srtp_init() != srtp_err_status_ok) {
        fprintf(stderr, "libsrtp2 did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "SRTP protect+unprotect 172 B, 80-bit tag", "BM_srtp_ours/10", "BM_srtp_libsrtp/10",
                "libsrtp2", 0.3);
    print_ratio(reporter, "SRTP protect+unprotect 172 B, 32-bit tag", "BM_srtp_ours/4", "BM_srtp_libsrtp/4",
                "libsrtp2", 0.3);
    print_ratio(reporter, "SRTP protect+unprotect 172 B, 80-bit tag, portable AES", "BM_srtp_ours_portable/10",
                "BM_srtp_libsrtp/10", "libsrtp2", 0.3);
    print_ratio(reporter, "AES-128-CTR 8 KiB, portable", "BM_aes_ctr_ours_portable/8192",
                "BM_aes_ctr_openssl_no_aesni/8192", "libcrypto without AES-NI", 0.4);
    print_ratio(reporter, "AES-128-CTR 160 B, portable", "BM_aes_ctr_ours_portable/160",
                "BM_aes_ctr_openssl_no_aesni/160", "libcrypto without AES-NI", 0.4);
    print_ratio(reporter, "AES-128-CTR 8 KiB, AES instructions", "BM_aes_ctr_ours_instructions/8192",
                "BM_aes_ctr_openssl_no_aesni/8192", "libcrypto without AES-NI", 0.4);
    benchmark::Shutdown();
    return 0;
}
