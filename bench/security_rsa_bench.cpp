// RSA private-key operations per second, ours against OpenSSL's libcrypto
// in the same run, for a 1024-bit key (the built-in certificate's) and a
// 2048-bit key generated for this benchmark. A TLS handshake with an RSA
// key exchange costs the server one private-key operation, so the rate is
// also the ceiling on handshakes per second of one core. libcrypto is
// loaded at run time; without it only our figures are printed.
// Goal: at least 0.1x of libcrypto for both sizes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/str.h"
#include "libcrypto_peer.h"
#include "security/builtin_certificate.h"
#include "security/pem.h"
#include "security/rsa.h"
#include "security/x509.h"

static const char key_2048[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIEowIBAAKCAQEA0bRr4XMIwWfYMnGHTxktF7rsqeLC/m1jtwX+DgfrQQT/7kGY\n"
    "ACbs19Zo3vofrj6lvCSKXaqGvIQGVK64m3n463YW1Gm6homXg9JPMZk7zpI5h1k0\n"
    "9ZafsfLMo2nbhDoHGbh9TscWXlrWdX4Htjv3ANb5ya7kPCxLe7Hai7gb5ehzfCah\n"
    "LHPuPEUvb6WFOddK8PUHfYBiJFz2sCU1FmW6UNjnxeShBZwl5KGSObBpmUYNjic7\n"
    "UCNOxkcoG1Q7q+eObXH9iqi1FVe5YoD0Ck6Oy2f1dCok9WSQY59OeutIMKW6oi39\n"
    "Sv//WKgbcxQP1HC7WZ5G19SWtTXa05dgNTA/AwIDAQABAoIBABDMhT/gOTlVGkqg\n"
    "MZiyiZw3CzJoyfobxTsqLbnuBHiG8AGkG4sXky2PLYN/Qf5xYlF6E+OA/54mbWNn\n"
    "Q76gvMIQCbAmcBzK9OpIdLOidNoNeLJRAR8TW+OjcaU9m6oyA9OZpeAjrrUMTdXH\n"
    "rNJ6Z0UX85amff4cBkf4bWt36jQ2j7LVo1Fpazi7QmaxvN4+Lae6l3IY+XFGxOE4\n"
    "ud7H2BxV66jeBOGoxbdH1ghuUCgeS2hrXY+5Zv5VeYsEJyBhNdEcUnUFgZGuhrr7\n"
    "EcNbNYna1q/Heyq6yK1Dx/I1j7DEiOrUJYFTu2I4YmwqK+ptxX6BQ9Ay+xyJDb90\n"
    "3DDLvBECgYEA8TJFdr1niYrNhMssMJ1tLhnU81uCwemDlvqaTexpJCY/1+L9DYfL\n"
    "oHZbUG0tBY2JDoFlKTBVPWSwcjt1987PeQX5/n31UMpl7Dg4k217mHb9/0p4rihs\n"
    "Lq8dOO216Jkjq6mpXYRjp0wpVw1cn6cQTw9A5CIkwk/4g3Q0fQ9Z6/0CgYEA3pNY\n"
    "6uUEK6Js4ju6ApgrgeEogYVY1UVGGvSP68WNEssF5huU42EP2DnUFxIH5aJLA5lA\n"
    "j2OicJPKZ3D/nHygaY00JAsLbU32j1vunoT7GTD+j7uUpf3t+b4LC8y4c0aNYvhF\n"
    "aZQIdpN6vMOBZ/S7BsE1lJINSoU4KKJCCfqjRv8CgYAa+gZu62xDI/UsnxTIMzNc\n"
    "7qK0vU14pseDAXB0urZfxq9pVAf9lWye+93mtu9MKbJknvBTlQZToYlinWfqWYU3\n"
    "AgYeArSHXrvbmcYqJxqlyNlLzmaFBBxldEyOa3fnFgm5T3aT8RS8R3ZwOBxd9u+K\n"
    "CCi322HFIfCnsz2Tpz3leQKBgDgsP9ioi/DnQUunfz6AYRqaVLq7iLvqi9Lpvhjm\n"
    "9r+zdX2poF3ydSlBDwHzjwKpfv0dhGmr36dB5WdN4XUBDwsUlAA0uWGQt5Vewk5H\n"
    "iYfGEbj8wntSJulMyUTlGfgd6jj8J6iJr8kdV3Ckdthhr4H46Sjh43DXRmEa8kfK\n"
    "dcLJAoGBAMn+LtfJNk82lJANoXyhu60sJ1a84J/VFGt4XniJqc8loQbOSVaqBeL1\n"
    "pa5UcBeieE6RUjKH7h4278B4/D6cvSBqP7nSI2Ll3VymCaXKyjex3myoRqHmwC7H\n"
    "wnqkQ9duTgKXebfHl26hq8dZH+MgKKLZjEvr6azZDnMfCGnkSt0N\n"
    "-----END RSA PRIVATE KEY-----\n";

static libcrypto_rsa libcrypto;
static const int rsa_no_padding = 3;

static str key_pem(int bits) { return bits == 1024 ? str(builtin_private_key) : str(key_2048); }

static certificate key_record(int bits) {
    certificate c;
    c.set_pem(str("default"), str(), key_pem(bits));
    return c;
}

// An input below the modulus: the modulus with its top byte lowered.
static str input_for(const certificate& c) {
    str n = vint(c.key_n).to_bytes(0);
    str x = n;
    x.set_at(0, byte(n.at(0) >> 1));
    return x;
}

static void BM_rsa_private_ours(benchmark::State& state) {
    certificate c = key_record((int)state.range(0));
    rsa_key k;
    k.set_private_key(c.key_d, c.key_e, c.key_n, c.key_p, c.key_q);
    str x = input_for(c);
    for (auto _ : state) benchmark::DoNotOptimize(k.decrypt(x));
    state.SetItemsProcessed(state.iterations());
}

static void BM_rsa_private_openssl(benchmark::State& state) {
    if (!libcrypto.d2i) {
        state.SkipWithError("libcrypto not available");
        return;
    }
    certificate c = key_record((int)state.range(0));
    const unsigned char* p = (const unsigned char*)c.key_der.data();
    void* rsa = libcrypto.d2i(nullptr, &p, c.key_der.length());
    str x = input_for(c);
    unsigned char out[1024];
    for (auto _ : state)
        benchmark::DoNotOptimize(libcrypto.decrypt(x.length(), (const unsigned char*)x.data(), out, rsa, rsa_no_padding));
    state.SetItemsProcessed(state.iterations());
}

// A key record set up per handshake, as the TLS server does: the CRT
// coefficients and the blinding pair are made anew each time.
static void BM_rsa_set_key_and_decrypt_ours(benchmark::State& state) {
    certificate c = key_record((int)state.range(0));
    str x = input_for(c);
    for (auto _ : state) {
        rsa_key k;
        k.set_private_key(c.key_d, c.key_e, c.key_n, c.key_p, c.key_q);
        benchmark::DoNotOptimize(k.decrypt(x));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_rsa_private_ours)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsa_private_openssl)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_rsa_set_key_and_decrypt_ours)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

// Prints ours / libcrypto for each key size after the run.
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) rate_[r.benchmark_name()] = r.counters.count("items_per_second")
                                                                 ? double(r.counters.at("items_per_second"))
                                                                 : 0.0;
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (int bits : {1024, 2048}) {
            double ours = rate_["BM_rsa_private_ours/" + std::to_string(bits)];
            double peer = rate_["BM_rsa_private_openssl/" + std::to_string(bits)];
            double setup = rate_["BM_rsa_set_key_and_decrypt_ours/" + std::to_string(bits)];
            double ratio = peer > 0 ? ours / peer : 0.0;
            std::printf("RSA-%d private operations/s: ours %.0f, libcrypto %.0f: %.2fx (goal 0.1x) %s; "
                        "handshakes/s of one core with the key set per connection: %.0f\n",
                        bits, ours, peer, ratio, peer <= 0 ? "no peer" : ratio >= 0.1 ? "ok" : "BELOW GOAL", setup);
        }
    }

private:
    std::map<std::string, double> rate_;
};

int main(int argc, char** argv) {
    libcrypto.load();
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
