/*
 * Carries queued web and plain text jobs to their servers and hands each outcome to the job's
 * handler. A request enters through http_client_request or plain_client_request and waits in
 * client.web_requests; client_loop takes it out, runs exchange on it and stores the outcome in
 * client.web_responses, from where a timer has process_web call the handler. Receiving works on a
 * growing buffer: exchange appends what arrives and asks parse_web_response again until a response
 * is whole or refused. An outcome starts with status 0, so an early return in exchange already
 * reports failure.
 */
#include "provisioning/http_client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/timer.h"
#include "security/tls.h"
#include "sipserver/dns_resolver.h"

namespace {

// kind_https adds the TLS layer inside exchange; kind_plain takes a branch of its own that sends
// the body alone and reads no answer.
enum { kind_http = 0, kind_https = 1, kind_plain = 2 };

// For a plain text job path, method and headers stay unset, and the text to send travels in body.
struct web_request {
    str context, address, path, method, body, headers;
    web_callback handler = nullptr;
    int kind = kind_http;
};

// context, address, path and handler are carried over from the job, so the handler can tell which
// request is being answered.
struct web_response {
    str context, address, path;
    int status = 0;
    str body, content_type;
    web_callback handler = nullptr;
};

// Never destroyed: the client thread waits on it until the process ends.
struct client_state {
    std::mutex lock;                         // leaf: never held while calling out
    std::deque<web_request> web_requests;
    // Keyed by the rising counter, so begin() is the response stored first and handlers run in the
    // order the outcomes came in.
    std::map<uint32_t, web_response> web_responses;
    uint32_t web_response_counter = 1;
    semaphore web_client_wakeup;
    // One timer serves all responses: process_web drains the whole map, so a single run can
    // deliver several of them.
    timeout web_response_timer;
    // Set by whichever comes first, run_web_client or the first queued job, and never cleared, so
    // only one thread ever runs client_loop.
    std::atomic<bool> running{false};
};
client_state& client = *new client_state;

// Callers build the text before the level is looked at, so a disabled level saves the write but
// not the formatting.
void log_line(int level, const str& text) {
    if (log_enabled(LOG_HTTP_CLIENT, level)) write_log(LOG_HTTP_CLIENT, level, text, str::null);
}

// Hands the finished jobs to their handlers; on the http_thread_queue
// worker with main_mutex held. The handlers run without the client's lock,
// so they may queue new jobs.
void process_web(int) {
    // The bound keeps handlers that go on producing new responses from holding the worker forever.
    // Whatever is left stays in the map until the next stored response starts the timer again.
    for (int rounds = 0; rounds < 100000; rounds++) {
        web_response r;
        {
            std::lock_guard<std::mutex> hold(client.lock);
            if (client.web_responses.empty()) return;
            auto first = client.web_responses.begin();
            // The response is copied out and erased before the handler runs, so the lock can be
            // dropped first and no response is delivered twice.
            r = first->second;
            client.web_responses.erase(first);
        }
        if (r.handler) r.handler(r.context, r.address, r.path, r.status, r.body, r.content_type);
    }
}

// The caller must hold client.lock: the map, the counter and the timer start are handled as one
// step. The handler is not called from here but later from process_web, so this also works for a
// thread that is just queueing a job.
void store_response_nolock(const web_request& job, int status, const str& body, const str& content_type) {
    web_response r;
    r.context = job.context;
    r.address = job.address;
    r.path = job.path;
    r.status = status;
    r.body = body;
    r.content_type = content_type;
    r.handler = job.handler;
    client.web_responses[client.web_response_counter] = r;
    // The number passed along is not used by process_web, which takes whatever the map holds.
    client.web_response_timer.start(http_thread_queue, rtimestamp(0),
                                    callback(process_web, (int)client.web_response_counter));
    client.web_response_counter++;
}

// Declared early because start_client_thread needs it; the body follows near the end, after the
// functions it relies on.
void client_loop();

// Tests and jobs queued before start-up get their thread on the first job.
void start_client_thread() {
    // The atomic exchange returns the previous value, so of several callers at once just one sees
    // false and creates the thread.
    if (!client.running.exchange(true)) std::thread(client_loop).detach();
}

// A full queue still owes the job its one call: it is answered at once
// with status 0.
void queue_job(const web_request& job) {
    {
        // The size check and the insertion share one hold of the lock, so concurrent callers
        // cannot push the queue past web_queue_limit.
        std::lock_guard<std::mutex> hold(client.lock);
        if (client.web_requests.size() >= web_queue_limit) {
            store_response_nolock(job, 0, str(), str());
        } else {
            client.web_requests.push_back(job);
            client.web_client_wakeup.post();
            start_client_thread();
            return;
        }
    }
    log_line(2, str::format("HTTP client: Queue full, %s not reached", job.address));
}

// The port part: the text after the first ":" outside brackets.
std::string port_part(const std::string& address) {
    // For "[::1]:8080" the bracket closes at 4, the search starts at 5 and the result is "8080";
    // the colons inside the address are never looked at. An unclosed bracket or a missing colon
    // gives an empty string.
    size_t from = 0;
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        if (close == std::string::npos) return std::string();
        from = close + 1;
    }
    size_t colon = address.find(':', from);
    return colon == std::string::npos ? std::string() : address.substr(colon + 1);
}

