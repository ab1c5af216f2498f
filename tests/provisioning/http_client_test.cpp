// The HTTP client: URL splitting, the request text, the response cutting,
// and whole exchanges with scripted servers on the loopback (order of the
// jobs and their handlers, interim answers, silences, refusals, limits,
// the plain text jobs).
#include "provisioning/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "core/main_mutex.h"
#include "../common/test_support.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct delivered {
    std::string context, address, path, body, content_type;
    int status;
};
std::mutex delivered_lock;
std::vector<delivered> calls;

void record(const str& context, const str& address, const str& path, int status, const str& body,
            const str& content_type) {
    std::lock_guard<std::mutex> hold(delivered_lock);
    calls.push_back({context.to_string(), address.to_string(), path.to_string(), body.to_string(),
                     content_type.to_string(), status});
}

size_t call_count() {
    std::lock_guard<std::mutex> hold(delivered_lock);
    return calls.size();
}

// Runs the http_thread_queue worker's jobs (with main_mutex, as the worker
// does) until n handler calls have come or the time is up.
bool wait_calls(size_t n, int ms) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(ms);
    while (clock_type::now() < deadline) {
        {
            mutex_holder hold(main_mutex);
            while (http_thread_queue.size() > 0) http_thread_queue.execute_first();
        }
        if (call_count() >= n) return true;
        usleep(5000);
    }
    return call_count() >= n;
}

class HttpClient : public ::testing::Test {
protected:
    void SetUp() override {
        // The client thread runs beside the test: the locks must work.
        lock_bypass = false;
        // Each silence ends after one second, each exchange after five.
        set_setting_for_run(s_web_client_delay, str("1"));
        ASSERT_TRUE(wait_calls(0, 0));
        std::lock_guard<std::mutex> hold(delivered_lock);
        calls.clear();
    }
    // The other tests of the program run single-threaded, as before; the
    // idle client thread only waits on its own lock.
    void TearDown() override {
        for (int i = 0; i < 1000 && (web_requests_size() > 0 || web_responses_size() > 0); i++) wait_calls(0, 10);
        lock_bypass = true;
    }
};

int listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    listen(fd, 64);
    port = ntohs(a.sin_port);
    return fd;
}

// A server on the loopback for one connection: reads the request (head and
// Content-Length bytes), then plays its steps (a pause, then bytes), then
// closes or stays silent until the client closes.
struct step {
    int pause_ms;
    std::string bytes;
};
class scripted_server {
public:
    scripted_server(std::vector<step> steps, bool close_at_end) : steps_(std::move(steps)), close_(close_at_end) {
        fd_ = listener(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~scripted_server() {
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::string request() {
        std::lock_guard<std::mutex> hold(lock_);
        return request_;
    }
    bool received() const { return received_.load(); }

private:
    void run() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::string in;
        char buf[65536];
        for (int rounds = 0; rounds < 10000; rounds++) {
            size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos) {
                size_t len = in.find("Content-Length: ");
                size_t want = len == std::string::npos ? 0 : std::stoul(in.substr(len + 16));
                if (in.size() >= head + 4 + want) break;
            }
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 10000) != 1) break;
            ssize_t got = recv(c, buf, sizeof buf, 0);
            if (got <= 0) break;
            in.append(buf, (size_t)got);
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            request_ = in;
        }
        received_ = true;
        for (const step& s : steps_) {
            if (s.pause_ms) usleep(s.pause_ms * 1000);
            size_t sent = 0;
            while (sent < s.bytes.size()) {
                ssize_t n = send(c, s.bytes.data() + sent, s.bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += (size_t)n;
            }
        }
        if (!close_) {
            pollfd q{c, POLLIN, 0};
            for (int i = 0; i < 200 && poll(&q, 1, 100) == 0; i++) {
            }
        }
        close(c);
    }

    std::vector<step> steps_;
    bool close_;
    int fd_ = -1, port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::string request_;
    std::atomic<bool> received_{false};
};

const std::string tail = "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n";

