// The input limit of a web connection on loopback, run by the connection
// thread in process: only an administrator's "session" cookie in a header
// that ends within the first 1048576 bytes raises it, to max_tcp_length.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../common/test_support.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/tcp.h"
#include "frame/main_loop.h"
#include "core/main_mutex.h"
#include "sipserver/ports.h"
#include "web/web_server_state.h"
#include "web/http_request.h"
#include "web/web_sessions.h"

namespace {

// Sends whole HTTP requests through a real loopback socket and judges the server by whether an
// answer comes back. The fixture registers two sessions and resets the limit setting, request()
// builds the bytes, and exchange() plays the client while run_http_connection serves the listener
// on a second thread. The table test sets the limit before each exchange and at the end compares
// the number of refusals with the log. The second test checks how the setting and the cookie are
// parsed, with no socket involved.
const char* admin_id = "adm0000000000000000a";
const char* domain_admin_id = "dom0000000000000000d";

class admin_cookie : public ::testing::Test {
protected:
    void SetUp() override {
        // The constructor argument is what tells the two sessions apart: the cases expect the one
        // made with 0 to raise the limit and the one made with 1 to be held to a megabyte.
        http_session admin(0), domain_admin(1);
        create_http_session(admin, str(admin_id));
        create_http_session(domain_admin, str(domain_admin_id));
        set_setting_raw(s_max_tcp_length, str("16777216"));
    }
    void TearDown() override {
        remove_http_session(str(admin_id));
        remove_http_session(str(domain_admin_id));
        // The cases leave other values in this setting, so it is put back for whatever runs next
        // in the process.
        set_setting_raw(s_max_tcp_length, str("16777216"));
    }

    // A TCP port nobody listens on right now.
    static int free_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a port; getsockname
        // then reads the choice back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        close(fd);
        return ntohs(a.sin_port);
    }

    // Sends the request through a loopback connection served by the
    // connection thread's loop; the answer, empty when it closed without one.
    static std::string exchange(const std::string& request) {
        web_listener l;
        int port = free_port();
        if (!TCP::listen(l.socket, port, parse_ip_address(str("127.0.0.1")))) {
            ADD_FAILURE() << "listen on loopback port " << port;
            return std::string();
        }
        int client = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(client, (sockaddr*)&a, sizeof a) != 0) {
            ADD_FAILURE() << "connect to loopback port " << port;
            close(client);
            return std::string();
        }
        // Bounds each send and recv on the client to 20 seconds, so a silent server ends the loops
        // below instead of blocking them.
        timeval tv{20, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        bool old_bypass = lock_bypass;
        // Two threads are about to share the server's state, so the locks must be real before the
        // second one starts; the old value returns only after the join.
        lock_bypass = false;
        // The thread holds l by reference, so it has to be joined before this function returns.
        std::thread connection([&l] { run_http_connection(l); });
        http_accept_sema.wait();
        size_t sent = 0;
        while (sent < request.size()) {
            // A refused request is cut off while bytes are still going out; without MSG_NOSIGNAL
            // the resulting SIGPIPE would end the test program. One call may take only part of the
            // data, hence the running offset.
            ssize_t n = send(client, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;   // closed by the server
            sent += (size_t)n;
        }
        // Closes the sending half only: the server sees the end of the input and the answer can
        // still be read.
        shutdown(client, SHUT_WR);
        std::string answer;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, (size_t)n);
        }
        close(client);
        connection.join();
        lock_bypass = old_bypass;
        return answer;
    }

    // The pad goes before the Cookie line, so a long one moves both the cookie and the end of the
    // header back. The session is the second cookie in its line, and an empty cookie argument
    // leaves the line out.
    static std::string request(const std::string& cookie, size_t body, const std::string& pad = "") {
        std::string r = "POST /upload HTTP/1.1\r\nHost: pbx\r\n" + pad;
        if (!cookie.empty()) r += "Cookie: lang=en; session=" + cookie + "\r\n";
        r += "Content-Length: " + std::to_string(body) + "\r\n\r\n";
        r += std::string(body, 'b');
        return r;
    }
};

TEST_F(admin_cookie, only_an_administrator_sends_more_than_a_megabyte) {
    test_support::marked_log log(true);
    const size_t two_mib = 2 * 1048576;
    // Two MiB are 2097152 bytes: over 1048576 and 1500000, under 16777216. The last case stays
    // below a megabyte as a whole, with 61 bytes of header and 1048376 of body making 1048437.
    const struct {
        std::string what, request, max_tcp_length;
        bool answered;
    } cases[] = {
        {"administrator", request(admin_id, two_mib), "16777216", true},
        {"administrator, bad max_tcp_length", request(admin_id, two_mib), "-1", true},
        {"administrator, max_tcp_length of 5 GB", request(admin_id, two_mib), "5000000000", true},
        {"administrator beyond max_tcp_length", request(admin_id, two_mib), "1500000", false},
        {"domain administrator", request(domain_admin_id, two_mib), "16777216", false},
        {"unknown id", request("unknown0000000000000", two_mib), "16777216", false},
        {"19 characters", request(std::string(admin_id).substr(0, 19), two_mib), "16777216", false},
        {"21 characters", request(std::string(admin_id) + "x", two_mib), "16777216", false},
        {"no cookie", request("", two_mib), "16777216", false},
        {"header ending past 1048576 bytes",
         request(admin_id, 16, "X-Pad: " + std::string(1572864, 'p') + "\r\n"), "16777216", false},
        {"a megabyte without a cookie", request("", 1048576 - 200), "16777216", true},
    };
    int refused = 0;
    for (auto& c : cases) {
        set_setting_raw(s_max_tcp_length, str(c.max_tcp_length.c_str()));
        std::string answer = exchange(c.request);
        // Tests for a status line at the very start, whatever the status; a refused connection
        // closes without one.
        EXPECT_EQ(answer.rfind("HTTP/1.1 ", 0) == 0, c.answered) << c.what << ": " << answer.substr(0, 40);
        if (!c.answered) refused++;
    }
    int logged = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("Received too long packet from 127.0.0.1:", 0) == 0) logged++;
    // Compares totals, so a refusal that logs nothing fails, and so does an accepted request that
    // logs the line.
    EXPECT_EQ(logged, refused);
}

// Values from 1 to 2147483647 are taken as they are; empty, zero, negative, malformed or larger
// ones give 16777216. The cookie name must match as a whole but in either case, and its value
// loses its quotes and ends at the first space.
TEST(admin_cookie_parts, limits_and_cookie_ids) {
    const struct {
        const char* setting;
        unsigned limit;
    } limits[] = {{"16777216", 16777216}, {"2000000", 2000000}, {"", 16777216}, {"0", 16777216},
                  {"-5", 16777216},       {"12x", 16777216},    {"2147483647", 2147483647u},
                  {"2147483648", 16777216}, {"99999999999999999999", 16777216}};
    for (auto& c : limits) EXPECT_EQ(max_tcp_length_limit(str(c.setting)), c.limit) << c.setting;
    const struct {
        const char *cookie, *id;
    } cookies[] = {{"session=abc", "abc"},           {"a=1; Session = abc def ;b=2", "abc"},
                   {"sessions=abc; session=x", "x"}, {"a=1", ""},
                   {"", ""},                         {"session", ""},
                   {";;;session=;", ""},             {"session=\"abc def x y\"; b=1", "abc"},
                   {"session=\"abc\"", "abc"}};
    for (auto& c : cookies) EXPECT_EQ(session_cookie_id(str(c.cookie)).to_string(), c.id) << c.cookie;
}

}  // namespace
