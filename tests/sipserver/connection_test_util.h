// Helpers of the SIP connection tests: a loopback TCP connection whose
// server side is a TCP handle as the exchange accepts it and whose client
// side is a plain socket the test drives, and the SIP messages the
// connections deliver.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/ip.h"
#include "core/tcp.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"
#include "sipserver_test_util.h"

namespace connection_test {

using namespace sipserver_test;

struct delivery {
    std::string socket_name;
    std::string text;
    ip_address source;
    std::string transport;
    std::string seen_by_client;   // bytes the client had received at delivery time
};

// Deliveries since the last clear; written under srv_run_mutex by the
// connection code, read by the tests under the same mutex.
inline std::vector<delivery>& deliveries() {
    static std::vector<delivery> d;
    return d;
}
// The client socket whose received bytes a delivery notes (-1: none).
inline int& watched_client() {
    static int fd = -1;
    return fd;
}
// Set by a test to end the connection from inside a delivery.
inline bool& erase_on_delivery() {
    static bool e = false;
    return e;
}

inline std::string read_available(int fd) {
    std::string out;
    char buffer[70000];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buffer, (size_t)n);
    }
    return out;
}

inline void capture_delivery(const str& socket_name, const str& text, const ip_address& source, const str& transport) {
    delivery d{S(socket_name), S(text), source, S(transport), std::string()};
    if (watched_client() >= 0) d.seen_by_client = read_available(watched_client());
    deliveries().push_back(d);
    if (erase_on_delivery()) sip_connections.erase(socket_name);
}

// Reads from fd until it has at least n bytes or ms passed.
inline std::string read_bytes(int fd, size_t n, int ms) {
    std::string out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        char buffer[4096];
        ssize_t r = recv(fd, buffer, sizeof buffer, 0);
        if (r <= 0) break;
        out.append(buffer, (size_t)r);
    }
    return out;
}

// How the peer ended the connection within ms: 0 end of stream,
// ECONNRESET a reset, -1 not ended. Data that arrives meanwhile is dropped.
inline int end_of(int fd, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char b[4096];
            ssize_t r = recv(fd, b, sizeof b, MSG_DONTWAIT);
            if (r == 0) return 0;
            if (r < 0 && errno == ECONNRESET) return ECONNRESET;
        }
    }
    return -1;
}
inline bool closed_within(int fd, int ms) { return end_of(fd, ms) >= 0; }

// One loopback connection: server is the exchange's side.
struct tcp_pair {
    TCP_listener listener;
    TCP server;
    int client = -1;
    str key;   // the client's address as the exchange keys it

    // bind_port: the client's own port (0: any).
    explicit tcp_pair(int bind_port = 0) {
        if (!TCP::listen(listener, 0, c_127_0_0_1)) return;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(listener.get_socket(), (sockaddr*)&a, &len);
        client = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind_port) {
            sockaddr_in b{};
            b.sin_family = AF_INET;
            b.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            b.sin_port = htons((uint16_t)bind_port);
            bind(client, (sockaddr*)&b, sizeof b);
        }
        if (connect(client, (sockaddr*)&a, sizeof a) != 0) return;
        pollfd p{listener.get_socket(), POLLIN, 0};
        poll(&p, 1, 2000);
    }
    // Accepts with the exchange's own accept (used when the test does not
    // go through accept_sip_connection).
    void accept_here() {
        server = TCP::accept(listener);
        key = address_to_text(server.get_peer_address());
    }
    // The listening entry for accept_sip_connection.
    sip_listen_entry entry(bool tls = false) const {
        sip_listen_entry e;
        e.socket = listener;
        e.tls = tls;
        return e;
    }
    int client_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(client, (sockaddr*)&a, &len);
        return ntohs(a.sin_port);
    }
    void send_client(const std::string& bytes) const { ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    ~tcp_pair() {
        if (client >= 0) close(client);
    }
};

}  // namespace connection_test