// The URL split and the GET of a URL: a URL that gives no address is
// logged by http_get_url and queues nothing.
TEST_F(HttpClient, UrlSplitAndGetUrl) {
    struct {
        const char* url;
        const char* scheme;  // "keep": left as it was
        const char* address;
        const char* path;
    } cases[] = {
        {"http://h", "http", "h:80", "/"},
        {"https://h/x?y=1", "https", "h:443", "/x?y=1"},
        {"https://h:8443", "https", "h:8443", "/"},
        {"http://10.0.0.1:8080/a/b?c=d", "http", "10.0.0.1:8080", "/a/b?c=d"},
        {"http://[::1]/x", "http", "[::1]:80", "/x"},
        {"https://[::1]:81/x", "https", "[::1]:81", "/x"},
        {"HTTP://h/cdr", "http", "h:80", "/cdr"},
        {"ftp://h/file", "keep", "", ""},
        {"http:///path", "http", "", ""},
        {"http://h/a\r\nX-Injected: 1", "keep", "", ""},
        {"http://h/a b", "keep", "", ""},
        {"http://h/", "keep", "", ""},  // stands for "http://h/" NUL "x"
        {"http", "keep", "", ""},
        {"", "keep", "", ""},
    };
    for (const auto& c : cases) {
        str scheme("keep"), address("stale"), path("stale");
        std::string url = c.url;
        if (url == "http://h/") url = std::string("http://h/\0x", 10);
        parse_http_url(str::from(url), scheme, address, path);
        EXPECT_EQ(scheme.to_string(), c.scheme) << c.url;
        EXPECT_EQ(address.to_string(), c.address) << c.url;
        EXPECT_EQ(path.to_string(), c.path) << c.url;
        if (address.empty()) {
            test_support::marked_log log(true);
            int before = web_requests_size();
            http_get_url(str("ctx"), str::from(url), record);
            EXPECT_EQ(log.count("HTTP client: Cannot resolve URL " + url), 1) << c.url;
            EXPECT_EQ(web_requests_size(), before);
        }
    }
    test_support::marked_log log(true);
    http_client_request(str(), str("http"), str(), str("/"), str("POST"), str("x"), str(), record);
    plain_client_request(str(), str(), str("x"), record);
    EXPECT_EQ(log.count("HTTP address is empty"), 1);
    EXPECT_EQ(log.count("Plain address is empty"), 1);
    EXPECT_FALSE(wait_calls(1, 300)) << "a refused job was answered";
}

