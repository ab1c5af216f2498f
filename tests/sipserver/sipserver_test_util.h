// Helpers of the SIP server tests: captured log lines, plain loopback UDP
// peers, the events posted to the call-control half, and settings that are
// put back when a test ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/str.h"
#include "link/link_frame.h"
#include "../common/test_support.h"

namespace sipserver_test {

inline std::string S(const str& s) { return s.to_string(); }
inline str B(const std::string& s) { return str(s.data(), (int)s.size()); }

// The log lines written while it lives.
class log_capture : public test_support::marked_log {
public:
    log_capture() : marked_log(true) {}
    bool contains(const std::string& part) const {
        for (const std::string& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// Sets settings for one test and puts the old values back.
class settings_guard {
public:
    void set(int index, const char* value) {
        saved_.push_back({index, get_setting(index)});
        set_setting_raw(index, str(value));
    }
    ~settings_guard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_setting_raw(it->first, it->second);
    }

private:
    std::vector<std::pair<int, str>> saved_;
};

// Events queued for the call-control half since the last call; the queue
// is emptied.
inline std::vector<std::string> take_ctrl_events() {
    mutex_holder h(ctrl_queue_mutex);
    std::vector<std::string> out;
    for (const str& e : ctrl_queue) out.push_back(e.to_string());
    ctrl_queue.clear();
    return out;
}

using test_support::ipv6_available;
using test_support::v6_loopback;

// A plain UDP socket on a loopback address, port chosen by the system.
class udp_peer {
public:
    explicit udp_peer(bool v6 = false, const char* v4_address = "127.0.0.1") : v6_(v6) {
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        sockaddr_storage ss;
        memset(&ss, 0, sizeof ss);
        socklen_t len;
        if (v6) {
            sockaddr_in6* sa = (sockaddr_in6*)&ss;
            sa->sin6_family = AF_INET6;
            sa->sin6_addr = in6addr_loopback;
            len = sizeof *sa;
        } else {
            sockaddr_in* sa = (sockaddr_in*)&ss;
            sa->sin_family = AF_INET;
            inet_pton(AF_INET, v4_address, &sa->sin_addr);
            len = sizeof *sa;
        }
        bind(fd_, (sockaddr*)&ss, len);
        getsockname(fd_, (sockaddr*)&ss, &len);
        port_ = v6 ? ntohs(((sockaddr_in6*)&ss)->sin6_port) : ntohs(((sockaddr_in*)&ss)->sin_port);
        address_ = v6 ? v6_loopback() : parse_ip_address(str(v4_address));
    }
    ~udp_peer() {
        if (fd_ >= 0) close(fd_);
    }
    udp_peer(const udp_peer&) = delete;
    udp_peer& operator=(const udp_peer&) = delete;

    int port() const { return port_; }
    ip_address address() const { return ip_address(address_, port_); }

    void send_to(int port, const str& data) {
        sockaddr_storage ss;
        memset(&ss, 0, sizeof ss);
        socklen_t len;
        if (v6_) {
            sockaddr_in6* sa = (sockaddr_in6*)&ss;
            sa->sin6_family = AF_INET6;
            sa->sin6_addr = in6addr_loopback;
            sa->sin6_port = htons((uint16_t)port);
            len = sizeof *sa;
        } else {
            sockaddr_in* sa = (sockaddr_in*)&ss;
            sa->sin_family = AF_INET;
            sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            sa->sin_port = htons((uint16_t)port);
            len = sizeof *sa;
        }
        sendto(fd_, data.data(), data.length(), 0, (sockaddr*)&ss, len);
    }

    // One datagram within the time, empty when none came.
    std::string receive(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return std::string();
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }

    // The first datagram within the time that contains the text (others
    // are skipped: answers of the dispatcher to the requests of a test);
    // empty when none came.
    std::string receive_containing(const std::string& text, int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                  std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) return std::string();
            std::string d = receive(left);
            if (d.empty()) return d;
            if (d.find(text) != std::string::npos) return d;
        }
    }

private:
    bool v6_;
    int fd_ = -1;
    int port_ = 0;
    str address_;
};

// A UDP port number that nothing listens on right now.
inline int free_udp_port() {
    udp_peer probe;
    return probe.port();
}

// A port that is free for a TCP listener as well: an ephemeral UDP port may
// be the local port of another test's TCP connection, and the listener's
// bind then fails.
inline int free_tcp_and_udp_port() {
    for (int attempt = 0; attempt < 100; attempt++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        int port = 0;
        if (bind(fd, (sockaddr*)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr*)&sa, &len) == 0)
            port = ntohs(sa.sin_port);
        close(fd);
        if (port == 0) continue;
        int u = socket(AF_INET, SOCK_DGRAM, 0);
        sa.sin_port = htons((uint16_t)port);
        bool udp_free = bind(u, (sockaddr*)&sa, sizeof sa) == 0;
        close(u);
        if (udp_free) return port;
    }
    return free_udp_port();
}

}  // namespace sipserver_test
