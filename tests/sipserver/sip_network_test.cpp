#include "sipserver/sip_network.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/timer.h"
#include "config/process_options.h"
#include "link/link_frame.h"
#include "sipserver/access_list.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"
#include "sipserver/sip_ports.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;

namespace {

const std::string ping =
    "PING sip:pbx@127.0.0.1 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-net\r\n"
    "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:pbx@127.0.0.1>\r\nCall-ID: net@test\r\nCSeq: 1 PING\r\n"
    "Content-Length: 0\r\n\r\n";

// The SIP network thread on loopback ports for one test.
class SipNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        saved_bypass = lock_bypass;
        lock_bypass = false;
        saved_check = check_ports;
        check_ports = false;
        clear_bw_lists();
        reset_sip_ports();
        udp_port = free_udp_port();
        settings.set(s_ip_sip_udp_port, ("127.0.0.1:" + std::to_string(udp_port)).c_str());
        settings.set(s_ip_sip_tcp_port, "");
        settings.set(s_ip_sip_tls_port, "");
    }
    void TearDown() override {
        stop();
        reset_sip_ports();
        clear_bw_lists();
        check_ports = saved_check;
        lock_bypass = saved_bypass;
    }
    void start() {
        thread = std::thread(run_pbxsrv_sip);
        for (int i = 0; i < 200; i++) {
            {
                mutex_holder h(srv_run_mutex);
                if (!sip_udp_ports.empty() || !sip_tcp_ports.empty()) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    void stop() {
        if (!thread.joinable()) return;
        stop_sip_network_thread();
        thread.join();
    }

    settings_guard settings;
    std::thread thread;
    int udp_port = 0;
    bool saved_bypass = true;
    bool saved_check = true;
};

}  // namespace

TEST_F(SipNetwork, ServesPingAndStunOnItsUdpPort) {
    start();
    udp_peer phone;
    phone.send_to(udp_port, B(ping));
    EXPECT_EQ(phone.receive(3000).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);
    phone.send_to(udp_port, B(std::string("\x00\x01\x00\x00", 4) + "0123456789abcdef"));
    EXPECT_EQ(phone.receive(3000).size(), 32u);
}

TEST_F(SipNetwork, ReopenedPortsAreServedAtOnce) {
    start();
    int second = free_udp_port();
    {
        // The in-place restart takes the lock of the SIP half around it.
        mutex_holder h(srv_run_mutex);
        set_setting_raw(s_ip_sip_udp_port, B("127.0.0.1:" + std::to_string(second)));
        open_sip_ports();
    }
    udp_peer phone;
    phone.send_to(second, B(ping));
    EXPECT_NE(phone.receive(3000), "");
    phone.send_to(udp_port, B(ping));
    EXPECT_EQ(phone.receive(300), "");

    // Back on the first port number: the old socket is gone, so it binds again.
    {
        mutex_holder h(srv_run_mutex);
        set_setting_raw(s_ip_sip_udp_port, B("127.0.0.1:" + std::to_string(udp_port)));
        open_sip_ports();
        EXPECT_EQ(sip_udp_ports.size(), 1u);
    }
    phone.send_to(udp_port, B(ping));
    EXPECT_NE(phone.receive(3000), "");
}

TEST_F(SipNetwork, CountsTimeOutsWhileConnectionsAreFull) {
    // No connection thread may start (limit 0): the listening sockets are
    // not watched and every 10 ms wait times out.
    settings.set(s_sip_rate, "100");
    settings.set(s_sip_threads, "0");
    log_capture log;
    start();
    bool logged = false;
    for (int i = 0; i < 500 && !logged; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        logged = log.count("SIP client waited for 30 sec!") > 0;
    }
    EXPECT_TRUE(logged);
    EXPECT_GT(sip_network_timeout_count(), 60u);
    // Traffic resets the count.
    udp_peer phone;
    phone.send_to(udp_port, B(ping));
    EXPECT_NE(phone.receive(3000), "");
}

TEST_F(SipNetwork, AcceptsAtMostOneConnectionPerInterval) {
    int tcp_port = free_tcp_and_udp_port();
    settings.set(s_ip_sip_tcp_port, ("127.0.0.1:" + std::to_string(tcp_port)).c_str());
    settings.set(s_sip_rate, "2");
    start();
    int clients[2];
    for (int& c : clients) {
        c = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons((uint16_t)tcp_port);
        ASSERT_EQ(connect(c, (sockaddr*)&sa, sizeof sa), 0);
    }
    // Each accepted connection is closed at once (connections are not served
    // here); the close tells when it was accepted.
    auto closed_at = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        return std::chrono::steady_clock::now();
    };
    auto first = closed_at(clients[0]);
    auto second = closed_at(clients[1]);
    auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(second - first).count();
    EXPECT_GE(gap, 400) << "the second connection was accepted too early";
    for (int c : clients) close(c);
}

