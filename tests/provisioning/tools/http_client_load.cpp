// Load for the HTTP client benchmark: queues N GETs of one URL at once
// (the client runs them one after the other) and delivers the answers as
// the http_thread_queue worker would. Prints "gets N seconds S rate R
// ok K rss_kib M" with the resident size after the run.
//   http_client_load URL N
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/mutex.h"
#include "core/timer.h"
#include "core/main_mutex.h"
#include "provisioning/http_client.h"

namespace {

int answered = 0, ok = 0;

void done(const str&, const str&, const str&, int status, const str&, const str&) {
    answered++;
    if (status == 200) ok++;
}

long rss_kib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s URL N\n", argv[0]);
        return 2;
    }
    lock_bypass = false;
    int n = atoi(argv[2]);
    auto start = std::chrono::steady_clock::now();
    int queued = 0;
    while (answered < n) {
        // Keep the queue within its limit; the client drains it meanwhile.
        while (queued < n && web_requests_size() < 1000) {
            mutex_holder hold(main_mutex);
            http_get_url(str(), str(argv[1]), done);
            queued++;
        }
        {
            mutex_holder hold(main_mutex);
            while (http_thread_queue.size() > 0) http_thread_queue.execute_first();
        }
        if (answered < queued) usleep(200);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("gets %d seconds %.3f rate %.1f ok %d rss_kib %ld\n", n, seconds, n / seconds, ok, rss_kib());
    return ok == n ? 0 : 1;
}
