// Loopback peer for the TLS black-box test: a TLS echo server built on the
// tls endpoint, or a client that sends one line and prints the echo.
//
//   tls_echo server PORT [--cache] [--domain NAME CERT.pem KEY.pem]
//                        [--client-ca CA.pem CN]
//   tls_echo client PORT [--sni NAME] [--server-ca CA.pem CN]
//                        [--cert CERT.pem KEY.pem]
//
// The client presents, when asked, the "domain" certificate of its server
// name: --cert stores one under the --sni name given before it.
//
// Every event is one line on standard output ("established ...",
// "alert sent", "echo ..."); the test script reads them. Connections are
// served one after the other; every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/log.h"
#include "core/text.h"
#include "security/der.h"
#include "security/tls.h"
#include "security/x509.h"

namespace {

str read_text(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return str::from(ss.str());
}

std::string hex_of(const str& s) { return hex_encode(s, false).to_string(); }

void report(const tls& t, const char* side) {
    printf("established %s suite=%s resumed=%d sni=%s client=%s server=%s\n", side, hex_of(t.get_cipher_suite()).c_str(),
           t.is_resumed() ? 1 : 0, t.get_server_name().to_string().c_str(),
           t.get_client_certificate_name().to_string().c_str(), t.get_server_certificate_name().to_string().c_str());
    fflush(stdout);
}

bool send_all(int fd, const str& data) {
    const char* p = data.data();
    int left = data.length();
    while (left > 0) {
        ssize_t n = send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0) return false;
        p += n;
        left -= (int)n;
    }
    return true;
}

// Reads what arrives within ms milliseconds; false when the peer closed.
bool receive(int fd, str& got, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buf[16384];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got = str(buf, (int)n);
    return true;
}

void serve(int fd, bool cache) {
    tls t;
    t.set_log_prefix(str("TEST"));
    t.set_session_cache(cache);
    t.set_request_certificate(true);
    bool reported = false;
    for (int idle = 0; idle < 300;) {
        str in;
        if (!receive(fd, in, 100)) break;
        if (in.empty()) {
            idle++;
            continue;
        }
        idle = 0;
        str plain = t.read(in);
        if (t.is_established() && !reported) {
            report(t, "server");
            reported = true;
        }
        if (!send_all(fd, t.write(plain))) break;
        if (t.alert_sent()) {
            printf("alert sent\n");
            fflush(stdout);
            break;
        }
    }
    close(fd);
}

int run_server(int port, int argc, char** argv) {
    bool cache = false;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--cache") cache = true;
        if (a == "--domain" && i + 3 < argc) {
            certificate::store(certificate::c_domain, str(argv[i + 1]), read_text(argv[i + 2]), read_text(argv[i + 3]));
            i += 3;
        }
        if (a == "--client-ca" && i + 2 < argc) {
            certificate ca = certificate::store(certificate::c_client, str(argv[i + 2]), read_text(argv[i + 1]), str());
            tls::distinguished_names.push_back(ca.subject_name);
            i += 2;
        }
    }
    int l = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(l, (sockaddr*)&a, sizeof a) != 0 || listen(l, 8) != 0) {
        perror("listen");
        return 1;
    }
    printf("listening %d\n", port);
    fflush(stdout);
    for (;;) {
        int fd = accept(l, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd, cache);
    }
}

int run_client(int port, int argc, char** argv) {
    tls t;
    t.set_log_prefix(str("TEST"));
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--sni" && i + 1 < argc) t.set_server_name(str(argv[++i]));
        if (a == "--server-ca" && i + 2 < argc) {
            certificate::store(certificate::c_server, str(argv[i + 2]), read_text(argv[i + 1]), str());
            i += 2;
        }
        if (a == "--cert" && i + 2 < argc) {
            certificate::store(certificate::c_domain, t.get_server_name(), read_text(argv[i + 1]), read_text(argv[i + 2]));
            i += 2;
        }
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        perror("connect");
        return 1;
    }
    t.connect();
    str line("hello tolvard\n");
    send_all(fd, t.write(line));
    std::string echoed;
    bool reported = false;
    for (int rounds = 0; rounds < 100 && echoed.find('\n') == std::string::npos; rounds++) {
        str in;
        if (!receive(fd, in, 100)) break;
        echoed += t.read(in).to_string();
        if (t.is_established() && !reported) {
            report(t, "client");
            reported = true;
        }
        send_all(fd, t.write(str()));
        if (t.alert_sent()) {
            printf("alert sent\n");
            break;
        }
    }
    printf("echo %s", echoed.c_str());
    if (echoed.empty() || echoed.back() != '\n') printf("\n");
    fflush(stdout);
    close(fd);
    log_flush();
    return echoed == "hello tolvard\n" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: tls_echo server|client PORT [options]\n");
        return 2;
    }
    log_up = true;
    // The log goes to standard error through its writer thread; level 9
    // (TLS_ECHO_TRACE set) adds the trace of every handshake message.
    set_log_to_stderr(true);
    set_log_level(getenv("TLS_ECHO_TRACE") ? 9 : 5);
    set_log_facility(LOG_TLS, true);
    std::thread(log_writer_thread).detach();
    certificate::load_default();
    int port = atoi(argv[2]);
    if (std::string(argv[1]) == "server") return run_server(port, argc, argv);
    return run_client(port, argc, argv);
}
