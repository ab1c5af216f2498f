// The exchange's own TLS client against a real TLS server: sends one
// OPTIONS with send_packet to sip:127.0.0.1:PORT;transport=tls, which opens
// a connection whose thread runs the client handshake, and waits for what
// comes back on the connection (a peer that echoes returns the OPTIONS).
//
//   sipconn_tls_client PORT [TRUSTED_CA_PEM] [--log]
//
// With TRUSTED_CA_PEM the certificate in that file is a trusted issuer of
// servers; without it the peer's certificate is rejected, which the
// connection reports as ReportRejectedCertificate (type "rs").
// Prints "received: <first line>" for each message that comes back,
// "report: <event>" for each ReportRejectedCertificate queued, and
// "closed" when the connection ended. Exit status 0 when a message came
// back (trusted) or a report was made (untrusted); at most the black-box
// scripts' common bound, TV_WAIT seconds (10 without it).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "core/mutex.h"
#include "link/link_frame.h"
#include "security/x509.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"

namespace {

int received = 0;

void print_delivery(const str&, const str& text, const ip_address&, const str& transport) {
    str first = text.left(text.find("\r\n") < 0 ? text.length() : text.find("\r\n"));
    printf("received: %s (%s)\n", first.to_string().c_str(), transport.to_string().c_str());
    fflush(stdout);
    received++;
}

int reports() {
    mutex_holder h(ctrl_queue_mutex);
    int n = 0;
    for (const str& e : ctrl_queue) {
        std::string s = e.to_string();
        size_t a = s.find("<sns:ReportRejectedCertificate>");
        if (a == std::string::npos) continue;
        size_t b = s.find("<Certificate>", a);
        printf("report: %s\n", s.substr(a, b - a).c_str());
        n++;
    }
    ctrl_queue.clear();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sipconn_tls_client PORT [TRUSTED_CA_PEM] [--log]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    std::string trusted;
    bool log = false;
    for (int i = 2; i < argc; i++) {
        if (strcmp(argv[i], "--log") == 0)
            log = true;
        else
            trusted = argv[i];
    }
    if (log) {
        log_up = true;
        set_log_level(9);
        set_log_to_stderr(true);
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
    }
    certificate::load_default();
    if (!trusted.empty()) {
        std::ifstream f(trusted);
        std::string pem((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (pem.empty()) {
            fprintf(stderr, "cannot read %s\n", trusted.c_str());
            return 2;
        }
        certificate::store(str("server"), str("peer-ca"), str::from(pem), str());
    }
    set_connection_receiver(print_delivery);
    lock_bypass = false;

    srv_run_mutex.lock();
    sip_address from(str("<sip:probe@127.0.0.1>"));
    from.set_tag(str("sipconn1"));
    sip_address to(str("<sip:peer@127.0.0.1>"));
    sip_packet options(m_options, from, to, str("sipconn-tls-1"), m_options);
    options.request_uri = sip_uri(str::format("sip:peer@127.0.0.1:%d;transport=tls", port));
    send_packet(options);
    // The connection is opened at once for an address literal.
    bool opened = !sip_connections.empty(), closed = false;
    srv_run_mutex.unlock();

    int reported = 0;
    const char* wait = getenv("TV_WAIT");
    int tries = (wait && atoi(wait) > 0 ? atoi(wait) : 10) * 10;
    for (int i = 0; i < tries; i++) {
        usleep(100000);
        srv_run_mutex.lock();
        bool open = !sip_connections.empty();
        srv_run_mutex.unlock();
        if (open) opened = true;
        if (opened && !open) closed = true;
        reported += reports();
        if ((!trusted.empty() && received > 0) || (trusted.empty() && reported > 0 && closed)) break;
    }
    if (closed) printf("closed\n");
    fflush(stdout);
    // The connection thread may still run: leave without destructors.
    _exit(trusted.empty() ? (reported == 1 ? 0 : 1) : (received > 0 ? 0 : 1));
}
