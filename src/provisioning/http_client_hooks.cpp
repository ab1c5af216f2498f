// Stand-in for the HTTP client until it is built: plain HTTP only, one request at a time on a worker of its own.
#include "provisioning/http_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "core/timer.h"

namespace {

// The order of the members matters: the queueing functions fill them by position.
struct request {
    str context, scheme, address, path, method, body, extra;
    web_callback completion = nullptr;
    bool plain = false;  // a raw text over TCP: sent whole, no answer read
};

// status stays 0 unless an exchange sets it, so a failed connect or an unsupported scheme needs no
// assignment.
struct result {
    str context, request_line, body, extra;
    int status = 0;
    web_callback completion = nullptr;
};

// Never destroyed: the worker waits on it until the process ends, and a
// condition variable destroyed under a waiter blocks the exit.
struct client_queue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<request> waiting;
    std::deque<result> finished;
    // Guarded by lock like the two queues, so only the first request creates the worker.
    bool worker_started = false;
    timeout completion_job;
};
client_queue& q = *new client_queue;

// Applies to each address tried, so a host with three unreachable addresses can take up to 15
// seconds.
const int connect_ms = 5000;
// Covers sending and receiving together, not each wait on its own.
const int answer_ms = 10000;
const size_t answer_limit = 65536;

// Never negative, since poll would take a negative time as "no limit".
int remaining(const std::chrono::steady_clock::time_point& deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? (int)left.count() : 0;
}

// The socket connected to "host:port" within the time, or -1.
int open_connection(const str& address) {
    std::string text = address.to_string();
    std::string host = text, port = "80";
    if (!text.empty() && text[0] == '[') {
        size_t close = text.find(']');
        if (close == std::string::npos) return -1;
        // For "[::1]:8080" the bracket closes at 4, so the host is the three characters "::1" and
        // the port is "8080". Without a port behind the bracket, 80 stays.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
    int fd = -1;
    // Tries the addresses in the order getaddrinfo gives them and stops at the first that
    // connects; a failed one sets fd back to -1 so that the loop goes on.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
            close(fd);
            fd = -1;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        // The socket also becomes ready when the connect fails, so SO_ERROR has to confirm it.
        if (poll(&p, 1, connect_ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

// Sends the request and reads the answer until the peer closes, the limit
// or the time; the status of its first line, 0 when none came.
int exchange(int fd, const std::string& text, std::string& answer) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    size_t sent = 0;
    while (sent < text.size()) {
        // The socket is non-blocking, so each send waits for room first; sent marks where the next
        // part starts.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, remaining(deadline)) != 1) return 0;
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return 0;
        sent += (size_t)n;
    }
    char buffer[4096];
    // Tested before each receive, so the answer can pass the limit by part of one buffer: from
    // 65535 bytes it can grow to 69631.
    while (answer.size() < answer_limit) {
        pollfd p{fd, POLLIN, 0};
        // Running out of time ends the reading but keeps what has arrived, so a status line
        // already received still counts.
        if (poll(&p, 1, remaining(deadline)) != 1) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, (size_t)n);
    }
    if (answer.compare(0, 5, "HTTP/") != 0) return 0;
    size_t blank = answer.find(' ');
    if (blank == std::string::npos) return 0;
    int status = 0;
    // Reads at most three digits after the first space: "HTTP/1.1 200 OK" has it at 8, and
    // positions 9 to 11 give 200. Without a digit there the result stays 0.
    for (size_t i = blank + 1; i < answer.size() && i < blank + 4 && answer[i] >= '0' && answer[i] <= '9'; i++)
        status = status * 10 + (answer[i] - '0');
    return status;
}

// Sends the text whole within the time; false when the peer did not take it.
bool send_whole(int fd, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_ms);
    size_t sent = 0;
    while (sent < text.size()) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, remaining(deadline)) != 1) return false;
        ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += (size_t)n;
    }
    return true;
}

// The plain text exchange: connect, send, close. Its outcome is the fixed
// answer whatever happened on the wire; a record that did not leave is
// logged here, as nobody else can tell.
void plain_exchange(const request& r, result& out) {
    out.status = 200;
    out.extra = str("Plain 200 Ok\r\n");
    int fd = open_connection(r.address);
    if (fd < 0) {
        if (log_enabled(LOG_HTTP_CLIENT, 2))
            write_log(LOG_HTTP_CLIENT, 2, str::format("HTTP client: could not connect to %s", r.address), str::null);
        return;
    }
    if (!send_whole(fd, r.body.to_string()) && log_enabled(LOG_HTTP_CLIENT, 4))
        write_log(LOG_HTTP_CLIENT, 4, str::format("HTTP client: Timeout on %s", r.address), str::null);
    close(fd);
}

// Runs the completions of finished requests; on http_thread_queue.
void run_completions() {
    std::deque<result> done;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        // Swapping empties the shared list in one step under the lock. The completions then run
        // without it, so they may queue new requests, which need the same lock.
        done.swap(q.finished);
    }
    for (const result& r : done)
        if (r.completion) r.completion(r.context, r.request_line, r.status, r.body, r.extra);
}

