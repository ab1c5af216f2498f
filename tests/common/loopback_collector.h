// A listening TCP socket on the loopback for the tests that check what the
// exchange sends to an outside server (card server, record collectors).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class loopback_collector {
public:
    loopback_collector() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        listen(fd_, 4);
    }
    ~loopback_collector() { close(fd_); }
    loopback_collector(const loopback_collector&) = delete;
    loopback_collector& operator=(const loopback_collector&) = delete;
    int port() const { return port_; }
    std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Whether a connection is waiting within the time.
    bool connection_within(int ms) {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    // One HTTP request read whole (head and Content-Length bytes), answered
    // 200 with an empty body; empty when none came within the time.
    std::string receive_request(int ms = 10000) {
        if (!connection_within(ms)) return std::string();
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return std::string();
        std::string text;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline && text.size() < 1000000) {
            size_t head = text.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t length_at = text.find("Content-Length: ");
                size_t length = length_at == std::string::npos ? 0 : std::stoul(text.substr(length_at + 16));
                if (text.size() >= head + 4 + length) break;
            }
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 200) != 1) continue;
            ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
            text.append(buf, (size_t)r);
        }
        const char answer[] = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
        send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        close(c);
        return text;
    }
    // Everything one connection sends until the sender closes.
    std::string receive_until_close(int ms = 10000) {
        if (!connection_within(ms)) return "(no connection)";
        int c = accept(fd_, nullptr, nullptr);
        std::string text;
        char buf[4096];
        for (;;) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, ms) != 1) {
                close(c);
                return "(not closed): " + text;
            }
            ssize_t r = recv(c, buf, sizeof buf, 0);
            if (r <= 0) break;
            text.append(buf, (size_t)r);
        }
        close(c);
        return text;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};
