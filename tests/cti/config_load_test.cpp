// The configuration loader fetched through the HTTP client from a server on
// the loopback: an error status applies nothing; several Config elements,
// prefixed or in lower case, are applied one after the other.
#include "cti/config_load.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "../config/config_fixture.h"
#include "../config/table_log_capture.h"
#include "admin/domain_admin.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "core/main_mutex.h"
#include "provisioning/http_client.h"

namespace {

// Serves one response to one request, then closes.
class one_shot_server {
public:
    // The zeroed port lets the kernel pick a free one, which getsockname reads back for url(). The
    // socket listens before the thread starts, so a client that connects right after construction
    // is queued and not refused.
    explicit one_shot_server(std::string answer) : answer_(std::move(answer)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &n);
        listen(fd_, 4);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            // Each wait is bounded at ten seconds, so the join in the destructor returns even when
            // no client connects or a request stops halfway.
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) return;
            int c = accept(fd_, nullptr, nullptr);
            std::string in;
            char buf[4096];
            // The whole request header is read before the answer goes out: closing a TCP socket
            // with unread input can reset the connection and lose the response.
            while (in.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 10000) != 1) break;
                ssize_t got = recv(c, buf, sizeof buf, 0);
                if (got <= 0) break;
                in.append(buf, (size_t)got);
            }
            // Without MSG_NOSIGNAL a client that has already hung up would raise SIGPIPE and end
            // the test process.
            send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            close(c);
        });
    }
    ~one_shot_server() {
        // The join comes first because the thread still polls and accepts on fd_, and because
        // destroying a joinable std::thread terminates the program.
        thread_.join();
        close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/config.xml"; }

private:
    std::string answer_;
    int fd_ = -1, port_ = 0;
    std::thread thread_;
};

std::string response(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

struct config_load_fetch : config_test {
    void SetUp() override {
        config_test::SetUp();
        set_setting(s_log_level, str("9"), false);
        set_setting(s_log_length, str("100000"), false);
        lock_bypass = false;
    }
    void TearDown() override { lock_bypass = true; }

    // Fetches the URL and runs the completion as the http_thread_queue
    // worker would; false when nothing came within ten seconds.
    bool fetch(const std::string& url) {
        // The mutex is held while the queue is looked at and the completion runs, and given up
        // around each sleep so that a thread in need of it can get on. The limit is 1000 rounds of
        // 10 ms.
        mutex_holder hold(main_mutex);
        http_get_url(str(), str::from(url), config_load_web_callback);
        for (int i = 0; i < 1000; i++) {
            if (http_thread_queue.size() > 0) {
                while (http_thread_queue.size() > 0) http_thread_queue.execute_first();
                return true;
            }
            main_mutex.unlock();
            usleep(10000);
            main_mutex.lock();
        }
        return false;
    }
};

// The body is a well-formed Config that would set sys_name to "x", so only the 404 can be what
// keeps the value "before".
TEST_F(config_load_fetch, error_status_logs_and_applies_nothing) {
    test_support::marked_log log(true);
    set_setting(s_sys_name, str("before"), false);
    one_shot_server server(response(404, "<Config><SetSetting name=\"sys_name\">x</SetSetting></Config>"));
    ASSERT_TRUE(fetch(server.url()));
    EXPECT_EQ(log.count("Loading Configuration: Server returned 404"), 1);
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "before");
}

// Row 4 is created by the first element and removed by the last, whose SetEntry has no columns. In
// any order that ran the last one first, row 4 would still exist at the end.
TEST_F(config_load_fetch, every_config_element_in_document_order) {
    one_shot_server server(response(
        200, "<?xml version=\"1.0\"?><!-- two parts -->"
             "<Config><SetSetting name=\"sys_name\">first</SetSetting>"
             "<SetEntry table=\"domains\" row=\"4\"><Column name=\"name\">a.example</Column></SetEntry></Config>"
             "<Other><SetSetting name=\"sys_name\">never</SetSetting></Other>"
             "<p:Config xmlns:p=\"urn:x\"><SetSetting name=\"sys_name\">second</SetSetting>"
             "<SetEntry table=\"domains\" row=\"5\"><Column name=\"name\">b.example</Column></SetEntry></p:Config>"
             "<config><SetEntry table=\"domains\" row=\"4\"/></config>"));
    ASSERT_TRUE(fetch(server.url()));
    // The later elements saw the effects of the earlier ones.
    mutex_holder hold(main_mutex);
    EXPECT_EQ(get_setting(s_sys_name).to_string(), "second");
    EXPECT_FALSE(domains.has_row(4));
    EXPECT_EQ(domains.get(5, str("name")).to_string(), "b.example");
}

TEST_F(config_load_fetch, loaded_accounts_enter_the_domain_account_index) {
    one_shot_server server(response(
        200, "<Config><SetEntry table=\"domains\" row=\"3\"><Column name=\"name\">a.example</Column></SetEntry>"
             "<SetEntry table=\"user_alias\" row=\"8\"><Column name=\"domain\">3</Column><Column name=\"name\">41</Column>"
             "</SetEntry><SetEntry table=\"user_alias\" row=\"9\"><Column name=\"domain\">3</Column>"
             "<Column name=\"name\">40</Column></SetEntry></Config>"));
    ASSERT_TRUE(fetch(server.url()));
    mutex_holder hold(main_mutex);
    ASSERT_EQ(domain_account_index.count(3), 1u);
    // Row 9 carries the name 40 and row 8 the name 41, so the expected {9, 8} follows the account
    // names and neither the row numbers nor the document order.
    EXPECT_EQ(domain_account_index[3], (std::vector<int32_t>{9, 8}));
    // The index is global and outlives the test, so its entry for domain 3 is dropped before
    // another test can see it.
    domain_account_index.clear();
}

}  // namespace