void worker() {
    for (;;) {
        request r;
        {
            std::unique_lock<std::mutex> hold(q.lock);
            // The condition is tested before and after each wait, so a request queued while the
            // worker was busy is not missed and a spurious wakeup does no harm.
            q.wake.wait(hold, [] { return !q.waiting.empty(); });
            // Copied but left at the front while it is worked on, so http_client_pending still
            // counts it.
            r = q.waiting.front();
        }
        result out;
        out.context = r.context;
        out.completion = r.completion;
        out.request_line = r.method + str(" ") + r.path;
        // Tested before the scheme, because a plain request carries none and would otherwise end
        // up in the branch for unsupported schemes.
        if (r.plain) {
            plain_exchange(r, out);
        } else if (r.scheme != "http") {
            if (log_enabled(LOG_HTTP_CLIENT, 2))
                write_log(LOG_HTTP_CLIENT, 2, str::format("HTTP client: %s not available, %s not reached", r.scheme,
                                                          r.address),
                          str::null);
        } else if (int fd = open_connection(r.address); fd >= 0) {
            // HTTP/1.0 with "Connection: close" asks the server to close after its answer, and
            // exchange relies on that close to know where the answer ends. The extra header lines
            // must each end in CR LF.
            std::string text = r.method.to_string() + " " + r.path.to_string() + " HTTP/1.0\r\nHost: " +
                               r.address.to_string() + "\r\n" + r.extra.to_string() +
                               "Content-Length: " + std::to_string(r.body.length()) + "\r\nConnection: close\r\n\r\n" +
                               r.body.to_string();
            std::string answer;
            out.status = exchange(fd, text, answer);
            close(fd);
            // The body is what follows the first empty line; when no empty line arrived, it stays
            // unset even if a status was read.
            size_t end_of_head = answer.find("\r\n\r\n");
            if (end_of_head != std::string::npos) out.body = str::from(answer.substr(end_of_head + 4));
        } else if (log_enabled(LOG_HTTP_CLIENT, 2)) {
            write_log(LOG_HTTP_CLIENT, 2, str::format("HTTP client: could not connect to %s", r.address), str::null);
        }
        {
            std::lock_guard<std::mutex> hold(q.lock);
            // The front is still the request worked on: only this thread removes entries, and new
            // ones go to the back. Removing it and adding the result under one lock keeps the
            // request visible in one queue or the other.
            q.waiting.pop_front();
            q.finished.push_back(out);
        }
        // Started after the result is in the list, so the run it causes finds it there.
        q.completion_job.start(http_thread_queue, rtimestamp(0), callback(run_completions));
    }
}

// The push, the start of the worker and the notification share one lock hold. A worker just
// created blocks on the lock until the request is in place.
void queue_request(const request& r) {
    std::lock_guard<std::mutex> hold(q.lock);
    q.waiting.push_back(r);
    if (!q.worker_started) {
        q.worker_started = true;
        std::thread(worker).detach();
    }
    q.wake.notify_one();
}

}  // namespace

void parse_http_url(const str& url, str& scheme, str& address, str& path) {
    // Cleared first, so each early return leaves all three unset, the scheme included.
    scheme = address = path = str();
    std::string text = url.to_string();
    size_t mark = text.find("://");
    if (mark == std::string::npos) return;
    std::string name = text.substr(0, mark);
    for (char& c : name) c = (char)tolower((unsigned char)c);
    if (name != "http" && name != "https") return;
    std::string rest = text.substr(mark + 3);
    // Without a slash the whole rest is the host and the path becomes "/"; a slash right at the
    // start gives an empty host, and the address then stays empty.
    size_t slash = rest.find('/');
    std::string host = rest.substr(0, slash);
    std::string tail = slash == std::string::npos ? "/" : rest.substr(slash);
    size_t close = host.rfind(']');
    size_t colon = host.rfind(':');
    // A colon counts as the port separator only behind a closing bracket. In "[::1]" the last
    // colon is at 2 and the bracket at 4, so a port is added; in "[::1]:81" the colon is at 5.
    bool has_port = colon != std::string::npos && (close == std::string::npos || colon > close);
    if (!has_port && !host.empty()) host += name == "https" ? ":443" : ":80";
    scheme = str::from(name);
    address = str::from(host);
    path = str::from(tail);
}

void http_client_request(const str& context, const str& scheme, const str& address, const str& path,
                         const str& method, const str& body, const str& extra_headers, web_callback completion) {
    if (address.empty()) {
        if (log_enabled(LOG_HTTP_CLIENT, 2)) write_log(LOG_HTTP_CLIENT, 2, str("HTTP address is empty"), str::null);
        return;
    }
    queue_request(request{context, scheme, address, path, method, body, extra_headers, completion});
}

void plain_client_request(const str& context, const str& address, const str& text, web_callback completion) {
    if (address.empty()) {
        if (log_enabled(LOG_HTTP_CLIENT, 2)) write_log(LOG_HTTP_CLIENT, 2, str("Plain address is empty"), str::null);
        return;
    }
    request r{context, str(), address, str(), str(), text, str(), completion};
    // Set separately because the list above fills the members only up to completion.
    r.plain = true;
    queue_request(r);
}

// Includes the request being worked on, which leaves the queue only when its result is stored.
int http_client_pending() {
    std::lock_guard<std::mutex> hold(q.lock);
    return (int)q.waiting.size();
}
