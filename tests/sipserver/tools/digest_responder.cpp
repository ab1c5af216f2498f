// A small SIP endpoint on UDP loopback for the digest integration test.
//
//   digest_responder serve PORT USER PASSWORD REALM [TRUSTED]
//       Registrar stand-in: every request is checked with the digest check
//       of an inbound registration (challenge_registration); a request that
//       passes gets 200 (a REGISTER with its Contact and Expires). Runs
//       until SIGTERM or 120 seconds without traffic.
//
//   digest_responder register SERVER_PORT USER PASSWORD [COUNT]
//       Client: sends a REGISTER to 127.0.0.1:SERVER_PORT, answers a 401 or
//       407 once with add_challenge_answer (remembering a qop "auth"
//       challenge in leg 0), then sends COUNT - 1 further REGISTERs with
//       build_call_authorization. Exits 0 when every REGISTER ended in 200.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mutex.h"
#include "core/random.h"
#include "media/call_port.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"
#include "sipserver/digest_check.h"
#include "sipserver/digest_credentials.h"
#include "sip/packet.h"
#include "sipserver/registrar.h"

static int sock = -1;
static sockaddr_in reply_to;
static volatile sig_atomic_t stopping = 0;

static void on_signal(int) { stopping = 1; }

static const str loopback("\x7f\x00\x00\x01", 4);

static void send_text(const str& text, const sockaddr_in& to) {
    sendto(sock, text.data(), (size_t)text.length(), 0, (const sockaddr*)&to, sizeof to);
}

// The digest code's answers go straight back to the sender of the request.
static void send_reply(const sip_packet& message) { send_text(message.print(loopback, 1), reply_to); }

static bool open_socket(int port) {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(sock, (sockaddr*)&a, sizeof a) == 0;
}

// One datagram within the time limit; empty on time-out.
static str receive(int timeout_ms, sockaddr_in* from) {
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return str();
    char buf[65536];
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (sockaddr*)from, &len);
    return n > 0 ? str(buf, (int)n) : str();
}

static int serve(int port, const char* user, const char* password, const char* realm, const char* trusted) {
    if (!open_socket(port)) {
        perror("bind");
        return 2;
    }
    signal(SIGTERM, on_signal);
    signal(SIGINT, on_signal);
    set_digest_sender(send_reply);
    reg_in reg;
    reg.auth_user = str(user);
    reg.auth_password = str(password);
    reg.realm = str(realm);
    reg.trusted = str(trusted);
    printf("serving on 127.0.0.1:%d\n", port);
    fflush(stdout);
    while (!stopping) {
        sockaddr_in from{};
        str text = receive(120000, &from);
        if (text.empty()) {
            if (!stopping) break;   // no traffic for two minutes
            continue;
        }
        sip_packet request(text);
        if (!request.is_request || request.first_token == m_ack) continue;
        request.peer = ip_address(str(&from.sin_addr, 4), ntohs(from.sin_port));
        request.transport = 1;
        reply_to = from;
        if (challenge_registration(reg, request)) continue;
        sip_packet ok(200, str("OK"), request);
        if (request.first_token == m_register) {
            ok.contact = request.contact;
            ok.expires = request.expires.empty() ? str("3600") : request.expires;
        }
        ok.add_header(c_user_agent, server_user_agent());
        send_reply(ok);
    }
    return 0;
}

static sip_packet make_register(int server_port, int local_port, const str& user, const str& call_id, unsigned cseq) {
    str aor = str::format("<sip:%s@127.0.0.1>", user);
    sip_address from(aor), to(aor);
    from.set_tag(random_hex(8));
    sip_packet r(m_register, from, to, call_id, m_register);
    r.request_uri.set(str::format("sip:127.0.0.1:%d", server_port));
    r.cseq = cseq;
    r.add_via(str::format("SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-%s;rport", local_port, random_hex(12)));
    r.add_contact(str::format("<sip:%s@127.0.0.1:%d>", user, local_port));
    r.expires = str("3600");
    return r;
}

// Sends the request and waits for its final response (provisional ones are
// skipped); status 0 when none came.
static sip_packet transact(const sip_packet& request, const sockaddr_in& server) {
    send_text(request.print(loopback, 1), server);
    for (int i = 0; i < 10; i++) {
        sockaddr_in from{};
        str text = receive(5000, &from);
        if (text.empty()) break;
        sip_packet response(text);
        if (response.is_request || response.status < 200) continue;
        return response;
    }
    return sip_packet();
}

static int register_client(int server_port, const char* user, const char* password, int count) {
    if (!open_socket(0)) {
        perror("bind");
        return 2;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    getsockname(sock, (sockaddr*)&local, &len);
    int local_port = ntohs(local.sin_port);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)server_port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    str call_id = random_hex(16) + str("@127.0.0.1");
    unsigned cseq = 1;
    call_port& leg = call_ports[0];
    leg.digest.clear();
    for (int n = 0; n < count; n++) {
        sip_packet r = make_register(server_port, local_port, str(user), call_id, cseq++);
        if (!leg.digest.header.empty()) {
            str v = build_call_authorization(leg, m_register, r.request_uri.print());
            if (!v.empty()) r.add_header(leg.digest.header, v);
        }
        sip_packet answer = transact(r, server);
        if (answer.status == 401 || answer.status == 407) {
            std::vector<str> www = answer.get_headers(c_www_authenticate);
            std::vector<str> proxy = answer.get_headers(c_proxy_authenticate);
            sip_packet again = make_register(server_port, local_port, str(user), call_id, cseq++);
            if (!add_challenge_answer(again, www, proxy, str(user), str(password), 0)) {
                fprintf(stderr, "register %d: no digest challenge to answer\n", n + 1);
                return 1;
            }
            answer = transact(again, server);
        }
        printf("register %d: %d\n", n + 1, answer.status);
        if (answer.status != 200) return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    lock_bypass = true;
    if (argc >= 6 && strcmp(argv[1], "serve") == 0)
        return serve(atoi(argv[2]), argv[3], argv[4], argv[5], argc > 6 ? argv[6] : "");
    if (argc >= 5 && strcmp(argv[1], "register") == 0)
        return register_client(atoi(argv[2]), argv[3], argv[4], argc > 5 ? atoi(argv[5]) : 1);
    fprintf(stderr,
            "usage: digest_responder serve PORT USER PASSWORD REALM [TRUSTED]\n"
            "       digest_responder register SERVER_PORT USER PASSWORD [COUNT]\n");
    return 2;
}