TEST(HttpRequestText, HostLengthHeadersInOrder) {
    struct {
        const char *address, *method, *body, *headers, *text;
    } cases[] = {
        {"h:80", "GET", "", "", "GET /p HTTP/1.1\r\nHost: h\r\n"},
        {"h:443", "POST", "", "SOAPAction: IvrInput\r\nContent-Type: text/xml\r\n",
         "POST /p HTTP/1.1\r\nHost: h:443\r\nSOAPAction: IvrInput\r\nContent-Type: text/xml\r\n"},
        {"h", "POST", "hello", "X: y\r\n", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nX: y\r\n"},
        {"h:8080", "PUT", "ab", "", "PUT /p HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 2\r\n"},
        {"[::1]:80", "GET", "", "", "GET /p HTTP/1.1\r\nHost: [::1]\r\n"},
        {"[::1]:8080", "GET", "", "", "GET /p HTTP/1.1\r\nHost: [::1]:8080\r\n"},
    };
    for (const auto& c : cases) {
        str text = build_web_request_text(str(c.address), str("/p"), str(c.method), str(c.body), str(c.headers));
        EXPECT_EQ(text.to_string(), std::string(c.text) + tail + c.body) << c.address;
    }
}

// Each case feeds its segments one by one (closed only after the last one
// when close is set) and looks at the first whole response.
TEST(HttpResponse, Cutting) {
    const std::string big_header(70000, 'x');
    struct {
        const char* name;
        std::vector<std::string> segments;
        bool close;
        int complete_after;  // segment index at which it is whole; -1 never
        bool malformed;
        int status;
        std::string body, rest, content_type;
    } cases[] = {
        {"content-length in two segments",
         {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", "world"}, false, 1, false, 200, "helloworld", "", ""},
        {"chunked with extension",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked ; x\r\n\r\n5;ext=1\r\nhel", "lo\r\n0\r\n\r\nNEXT"}, false, 1,
         false, 200, "hello", "\r\nNEXT", ""},
        {"close-delimited", {"HTTP/1.0 200 OK\r\n\r\nabc", "def"}, true, 2, false, 200, "abcdef", "", ""},
        {"header cut by the close", {"HTTP/1.1 200 OK\r\nContent-Le"}, true, 1, false, 200, "", "", ""},
        {"close right after the status line", {"HTTP/1.1 503 Busy\r\n"}, true, 1, false, 503, "", "", ""},
        {"no status line", {"garbage\r\n\r\nbody"}, true, 1, false, 0, "body", "", ""},
        {"compact names", {"HTTP/1.1 201 Created\r\nc:  text/xml \r\nl: 3\r\n\r\nabcEXTRA"}, false, 0, false, 201,
         "abc", "EXTRA", "text/xml"},
        {"interim answer", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"}, false, 0, false, 100, "",
         "HTTP/1.1 200 OK\r\n", ""},
        {"LF LF ends the header", {"HTTP/1.1 204 No\nContent-Length: 2\n\nok"}, false, 0, false, 204, "ok", "", ""},
        {"non-hex chunk size ends the body", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}, false,
         0, false, 200, "", "", ""},
        {"short Content-Length body at the close", {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab"}, true, 1,
         false, 200, "ab", "", ""},
        {"chunk size that overflows", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n"},
         false, 0, true, 200, "", "", ""},
        {"chunk over the limit", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000001\r\n"}, false, 0,
         true, 200, "", "", ""},
        {"negative Content-Length", {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx"}, false, 0, true, 200, "", "",
         ""},
        {"Content-Length that overflows", {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n"},
         false, 0, true, 200, "", "", ""},
        {"Content-Length over the limit", {"HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n"}, false, 0, true,
         200, "", "", ""},
        {"header that never ends", {"HTTP/1.1 200 OK\r\nX: " + big_header}, false, 0, true, 200, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string buffer, header, body;
        bool malformed = false, whole = false;
        int at = -1;
        for (size_t i = 0; i < c.segments.size() && !whole; i++) {
            buffer += c.segments[i];
            whole = parse_web_response(buffer, false, header, body, malformed);
            if (whole) at = (int)i;
        }
        if (!whole && c.close) {
            whole = parse_web_response(buffer, true, header, body, malformed);
            if (whole) at = (int)c.segments.size();
        }
        EXPECT_EQ(at, c.complete_after) << c.name;
        EXPECT_EQ(malformed, c.malformed) << c.name;
        if (malformed) continue;
        EXPECT_EQ(web_response_status(header), c.status) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
        EXPECT_EQ(buffer, c.rest) << c.name;
        EXPECT_EQ(web_header_value(header, "Content-Type", "c"), c.content_type) << c.name;
    }
    // The str form used by the callers cuts the same way.
    str buffer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokNEXT"), header, body;
    ASSERT_TRUE(parse_web_response(buffer, false, header, body));
    EXPECT_EQ(body.to_string(), "ok");
    EXPECT_EQ(buffer.to_string(), "NEXT");
}

// A GET through the whole client: the request as sent, an interim answer
// skipped, the real one delivered with its body and content type, and the
// job's context, address and path handed back.
TEST_F(HttpClient, GetSkipsInterimAnswerAndDeliversTheResponse) {
    scripted_server server({{0, "HTTP/1.1 100 Continue\r\nContent-Length: 0\r\n\r\n"},
                            {200, "HTTP/1.1 200 OK\r\nContent-Type:  text/plain \r\nContent-Length: 5\r\n\r\nhel"},
                            {100, "lo"}},
                           false);
    http_get_url(str("ctx"), str::from("http://" + server.address() + "/cfg.xml"), record);
    ASSERT_TRUE(wait_calls(1, 10000));
    EXPECT_EQ(server.request(), "GET /cfg.xml HTTP/1.1\r\nHost: " + server.address() + "\r\nAccept: */*\r\n" + tail);
    std::lock_guard<std::mutex> hold(delivered_lock);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 200);
    EXPECT_EQ(calls[0].body, "hello");
    EXPECT_EQ(calls[0].content_type, "text/plain");
    EXPECT_EQ(calls[0].context, "ctx");
    EXPECT_EQ(calls[0].address, server.address());
    EXPECT_EQ(calls[0].path, "/cfg.xml");
}

// Two jobs run one after the other in queue order, their handlers in the
// order they finished; the client never needs main_mutex for its exchange.
TEST_F(HttpClient, JobsInQueueOrderWithoutMainMutex) {
    scripted_server first({{300, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nA"}}, true);
    scripted_server second({{0, "HTTP/1.1 201 OK\r\nContent-Length: 1\r\n\r\nB"}}, true);
    {
        // Held through the connect and the send of the first job.
        mutex_holder hold(main_mutex);
        http_client_request(str("1"), str("http"), str::from(first.address()), str("/a"), str("POST"), str("x"),
                            str(), record);
        http_client_request(str("2"), str("http"), str::from(second.address()), str("/b"), str("POST"), str(),
                            str(), record);
        for (int i = 0; i < 500 && !first.received(); i++) usleep(10000);
        ASSERT_TRUE(first.received()) << "the client waited for main_mutex";
        EXPECT_FALSE(second.received()) << "the second job started before the first ended";
    }
    ASSERT_TRUE(wait_calls(2, 10000));
    std::lock_guard<std::mutex> hold(delivered_lock);
    EXPECT_EQ(calls[0].context, "1");
    EXPECT_EQ(calls[0].body, "A");
    EXPECT_EQ(calls[1].context, "2");
    EXPECT_EQ(calls[1].status, 201);
    EXPECT_EQ(second.request().find("Content-Length"), std::string::npos) << "an empty POST has no length";
}

// Silence, a refused port, a drip that never ends, a response cut short by
// the time: one call each with status 0 and the time-out line, bounded by
// the delay (one second here) and the whole exchange by five.
TEST_F(HttpClient, SilenceRefusalAndDripEndWithStatusZero) {
    test_support::marked_log log(true);
    scripted_server silent({}, false);
    int refused_port = 0;
    close(listener(refused_port));
    std::vector<step> drip;
    drip.push_back({0, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"});
    for (int i = 0; i < 14; i++) drip.push_back({400, "x"});
    scripted_server dripping(drip, true);
    auto start = clock_type::now();
    http_client_request(str("s"), str("http"), str::from(silent.address()), str("/"), str("GET"), str(), str(),
                        record);
    http_client_request(str("r"), str("http"), str::format("127.0.0.1:%d", refused_port), str("/"), str("GET"),
                        str(), str(), record);
    http_client_request(str("d"), str("http"), str::from(dripping.address()), str("/"), str("GET"), str(), str(),
                        record);
    ASSERT_TRUE(wait_calls(3, 20000));
    double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    EXPECT_LT(seconds, 9.0);
    EXPECT_GE(seconds, 5.5) << "the drip was not held to its five seconds";
    EXPECT_FALSE(wait_calls(4, 300)) << "a job was answered twice";
    std::lock_guard<std::mutex> hold(delivered_lock);
    for (const delivered& d : calls) {
        EXPECT_EQ(d.status, 0) << d.context;
        EXPECT_EQ(d.body, "") << d.context;
    }
    EXPECT_EQ(log.count("HTTP client: Timeout on " + silent.address()), 1);
    EXPECT_EQ(log.count("HTTP client: Timeout on 127.0.0.1:" + std::to_string(refused_port)), 1);
    EXPECT_EQ(log.count("HTTP client: Timeout on " + dripping.address()), 1);
}

// A body over the limit, announced or streamed, ends the exchange with
// status 0 and a line; the client goes on with the next job.
TEST_F(HttpClient, OversizedResponsesAreRefused) {
    test_support::marked_log log(true);
    scripted_server announced({{0, "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\nxx"}}, false);
    std::vector<step> stream{{0, "HTTP/1.0 200 OK\r\n\r\n"}};
    for (int i = 0; i < 17; i++) stream.push_back({0, std::string(1 << 20, 'y')});
    scripted_server streamed(stream, true);
    http_client_request(str("a"), str("http"), str::from(announced.address()), str("/"), str("GET"), str(), str(),
                        record);
    http_client_request(str("s"), str("http"), str::from(streamed.address()), str("/"), str("GET"), str(), str(),
                        record);
    ASSERT_TRUE(wait_calls(2, 20000));
    std::lock_guard<std::mutex> hold(delivered_lock);
    EXPECT_EQ(calls[0].status, 0);
    EXPECT_EQ(calls[1].status, 0);
    EXPECT_EQ(log.count("HTTP client: Response refused from " + announced.address()), 1);
    EXPECT_EQ(log.count("HTTP client: Response refused from " + streamed.address()), 1);
}

// Past the queue limit a job is answered at once with status 0, so each
// job still gets its one call.
TEST_F(HttpClient, FullQueueAnswersWithStatusZero) {
    test_support::marked_log log(true);
    scripted_server busy({{1500, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, true);
    int refused_port = 0;
    close(listener(refused_port));
    http_client_request(str("busy"), str("http"), str::from(busy.address()), str("/"), str("GET"), str(), str(),
                        record);
    for (int i = 0; i < 500 && !busy.received(); i++) usleep(10000);
    ASSERT_TRUE(busy.received());
    str refused = str::format("127.0.0.1:%d", refused_port);
    for (size_t i = 0; i < web_queue_limit + 2; i++)
        http_client_request(str("q"), str("http"), refused, str("/"), str("GET"), str(), str(), record);
    EXPECT_EQ(web_requests_size(), (int)web_queue_limit);
    EXPECT_GE(log.count("HTTP client: Queue full, " + refused.to_string() + " not reached"), 1);
    ASSERT_TRUE(wait_calls(web_queue_limit + 3, 60000))
        << call_count() << " calls, " << web_requests_size() << " waiting, " << web_responses_size() << " finished, "
        << http_thread_queue.size() << " timers";
    EXPECT_FALSE(wait_calls(web_queue_limit + 4, 200));
    EXPECT_EQ(web_responses_size(), 0);
}

// The plain text job: the peer receives the text whole and then the close;
// 200 only when it left whole, 0 for a refused connect or a peer that never
// reads (bounded by the delay).
TEST_F(HttpClient, PlainTextJobs) {
    test_support::marked_log log(true);
    int port = 0;
    int fd = listener(port);
    std::string text(200000, 'x');
    text += "\r\n";
    plain_client_request(str("ctx"), str::format("127.0.0.1:%d", port), str::from(text), record);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "no connection";
    int c = accept(fd, nullptr, nullptr);
    std::string got;
    char buf[65536];
    for (;;) {
        pollfd q{c, POLLIN, 0};
        ASSERT_EQ(poll(&q, 1, 20000), 1) << "the client did not close";
        ssize_t r = recv(c, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, (size_t)r);
    }
    close(c);
    EXPECT_EQ(got, text);
    ASSERT_TRUE(wait_calls(1, 10000));

    int refused_port = 0;
    close(listener(refused_port));
    plain_client_request(str("r"), str::format("127.0.0.1:%d", refused_port), str("x\r\n"), record);
    // Accepts and never reads.
    plain_client_request(str("n"), str::format("127.0.0.1:%d", port), str::from(std::string(32 << 20, 'x')),
                         record);
    ASSERT_TRUE(wait_calls(3, 20000));
    std::lock_guard<std::mutex> hold(delivered_lock);
    EXPECT_EQ(calls[0].status, 200);
    EXPECT_EQ(calls[0].context, "ctx");
    EXPECT_EQ(calls[0].body, "");
    EXPECT_EQ(calls[1].status, 0);
    EXPECT_EQ(calls[2].status, 0);
    EXPECT_EQ(log.count("HTTP client: Timeout on 127.0.0.1:" + std::to_string(refused_port)), 1);
    EXPECT_EQ(log.count("HTTP client: Timeout on 127.0.0.1:" + std::to_string(port)), 1);
    close(fd);
}

}  // namespace