// The host part as written (brackets kept for IPv6).
std::string host_part(const std::string& address) {
    // "[::1]:8080" gives "[::1]" and "pbx:8080" gives "pbx". An address without a colon, or with
    // an unclosed bracket, comes back whole.
    if (!address.empty() && address[0] == '[') {
        size_t close = address.find(']');
        return close == std::string::npos ? address : address.substr(0, close + 1);
    }
    return address.substr(0, address.find(':'));
}

// A setting below 1 counts as 60 seconds, so the waits in exchange never start out with no time at
// all.
int web_client_delay_seconds() {
    int delay = get_setting(s_web_client_delay).to_int();
    return delay < 1 ? 60 : delay;
}

// The steady clock does not jump when the system time is set, so a clock correction cannot cut an
// exchange short or stretch it.
typedef std::chrono::steady_clock clock_type;

// Never negative, because poll takes a negative timeout as "wait forever"; a deadline already
// passed gives 0.
int remaining_ms(clock_type::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    return left > 0 ? (int)std::min<long long>(left, INT_MAX) : 0;
}

// A connected socket to the resolved address, within the deadline; -1 when
// none (the reason is logged).
int open_connection(const std::string& ip, int port, clock_type::time_point deadline) {
    // The address was resolved by the caller. The numeric flags keep getaddrinfo from starting a
    // name lookup that the deadline would not cover.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(ip.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // On a non-blocking socket EINPROGRESS means that the connect is under way, not that it
    // failed; the poll below waits for its end.
    if (fd >= 0 && connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) {
        close(fd);
        fd = -1;
    }
    freeaddrinfo(found);
    if (fd < 0) return -1;
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connect makes the socket ready as well, so readiness alone proves nothing;
    // SO_ERROR tells whether the connection stands.
    if (poll(&p, 1, remaining_ms(deadline)) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends what it can without waiting; false when the connection broke.
bool send_pending(int fd, std::string& pending) {
    while (!pending.empty()) {
        ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full send buffer or an interrupting signal is no failure: the rest stays in pending,
        // and the caller polls and calls again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        if (n <= 0) return false;
        // Only the bytes the kernel took are removed, so a partial send resumes at the right
        // place.
        pending.erase(0, (size_t)n);
    }
    return true;
}

struct outcome {
    int status = 0;
    std::string body, content_type;
};

// One exchange, no lock held. The whole exchange is bounded by five times
// the delay, each silence by the delay.
void exchange(const web_request& job, outcome& out) {
    const int delay = web_client_delay_seconds();
    // With a delay of 60 seconds the whole exchange may last 300 seconds, including the name
    // lookup, which starts after this point.
    const auto deadline = clock_type::now() + std::chrono::seconds(5 * delay);
    std::string address = job.address.to_string();
    std::string host = host_part(address);
    std::string name = host;
    // The brackets belong to the address notation only: "[::1]" becomes "::1" for the connect and
    // for the certificate comparison.
    if (name.size() >= 2 && name.front() == '[') name = name.substr(1, name.size() - 2);
    int port = atoi(port_part(address).c_str());
    // atoi gives 0 for an empty port part, so an address without a port goes to 80, whatever the
    // kind of the job.
    if (port <= 0 || port > 65535) port = 80;
    std::string ip = name;
    // A numeric address skips the resolver. The lookup may block, which is acceptable here because
    // the client thread holds no lock.
    if (is_host_name(str::from(name))) ip = resolve_address_blocking(str::from(name)).to_string();
    std::string shown = ip.find(':') != std::string::npos ? "[" + ip + "]:" + std::to_string(port)
                                                           : ip + ":" + std::to_string(port);
    if (ip.empty()) shown = address;
    log_line(8, str::format("HTTP client: Connect to %s", shown));
    int fd = ip.empty() ? -1 : open_connection(ip, port, deadline);
    if (fd < 0) {
        log_line(4, str::format("HTTP client: Timeout on %s", shown));
        return;
    }
    std::string pending;
    if (job.kind == kind_plain) {
        // The text must leave whole; it counts as delivered only then.
        pending = job.body.to_string();
        while (!pending.empty()) {
            pollfd p{fd, POLLOUT, 0};
            // The wait is the smaller of the time left and one delay, so neither a long silence
            // nor many short ones can exceed the bounds.
            int left = std::min(remaining_ms(deadline), delay * 1000);
            if (poll(&p, 1, left) != 1 || !send_pending(fd, pending)) break;
        }
        if (pending.empty()) {
            out.status = 200;
        } else {
            log_line(4, str::format("HTTP client: Timeout on %s", shown));
        }
        close(fd);
        return;
    }
    str request = build_web_request_text(job.address, job.path, job.method, job.body, job.headers);
    tls endpoint;
    bool secure = job.kind == kind_https;
    // Without TLS there is no name to compare, so the flag starts out true and only an HTTPS job
    // has to earn it.
    bool name_checked = !secure;
    if (secure) {
        endpoint.set_log_prefix(str::format("HTTP %s", shown));
        endpoint.set_server_name(str::from(name));
        // The name is compared further down in this function, as soon as the endpoint can report
        // one.
        endpoint.set_check_name(false);
        endpoint.connect();
        // What the endpoint returns are bytes for the wire. The plain request is handed over once,
        // here; later calls with an empty text only collect further output.
        pending = endpoint.write(request).to_string();
    } else {
        pending = request.to_string();
    }
    std::string buffer, header, body;
    bool complete = false, malformed = false, mismatch = false;
    char chunk[32768];
    for (;;) {
        // A failed send does not end the exchange, because the server may have answered before it
        // stopped reading. Clearing pending stops further attempts and lets the loop read what is
        // there.
        if (!send_pending(fd, pending)) pending.clear();
        // POLLOUT is asked for only while something waits to be sent. An idle socket is nearly
        // always writable, so asking every time would make the loop spin.
        pollfd p{fd, (short)(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
        // With a delay of 60 and 30 seconds left of the whole exchange, this waits 30 seconds at
        // most; early on it waits the full 60.
        int left = std::min(remaining_ms(deadline), delay * 1000);
        int ready = left > 0 ? poll(&p, 1, left) : 0;
        if (ready <= 0) {
            // A response cut short is no answer: the handler gets status 0.
            log_line(4, str::format("HTTP client: Timeout on %s", shown));
            buffer.clear();
            complete = false;
            break;
        }
        // Only writable: go back to the top to send more, since there is nothing to receive yet.
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // The end of the connection may be what completes the response, as for a body without a
        // stated length, so the parser gets a last look with closed set. An empty buffer then
        // gives an empty header and thus status 0.
        if (n <= 0) {
            complete = parse_web_response(buffer, true, header, body, malformed);
            break;
        }
        if (secure) {
            str plain = endpoint.read(str(chunk, (int)n));
            if (!name_checked) {
                str certificate = endpoint.get_server_certificate_name();
                if (!certificate.empty()) {
                    // The comparison is exact, including the case of letters. A different name
                    // leaves the loop with mismatch set, and the handler gets status 0.
                    if (certificate.to_string() != name) {
                        mismatch = true;
                        break;
                    }
                    name_checked = true;
                }
            }
            // Nothing the server says counts before its name has been seen.
            if (name_checked) buffer += plain.to_string();
            else if (!plain.empty() || endpoint.is_established()) {
                mismatch = true;
                break;
            }
            // Reading may leave the endpoint with records of its own to send, such as handshake
            // messages. They are appended so that they follow what is still unsent.
            pending += endpoint.write(str()).to_string();
            if (endpoint.alert_sent()) {
                // One last attempt to get the alert out; its result no longer matters, because the
                // exchange ends here either way.
                send_pending(fd, pending);
                // The server's close_notify ends the response like a close
                // of the connection; any other alert ends the exchange.
                if (name_checked && endpoint.last_alert_received() == tls::alert_close_notify)
                    complete = parse_web_response(buffer, true, header, body, malformed);
                else
                    log_line(4, str::format("HTTP client: TLS failed on %s", shown));
                break;
            }
        } else {
            buffer.append(chunk, (size_t)n);
        }
        // The body limit plus 65536 bytes for the header block and framing. It stops a server that
        // keeps sending without ever completing a response.
        if (buffer.size() > web_response_limit + 65536) {
            malformed = true;
            break;
        }
        // One receive may hold an interim answer and the real one together. The parser removes
        // each answer from buffer, so the next round sees what follows: a 100 is dropped and the
        // 200 behind it is taken.
        for (;;) {
            complete = parse_web_response(buffer, false, header, body, malformed);
            if (!complete || malformed) break;
            int status = web_response_status(header);
            if (status < 100 || status > 199) break;
            complete = false;   // interim answer: the real one follows
            header.clear();
            body.clear();
        }
        if (complete || malformed) break;
    }
    close(fd);
    if (mismatch) {
        log_line(2, str::format("Certificate mismatch for %s", str::from(name)));
        return;
    }
    if (malformed) {
        log_line(4, str::format("HTTP client: Response refused from %s", shown));
        return;
    }
    if (complete) {
        log_line(8, str::format("HTTP client: Received %d from %s", web_response_status(header), shown));
        // The outcome is filled in only here for a web job, after the mismatch and malformed cases
        // have left with status 0.
        out.status = web_response_status(header);
        out.body = body;
        out.content_type = web_header_value(header, "Content-Type", "c");
    }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Line ends are cut at the back only, which removes the CR left over when a header block is split
// at LF.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
    return s.substr(a, b - a);
}

bool equals_nocase(const std::string& a, const char* b) {
    size_t n = strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i])) return false;
    return true;
}

// The offset just past the empty line ending the header block; 0 when none.
size_t header_end(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); i++) {
        if (text[i] == '\n' && text[i + 1] == '\n') return i + 2;
        if (text[i] == '\r' && text[i + 1] == '\r') return i + 2;
        if (text[i] == '\r' && text[i + 1] == '\n' && i + 3 < text.size() && text[i + 2] == '\r' &&
            text[i + 3] == '\n')
            return i + 4;
    }
    return 0;
}

}  // namespace

