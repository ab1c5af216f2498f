// One web connection without a socket: detection, HTTP framing with the
// close rules and the refused forms, CSTA frame lengths, the LDAP port,
// posted messages and the slow-sender deadline. The CSTA requests a
// connection hands to CTI are tested with CTI (tests/cti/csta_connection_test.cpp).
#include "web/http_request.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "core/log.h"
#include "sipserver/ports.h"
#include "web/http_session.h"
#include "web/web_sessions.h"

namespace {

str bytes(const std::string& s) { return str(s.data(), (int)s.size()); }

std::string out(http_request& r) { return r.detached_output.to_string(); }

// The status lines of the answers queued so far.
std::vector<std::string> status_lines(http_request& r) {
    std::vector<std::string> lines;
    std::string o = out(r);
    size_t pos = 0;
    while ((pos = o.find("HTTP/", pos)) != std::string::npos) {
        size_t end = o.find("\r\n", pos);
        std::string line = o.substr(pos, end - pos);
        if (line.find(" 500 ") != std::string::npos || line.find(" 400 ") != std::string::npos ||
            line.find(" 501 ") != std::string::npos)
            lines.push_back(line);
        pos = end;
    }
    return lines;
}

// Each answer is written whole; a file follows its header in chunks. With
// Nagle's rule the last short segment of a chunk would wait for the
// browser's delayed acknowledgement.
TEST(http_connection, accepted_connections_send_without_delay) {
    web_listener l;
    ASSERT_TRUE(TCP::listen(l.socket, 0, c_127_0_0_1));
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(l.socket.get_socket(), (sockaddr*)&a, &len), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    ASSERT_EQ(connect(client, (sockaddr*)&a, sizeof a), 0);
    http_request r(l);
    ASSERT_GE(r.socket.get_socket(), 0);
    int on = 0;
    len = sizeof on;
    ASSERT_EQ(getsockopt(r.socket.get_socket(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0);
    close(client);
}

TEST(http_connection, pipelined_requests_are_answered_in_order) {
    http_request r(0, false);
    r.on_input(bytes("\r\nGET /x.cgi/a HTTP/1.1\r\n\r\nGET /x.cgi/b HTTP/1.1\r\nHost: x\r\n\r\nGET /x.cgi/c HTT"));
    EXPECT_EQ(r.protocol, 1);
    EXPECT_EQ(status_lines(r), (std::vector<std::string>{"HTTP/1.1 500 Loop Detected",
                                                          "HTTP/1.1 500 Loop Detected"}));
    EXPECT_EQ(r.input.to_string(), "GET /x.cgi/c HTT");
    r.on_input(bytes("P/1.0\r\n\r\n"));
    EXPECT_EQ(status_lines(r).size(), 3u);
    EXPECT_EQ(status_lines(r).back(), "HTTP/1.0 500 Loop Detected");
    EXPECT_TRUE(r.close_after_send);
}

TEST(http_connection, post_is_dispatched_when_its_last_byte_arrives) {
    http_request r(0, false);
    std::string request = "POST /x.cgi/f HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789";
    for (size_t i = 0; i + 1 < request.size(); i++) r.on_input(bytes(request.substr(i, 1)));
    EXPECT_TRUE(out(r).empty());
    r.on_input(bytes(request.substr(request.size() - 1)));
    EXPECT_EQ(status_lines(r).size(), 1u);
    EXPECT_TRUE(r.input.empty());
    EXPECT_FALSE(r.close_after_send);
}

TEST(http_connection, version_and_connection_decide_the_close) {
    const struct {
        std::string request;
        std::string status_line;
        bool close;
    } cases[] = {
        {"GET /x.cgi/ HTTP/1.1\r\n\r\n", "HTTP/1.1 500 Loop Detected", false},
        {"GET /x.cgi/ HTTP/1.0\r\n\r\n", "HTTP/1.0 500 Loop Detected", true},
        {"GET /x.cgi/\r\n\r\n", "HTTP/1.0 500 Loop Detected", true},
        {"GET /x.cgi/ HTTP/1.1\r\nConnection: CLOSE\r\n\r\n", "HTTP/1.1 500 Loop Detected", true},
        {"GET /x.cgi/ HTTP/1.1\r\nconnection: Close ; x\r\n\r\n", "HTTP/1.1 500 Loop Detected", true},
        {"GET /x.cgi/ HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.1 500 Loop Detected", false},
        {"GET /x.cgi/ HTTP/1.1 HTTP/1.0\r\n\r\n", "HTTP/1.1 500 Loop Detected", false},
        // Only the request line carries the version.
        {"GET /x.cgi/\r\nX: a HTTP/1.1\r\n\r\n", "HTTP/1.0 500 Loop Detected", true},
        {"GET / HTTP/1.x\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
        {"GET / FTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", true},
    };
    for (auto& c : cases) {
        http_request r(0, false);
        r.on_input(bytes(c.request));
        ASSERT_EQ(status_lines(r).size(), 1u) << c.request;
        EXPECT_EQ(status_lines(r)[0], c.status_line) << c.request;
        EXPECT_EQ(r.close_after_send, c.close) << c.request;
    }
}

TEST(http_connection, unclear_lengths_and_chunked_bodies_are_refused_and_close) {
    const struct {
        std::string request;
        std::string status_line;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 501 Not Implemented"},
    };
    for (auto& c : cases) {
        http_request r(0, false);
        // The smuggled request behind must never be answered.
        r.on_input(bytes(c.request + "GET /smuggled HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(status_lines(r), std::vector<std::string>{c.status_line}) << c.request;
        EXPECT_TRUE(r.close_after_send);
        EXPECT_TRUE(r.input.empty());
        r.on_input(bytes("GET / HTTP/1.1\r\n\r\n"));
        EXPECT_EQ(status_lines(r).size(), 1u);
    }
}

TEST(http_connection, undecided_bytes_are_kept_and_ldap_is_never_detected) {
    http_request undecided(0, false);
    undecided.on_input(bytes(std::string("\x16\x03\x01\0", 4)));
    EXPECT_EQ(undecided.protocol, 0);
    EXPECT_EQ(undecided.input.length(), 4);
    EXPECT_TRUE(out(undecided).empty());
    EXPECT_EQ(undecided.message_deadline_ms(rtimestamp::now()), -1);   // only the idle close

    http_request ldap(3, false);
    // On the LDAP port HTTP is read as BER: "G" with length "E" (69) waits
    // for its value and answers nothing.
    ldap.on_input(bytes("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(ldap.protocol, 3);
    EXPECT_EQ(ldap.input.length(), 18);
    EXPECT_TRUE(out(ldap).empty());
}

TEST(http_connection, message_deadline_counts_from_the_first_byte) {
    http_request r(0, false);
    EXPECT_EQ(r.message_deadline_ms(rtimestamp::now()), -1);
    r.on_input(bytes("GET / HTTP/1.1\r\n"));
    rtimestamp now = rtimestamp::now();
    int left = r.message_deadline_ms(now);
    EXPECT_GT(left, 29000);
    EXPECT_LE(left, 30000);
    // More bytes do not move the deadline.
    r.on_input(bytes("Host: a\r\n"));
    EXPECT_LE(r.message_deadline_ms(now), left);
    EXPECT_EQ(r.message_deadline_ms(rtimestamp(now.value + 31000000000LL)), 0);

    http_request post(0, false);
    post.on_input(bytes("POST /x.cgi/ HTTP/1.1\r\nContent-Length: 50000\r\n\r\nab"));
    // 30 s for the header, 100 s more for 50000 bytes at 500 a second.
    EXPECT_GT(post.message_deadline_ms(rtimestamp::now()), 129000);
    EXPECT_EQ(post.message_deadline_ms(rtimestamp(rtimestamp::now().value + 131000000000LL)), 0);
    post.on_input(bytes(std::string(49998, 'x')));
    EXPECT_EQ(post.message_deadline_ms(rtimestamp::now()), -1);

    // A TLS handshake trickled in: the clock runs from its first byte.
    http_request tls(0, true);
    tls.on_input(bytes(std::string("\x16\x03\x01", 3)));
    EXPECT_GT(tls.message_deadline_ms(rtimestamp::now()), 29000);
    tls.on_input(bytes(std::string("\x00", 1)));
    EXPECT_EQ(tls.message_deadline_ms(rtimestamp(rtimestamp::now().value + 31000000000LL)), 0);
}

// --- CSTA -----------------------------------------------------------------------

TEST(csta_connection, short_or_lying_lengths_close) {
    for (const std::string& bad : {std::string("\0\0\0\x04" "0001<a/>", 12), std::string("\0\0\0\x00" "0001<a/>", 12)}) {
        http_request r(0, false);
        r.on_input(bytes(bad));
        EXPECT_TRUE(r.close_after_send);
        EXPECT_TRUE(r.input.empty());
        EXPECT_TRUE(out(r).empty());
    }
    // A length longer than what follows waits; the rest stays in input.
    http_request r(0, false);
    r.on_input(bytes(std::string("\0\0\x01\0" "0001<MakeCall/>", 19)));
    EXPECT_FALSE(r.close_after_send);
    EXPECT_EQ(r.input.length(), 19);
}

TEST(csta_connection, events_reach_only_a_live_connection_by_its_key) {
    test_support::marked_log log(true);
    uint64_t gone;
    {
        http_request r(0, false);
        gone = r.key();
        EXPECT_TRUE(post_to_connection(r.key(), str("frame-1")));
        EXPECT_TRUE(out(r).empty());   // sent by the connection's own thread
        r.send_posted();
        EXPECT_EQ(out(r), "frame-1");
    }
    http_request next(0, false);
    EXPECT_NE(next.key(), gone);
    EXPECT_FALSE(post_to_connection(gone, str("frame-2")));
    next.send_posted();
    EXPECT_TRUE(out(next).empty());
    EXPECT_EQ(log.count("Connection " + std::to_string(gone) + " has closed, message dropped"), 1);
}

TEST(https_connection, garbage_gets_an_alert_and_closes) {
    http_request r(0, true);
    // Application data before any handshake.
    r.on_input(bytes(std::string("\x17\x03\x01\x00\x01x", 6)));
    EXPECT_TRUE(r.close_after_send);
    EXPECT_TRUE(r.input.empty());
    // A TLS alert record: content type 21.
    ASSERT_FALSE(out(r).empty());
    EXPECT_EQ((unsigned char)out(r)[0], 21);
}

}  // namespace
