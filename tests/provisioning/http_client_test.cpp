// The URL split of the HTTP client, and the completion of a request whose
// peer never answers: status 0 after the bounded wait, never a stall.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "provisioning/http_client.h"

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

}  // namespace