std::string web_header_value(const std::string& header, const char* name, const char* compact) {
    // The search begins after the first line end, so the status line is never taken for a header.
    // The first matching line wins.
    size_t pos = header.find('\n');
    while (pos != std::string::npos && pos < header.size()) {
        size_t start = pos + 1;
        size_t end = header.find('\n', start);
        std::string line = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string field = trim(line.substr(0, colon));
            // compact may be null, which means that the header has no short form; equals_nocase
            // must not be called with it then.
            if (equals_nocase(field, name) || (compact && equals_nocase(field, compact)))
                return trim(line.substr(colon + 1));
        }
        pos = end;
    }
    return std::string();
}

// In "HTTP/1.1 200 OK" the first space is at 8 and the word runs from 9 up to 12, giving 200.
// Several spaces before the number are skipped.
int web_response_status(const std::string& header) {
    size_t eol = header.find_first_of("\r\n");
    std::string first = header.substr(0, eol);
    size_t space = first.find(' ');
    if (space == std::string::npos) return 0;
    size_t from = first.find_first_not_of(' ', space);
    if (from == std::string::npos) return 0;
    size_t to = first.find(' ', from);
    std::string word = first.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // Nine digits are the most that fit an int whatever they are: 999999999 is below 2147483647.
    if (word.empty() || word.size() > 9) return 0;
    int status = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

// Called again with the same growing buffer after each receive. It removes bytes from buffer only
// when a response is whole, so after a false return the caller just appends and tries again from
// the start.
bool parse_web_response(std::string& buffer, bool closed, std::string& header, std::string& body,
                        bool& malformed) {
    malformed = false;
    size_t end = header_end(buffer);
    if (end == 0) {
        if (!closed) {
            if (buffer.size() > 65536) {   // a header block that never ends
                malformed = true;
                return true;
            }
            return false;
        }
        // The peer closed before an empty line came: everything received counts as the header
        // block, and the body is empty.
        header = buffer;
        body.clear();
        buffer.clear();
        return true;
    }
    header = buffer.substr(0, end);
    int status = web_response_status(header);
    if (status >= 100 && status <= 199) {   // an interim answer has no body
        body.clear();
        buffer.erase(0, end);
        return true;
    }
    std::string encoding = web_header_value(header, "Transfer-Encoding", nullptr);
    // Parameters after a ";" are cut off before the comparison.
    encoding = trim(encoding.substr(0, encoding.find(';')));
    if (equals_nocase(encoding, "chunked")) {
        // Chunks are decoded from the first one on every call, so a body partly filled by an
        // earlier call must be emptied or its chunks would appear twice.
        body.clear();
        size_t at = end;
        for (;;) {
            size_t eol = buffer.find("\r\n", at);
            if (eol == std::string::npos) {
                if (buffer.size() - at > 4096) malformed = true;   // a size line that never ends
                return malformed;
            }
            std::string line = buffer.substr(at, eol - at);
            std::string digits = trim(line.substr(0, line.find(';')));
            size_t size = 0;
            bool hex = !digits.empty();
            for (char c : digits) {
                if (!is_hex(c)) {
                    hex = false;
                    break;
                }
                int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                // Checked before the multiplication so that size cannot overflow. The limit
                // shifted by 4 is 1048576; from there one more digit gives at most 16777231, which
                // the check against web_response_limit below then refuses.
                if (size > (web_response_limit >> 4)) {
                    malformed = true;
                    return true;
                }
                size = size * 16 + (size_t)v;
            }
            if (!hex) size = 0;
            if (size == 0) {
                buffer.erase(0, eol + 2);
                return true;
            }
            if (size > web_response_limit || body.size() + size > web_response_limit) {
                malformed = true;
                return true;
            }
            // The chunk has not fully arrived. The next call starts over with more bytes in the
            // buffer.
            if (buffer.size() - (eol + 2) < size) return false;
            body.append(buffer, eol + 2, size);
            // Steps over the size line, the data and the CR LF behind the data. In
            // "5\r\nhello\r\n0\r\n" the first size line ends at 1, the data starts at 3 and the
            // next size line is at 10.
            at = eol + 2 + size + 2;
            if (at > buffer.size()) return false;
        }
    }
    std::string length = web_header_value(header, "Content-Length", "l");
    if (!length.empty()) {
        size_t n = 0;
        bool number = true;
        for (char c : length) {
            // The size is tested before each further digit, so n never grows beyond about ten
            // times the limit and cannot wrap around.
            if (c < '0' || c > '9' || n > web_response_limit) {
                number = false;
                break;
            }
            n = n * 10 + (size_t)(c - '0');
        }
        if (!number || n > web_response_limit) {
            // "-1", an overflow or a size the client will not hold
            malformed = true;
            return true;
        }
        if (buffer.size() - end >= n) {
            // Bytes beyond the stated length stay in buffer.
            body = buffer.substr(end, n);
            buffer.erase(0, end + n);
            return true;
        }
        if (!closed) return false;
        body = buffer.substr(end);
        buffer.clear();
        return true;
    }
    // With neither chunks nor a length, only the end of the connection marks the end of the body.
    if (!closed) return false;
    body = buffer.substr(end);
    buffer.clear();
    return true;
}

bool parse_web_response(str& buffer, bool closed, str& header, str& body) {
    std::string b = buffer.to_string(), h, d;
    bool malformed = false;
    bool done = parse_web_response(b, closed, h, d, malformed);
    // The buffer is written back in any case; header and body are left as they were while the
    // response is incomplete.
    buffer = str::from(b);
    if (done) {
        header = str::from(h);
        body = str::from(d);
    }
    return done;
}

str build_web_request_text(const str& address, const str& path, const str& method, const str& body,
                           const str& headers) {
    std::string where = address.to_string();
    str text = method + str(" ") + path + str(" HTTP/1.1\r\nHost: ");
    // Port 80 is left out of the Host line: "pbx:80" is sent as "pbx", while "pbx:8080" and
    // "pbx:443" are sent as they stand.
    text += port_part(where) == "80" ? str::from(host_part(where)) : address;
    text += "\r\n";
    if (!body.empty()) text += str::format("Content-Length: %d\r\n", body.length());
    // The caller's headers go in verbatim, so each line must bring its own CR LF; otherwise the
    // Accept-Language line would run into the last one.
    text += headers;
    text += "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n";
    text += body;
    return text;
}

void parse_http_url(const str& url, str& scheme, str& address, str& path) {
    // Emptied first, so that each early return below leaves the caller with an address that reads
    // as "no server".
    address = path = str();
    std::string text = url.to_string();
    for (unsigned char c : text)
        if (c <= 0x20) return;   // CR, LF, NUL or blanks would reach the request line
    // The scheme in any case: the call-record destination lists and the
    // stored URLs of earlier versions write "HTTP://".
    std::string lower = text.substr(0, 8);
    for (char& c : lower) c = (char)tolower((unsigned char)c);
    std::string rest, name;
    if (lower.compare(0, 7, "http://") == 0) {
        name = "http";
        rest = text.substr(7);
    } else if (lower.compare(0, 8, "https://") == 0) {
        name = "https";
        rest = text.substr(8);
    } else {
        return;
    }
    scheme = str::from(name);
    size_t slash = rest.find('/');
    std::string host = rest, tail;
    if (slash != std::string::npos && slash > 0) {
        host = rest.substr(0, slash);
        tail = rest.substr(slash);
    } else if (slash == 0) {
        return;   // "http:///x" names no server
    }
    if (!host.empty()) {
        const char* port = name == "https" ? "443" : "80";
        bool bracketed = host[0] == '[';
        size_t close = host.find(']');
        // With brackets the search starts at the closing one: "[::1]" has no colon after it and
        // becomes "[::1]:80", while "[::1]:81" stays.
        size_t colon = host.find(':', bracketed && close != std::string::npos ? close : 0);
        // A colon with nothing after it gets just the number, so "pbx:" becomes "pbx:80".
        if (colon == std::string::npos) host += std::string(":") + port;
        else if (colon + 1 == host.size()) host += port;
    }
    address = str::from(host);
    path = tail.empty() ? str("/") : str::from(tail);
}

void http_client_request(const str& context, const str& scheme, const str& address, const str& path,
                         const str& method, const str& body, const str& headers, web_callback handler) {
    if (address.empty()) {
        log_line(2, str("HTTP address is empty"));
        return;
    }
    web_request job;
    job.context = context;
    job.address = address;
    job.path = path;
    job.method = method;
    job.body = body;
    job.headers = headers;
    job.handler = handler;
    // The comparison is with lower case "https", the form parse_http_url delivers; any other
    // scheme is sent as plain HTTP.
    job.kind = scheme == "https" ? kind_https : kind_http;
    queue_job(job);
}

void plain_client_request(const str& context, const str& address, const str& text, web_callback handler) {
    if (address.empty()) {
        log_line(2, str("Plain address is empty"));
        return;
    }
    web_request job;
    job.context = context;
    job.address = address;
    job.body = text;
    job.handler = handler;
    job.kind = kind_plain;
    queue_job(job);
}

void http_client_get(const str& context, const str& scheme, const str& address, const str& path,
                     web_callback handler) {
    http_client_request(context, scheme, address, path, str("GET"), str(), str("Accept: */*\r\n"), handler);
}

void http_get_url(const str& context, const str& url, web_callback handler) {
    str scheme, address, path;
    parse_http_url(url, scheme, address, path);
    if (address.empty()) {
        log_line(4, str::format("HTTP client: Cannot resolve URL %s", url));
        return;
    }
    http_client_get(context, scheme, address, path, handler);
}

void run_web_client() {
    // A job queued before start-up already started the thread; a second
    // caller has nothing to do but must not return.
    if (!client.running.exchange(true)) client_loop();
    for (;;) sleep(3600);
}

namespace {
void client_loop() {
    for (;;) {
        web_request job;
        {
            std::unique_lock<std::mutex> hold(client.lock);
            if (client.web_requests.empty()) {
                hold.unlock();
                // The wait ends on a post or after a minute. Either way the queue is looked at
                // again, so a wakeup with nothing to do is harmless and a job is never taken on
                // the strength of the wakeup alone.
                client.web_client_wakeup.wait_ms(60000);
                continue;
            }
            // Copied and removed under the lock; from here on the job belongs to this thread
            // alone, and others can queue while it is being worked on.
            job = client.web_requests.front();
            client.web_requests.pop_front();
        }
        outcome out;
        exchange(job, out);
        // Taken only after the exchange has ended, so a slow server never blocks the threads that
        // queue jobs.
        std::lock_guard<std::mutex> hold(client.lock);
        store_response_nolock(job, out.status, str::from(out.body), str::from(out.content_type));
    }
}
}  // namespace

// The job being exchanged is no longer counted, as client_loop has already removed it from the
// queue.
int web_requests_size() {
    std::lock_guard<std::mutex> hold(client.lock);
    return (int)client.web_requests.size();
}

int web_responses_size() {
    std::lock_guard<std::mutex> hold(client.lock);
    return (int)client.web_responses.size();
}

int http_client_pending() { return web_requests_size(); }
