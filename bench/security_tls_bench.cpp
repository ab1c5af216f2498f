// TLS in memory: full handshakes per second of a server and a client
// object in one thread (RSA-1024, the built-in certificate), against
// libcrypto's RSA-1024 signatures per second in the same run (goal at
// least 0.08x: a handshake costs the server one private-key operation and
// the client one public-key operation, plus the hashing of both sides);
// and the throughput of 16 KB application records (RC4 with the SHA-1
// MAC, sending and receiving side) against `openssl speed -evp rc4` with
// 16 KB blocks, run from here. libcrypto is loaded at run time and the
// openssl command is run as a child; without them only our figures are
// printed.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "core/str.h"
#include "libcrypto_peer.h"
#include "security/builtin_certificate.h"
#include "security/rc4.h"
#include "security/tls.h"
#include "security/x509.h"

static libcrypto_rsa libcrypto;
static const int rsa_pkcs1_padding = 1;

static void setup_store() {
    static bool done = [] {
        certificate::load_default();
        certificate::store(certificate::c_server, str(builtin_ca_name), str(builtin_ca_certificate), str());
        return true;
    }();
    (void)done;
}

static bool handshake(tls& client, tls& server) {
    client.connect();
    for (int round = 0; round < 10; round++) {
        str c = client.write(str());
        server.read(c);
        str s = server.write(str());
        client.read(s);
        if (c.empty() && s.empty()) break;
    }
    return client.is_established() && server.is_established();
}

static void BM_tls_full_handshake(benchmark::State& state) {
    setup_store();
    for (auto _ : state) {
        tls client, server;
        if (!handshake(client, server)) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

static void BM_rsa1024_sign_openssl(benchmark::State& state) {
    if (!libcrypto.d2i) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    certificate c;
    c.set_pem(str("default"), str(), str(builtin_private_key));
    const unsigned char* p = (const unsigned char*)c.key_der.data();
    void* rsa = libcrypto.d2i(nullptr, &p, c.key_der.length());
    unsigned char hash[36] = {1, 2, 3};
    unsigned char out[512];
    for (auto _ : state) benchmark::DoNotOptimize(libcrypto.encrypt(36, hash, out, rsa, rsa_pkcs1_padding));
    state.SetItemsProcessed(state.iterations());
}

// One 16 KB record sent and received (RC4 and HMAC-SHA1 on both sides).
static void BM_tls_record_16k(benchmark::State& state) {
    setup_store();
    tls client, server;
    if (!handshake(client, server)) {
        state.SkipWithError("handshake failed");
        return;
    }
    str data('\x5a', 16384);
    for (auto _ : state) {
        str wire = client.write(data);
        benchmark::DoNotOptimize(server.read(wire));
    }
    state.SetBytesProcessed(state.iterations() * 16384);
}

static void BM_rc4_16k_ours(benchmark::State& state) {
    rc4_state s;
    rc4_setup(s, str('\x01', 16));
    str data('\x5a', 16384);
    for (auto _ : state) benchmark::DoNotOptimize(rc4_crypt(s, data));
    state.SetBytesProcessed(state.iterations() * 16384);
}

BENCHMARK(BM_tls_full_handshake)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsa1024_sign_openssl)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_tls_record_16k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rc4_16k_ours)->Unit(benchmark::kMicrosecond);

// Bytes per second of `openssl speed -evp rc4` on 16 KB blocks; 0 when the
// command is missing or prints something else.
static double openssl_rc4_speed() {
    FILE* f = popen("openssl speed -provider legacy -provider default -evp rc4 -bytes 16384 -seconds 2 2>/dev/null", "r");
    if (!f) return 0;
    char line[512];
    double value = 0;
    while (fgets(line, sizeof line, f)) {
        std::string l = line;
        if (l.rfind("RC4", 0) == 0 || l.rfind("rc4", 0) == 0) {
            size_t k = l.find_last_of("0123456789.");
            size_t b = l.find_last_of(" \t", k);
            if (k != std::string::npos && b != std::string::npos) value = atof(l.substr(b + 1, k - b).c_str()) * 1000.0;
        }
    }
    pclose(f);
    return value;
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            if (r.counters.count("items_per_second")) items_[r.benchmark_name()] = r.counters.at("items_per_second");
            if (r.counters.count("bytes_per_second")) bytes_[r.benchmark_name()] = r.counters.at("bytes_per_second");
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        double hs = items_["BM_tls_full_handshake"];
        double signs = items_["BM_rsa1024_sign_openssl"];
        double ratio = signs > 0 ? hs / signs : 0;
        std::printf("full handshakes/s (client and server in one thread): %.0f; libcrypto RSA-1024 signs/s: %.0f: "
                    "%.3fx (goal 0.08x) %s\n",
                    hs, signs, ratio, signs <= 0 ? "no peer" : ratio >= 0.08 ? "ok" : "BELOW GOAL");
        double peer = openssl_rc4_speed();
        double record = bytes_["BM_tls_record_16k"];
        double rc4 = bytes_["BM_rc4_16k_ours"];
        std::printf("16 KB records (RC4 + HMAC-SHA1, send and receive): %.0f MB/s; our RC4 alone: %.0f MB/s; "
                    "openssl speed -evp rc4: %.0f MB/s: records %.2fx, RC4 %.2fx%s\n",
                    record / 1e6, rc4 / 1e6, peer / 1e6, peer > 0 ? record / peer : 0.0, peer > 0 ? rc4 / peer : 0.0,
                    peer > 0 ? "" : " (no peer)");
    }

private:
    std::map<std::string, double> items_, bytes_;
};

int main(int argc, char** argv) {
    libcrypto.load();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