TEST_F(SipNetwork, QueueWorkerRunsJobsUnderTheLock) {
    static std::atomic<int> runs{0};
    static std::atomic<int> held{0};
    runs = 0;
    held = 0;
    std::thread worker(run_sip_thread_queue);
    timeout job;
    job.start(sip_thread_queue, rtimestamp::from_ms(5), callback([] {
                  held = srv_run_mutex.entry_count();
                  runs++;
              }));
    for (int i = 0; i < 300 && runs == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sip_thread_queue.request_stop();
    worker.join();
    sip_thread_queue.clear_stop();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(held.load(), 1);
}

// The events of the requests one pass reads reach the call-control half
// together, in the order the requests came, with one wake-up of its worker.
TEST_F(SipNetwork, OnePassHandsItsEventsOverTogether) {
    // The first request of a pass may take longer than the pass's budget
    // on a loaded core; the rest would then be shed as a flood.
    struct budget_guard {
        int old = udp_pass_budget_ms;
        budget_guard() { udp_pass_budget_ms = 10 * 1000; }
        ~budget_guard() { udp_pass_budget_ms = old; }
    } budget;
    start();
    take_ctrl_events();
    udp_peer phone;
    // Few enough that the failure blocking leaves the source alone.
    const int count = 4;
    unsigned before;
    {
        // The thread cannot serve while the lock is held: every request is
        // waiting in the socket when it gets the lock (loopback delivers
        // before send returns).
        mutex_holder h(srv_run_mutex);
        before = ctrl_drain_wakeups();
        for (int i = 1; i <= count; i++) {
            std::string n = std::to_string(i);
            phone.send_to(udp_port, B("REGISTER sip:pbx.test SIP/2.0\r\n"
                                      "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(phone.port()) +
                                      ";branch=z9hG4bK-batch" + n + "\r\nMax-Forwards: 70\r\n"
                                      "From: <sip:4" + n + "@pbx.test>;tag=f" + n + "\r\nTo: <sip:4" + n +
                                      "@pbx.test>\r\nCall-ID: batch-" + n + "@test\r\nCSeq: 1 REGISTER\r\n"
                                      "Contact: <sip:4" + n + "@127.0.0.1:" + std::to_string(phone.port()) +
                                      ">\r\nContent-Length: 0\r\n\r\n"));
        }
    }
    std::vector<std::string> events;
    for (int i = 0; i < 300 && events.size() < (size_t)count; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        mutex_holder h(srv_run_mutex);
        for (const std::string& e : take_ctrl_events())
            if (e.find("GetRegisterPolicy") != std::string::npos) events.push_back(e);
    }
    ASSERT_EQ(events.size(), (size_t)count);
    for (int i = 0; i < count; i++)
        EXPECT_NE(events[i].find("batch-" + std::to_string(i + 1) + "@test"), std::string::npos) << events[i];
    EXPECT_EQ(ctrl_drain_wakeups() - before, 1u);
}

// An empty datagram says nothing, and anyone can send one with a forged
// source: the records sent to that source stay where they are. A real
// refusal (the ICMP report the socket queues) still moves them.
TEST_F(SipNetwork, OnlyARealSocketErrorMovesRecordsOfADestination) {
    log_capture log;
    start();
    udp_peer phone;
    int closed_port = free_udp_port();   // nobody listens there
    const int number = -900001;
    {
        mutex_holder h(srv_run_mutex);
        pending_packet& record = pending_packets[number];
        record.transport = 1;
        record.address = ip_address(parse_ip_address(str("127.0.0.1")), phone.port());
        record.targets.push_back(str("udp 127.0.0.1 9"));
    }
    phone.send_to(udp_port, B(""));
    // The thread reads in order: once the PING is answered, the empty
    // datagram before it has been dealt with.
    phone.send_to(udp_port, B(ping));
    EXPECT_EQ(phone.receive(3000).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);
    {
        mutex_holder h(srv_run_mutex);
        pending_packet* record = find_pending_packet(number);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->targets.size(), 1u);
        EXPECT_EQ(record->address.port, phone.port());
    }
    EXPECT_FALSE(log.contains("Connection refused on"));

    // A datagram from the SIP port to a port nobody listens on comes back
    // as port unreachable through the socket's error queue.
    {
        mutex_holder h(srv_run_mutex);
        send_on_socket(sip_udp_ports.begin()->first, ip_address(parse_ip_address(str("127.0.0.1")), closed_port),
                       B("OPTIONS sip:x SIP/2.0\r\n\r\n"), 1);
    }
    std::string expected = "Connection refused on udp:127.0.0.1:" + std::to_string(closed_port);
    bool seen = false;
    for (int i = 0; i < 300 && !seen; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = log.contains(expected);
    }
    EXPECT_TRUE(seen) << expected;
    mutex_holder h(srv_run_mutex);
    clear_pending_packets();
}

// A burst of thousands of requests must fit the kernel's receive buffer of
// a SIP UDP port: it is raised to 4 MB, or what the kernel grants is logged.
TEST_F(SipNetwork, UdpReceiveBufferIsRaised) {
    log_capture log;
    start();
    int fd = -1;
    {
        mutex_holder h(srv_run_mutex);
        ASSERT_FALSE(sip_udp_ports.empty());
        fd = sip_udp_ports.begin()->second.get_socket();
    }
    // The thread sizes the port before its first wait; a PING answered
    // proves a pass has run.
    udp_peer phone;
    phone.send_to(udp_port, B(ping));
    ASSERT_NE(phone.receive(3000), "");
    int granted = 0;
    socklen_t length = sizeof granted;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
    if (granted / 2 < 4 * 1024 * 1024)
        EXPECT_TRUE(log.contains("SIP UDP receive buffer is " + std::to_string(granted / 2) + " bytes, 4194304 asked for"));
    else
        EXPECT_EQ(granted / 2, 4 * 1024 * 1024);
}
