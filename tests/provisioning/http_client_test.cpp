// The URL split of the HTTP client, and the completion of a request whose
// peer never answers: status 0 after the bounded wait, never a stall.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "provisioning/http_client.h"
#include "../common/test_support.h"

namespace {

struct url_case {
    const char* url;
    const char* scheme;
    const char* address;
    const char* path;
};

TEST(HttpClient, UrlSplit) {
    const url_case cases[] = {
        {"http://collector.example/cdr", "http", "collector.example:80", "/cdr"},
        {"HTTPS://collector.example", "https", "collector.example:443", "/"},
        {"http://10.0.0.1:8080/a/b?c=d", "http", "10.0.0.1:8080", "/a/b?c=d"},
        {"http://[::1]/x", "http", "[::1]:80", "/x"},
        {"http://[::1]:81/x", "http", "[::1]:81", "/x"},
        {"http:///path", "http", "", "/path"},
        {"ftp://host/file", "", "", ""},
        {"http", "", "", ""},
        {"", "", "", ""},
    };
    for (const url_case& c : cases) {
        str scheme, address, path;
        parse_http_url(str(c.url), scheme, address, path);
        EXPECT_EQ(scheme.to_string(), c.scheme) << c.url;
        EXPECT_EQ(address.to_string(), c.address) << c.url;
        EXPECT_EQ(path.to_string(), c.path) << c.url;
    }
}

// A collector that accepts and never answers holds the worker for its
// answer time only; a request to an empty address is never queued.
TEST(HttpClient, SilentPeerAndEmptyAddressDoNotStall) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, (sockaddr*)&a, sizeof a), 0);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    listen(fd, 4);
    std::string address = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    http_client_request(str("1"), str("http"), str(), str("/"), str("POST"), str("x"), str(), nullptr);
    EXPECT_EQ(http_client_pending(), 0);
    http_client_request(str("1"), str("http"), str::from(address), str("/"), str("POST"), str("x"), str(), nullptr);
    int waited = 0;
    while (http_client_pending() > 0 && waited < 200) {
        usleep(100000);
        waited++;
    }
    EXPECT_EQ(http_client_pending(), 0) << "the worker still waits after 20 s";
    EXPECT_GE(waited, 50) << "the answer was not waited for";
    close(fd);
}

// The plain text exchange: the peer receives the text whole and then the
// close; the completion reports the fixed answer with status 200; an empty
// address queues nothing.
int plain_status = -1;
std::string plain_extra, plain_context;
void plain_done(const str& context, const str&, int status, const str&, const str& extra) {
    plain_status = status;
    plain_extra = extra.to_string();
    plain_context = context.to_string();
}

int listener(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr*)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    listen(fd, 4);
    port = ntohs(a.sin_port);
    return fd;
}

// Runs the completions queued for the http_thread_queue worker, waiting up
// to 20 s for the first.
void run_completions() {
    for (int i = 0; i < 200 && (http_client_pending() > 0 || http_thread_queue.size() == 0); i++) usleep(100000);
    while (http_thread_queue.size() > 0) http_thread_queue.execute_first();
}

TEST(HttpClient, PlainTextIsSentWholeThenClosed) {
    int port = 0;
    int fd = listener(port);
    std::string text(200000, 'x');
    text += "\r\n";
    plain_client_request(str("ctx"), str::format("127.0.0.1:%d", port), str::from(text), plain_done);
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
    run_completions();
    EXPECT_EQ(plain_status, 200);
    EXPECT_EQ(plain_extra, "Plain 200 Ok\r\n");
    EXPECT_EQ(plain_context, "ctx");
    close(fd);
}

TEST(HttpClient, PlainToAnEmptyAddressOrARefusingPeerIsLogged) {
    test_support::marked_log log(false);
    set_log_facility(LOG_HTTP_CLIENT, true);
    plain_status = -1;
    plain_client_request(str(), str(), str("x\r\n"), plain_done);
    EXPECT_EQ(http_client_pending(), 0);
    EXPECT_EQ(log.count("Plain address is empty"), 1);
    // A port nobody listens on: the lost text is logged, the completion
    // still comes once.
    int port = 0;
    close(listener(port));
    plain_client_request(str(), str::format("127.0.0.1:%d", port), str("x\r\n"), plain_done);
    run_completions();
    EXPECT_EQ(plain_status, 200);
    EXPECT_EQ(log.count(str::format("HTTP client: could not connect to 127.0.0.1:%d", port).to_string()), 1);
    set_log_facility(LOG_HTTP_CLIENT, false);
}

// A peer that accepts and never reads: the text that does not fit is given
// up within the send time and logged, and the worker goes on with the next
// job.
TEST(HttpClient, PlainToAPeerThatNeverReadsIsBoundedAndLogged) {
    test_support::marked_log log(false);
    set_log_facility(LOG_HTTP_CLIENT, true);
    int port = 0;
    int fd = listener(port);
    std::string address = "127.0.0.1:" + std::to_string(port);
    plain_status = -1;
    plain_client_request(str(), str::from(address), str::from(std::string(32 << 20, 'x')), plain_done);
    run_completions();
    EXPECT_EQ(plain_status, 200);
    EXPECT_EQ(log.count("HTTP client: Timeout on " + address), 1);
    close(fd);
    set_log_facility(LOG_HTTP_CLIENT, false);
}

}  // namespace
