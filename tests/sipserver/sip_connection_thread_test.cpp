// The connection threads on real loopback connections: accepting and its
// limits, the idle and transport-layer time-outs, the buffer bound, the end
// of a connection (its registrations go, the peer sees a reset), connects
// that never come up, a peer that reconnects from the same address, and
// what a TLS endpoint has to send going out without application data.
#include <gtest/gtest.h>

#include "connection_test_util.h"
#include "core/mutex.h"
#include "security/builtin_certificate.h"
#include "security/tls.h"
#include "security/x509.h"
#include "core/server_lock.h"
#include "sipserver/stun_message.h"

using namespace connection_test;

namespace {

const std::string options =
    "OPTIONS sip:a@b SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:5;branch=z9hG4bK1\r\nCall-ID: c1\r\n"
    "Content-Length: 0\r\n\r\n";

class ConnectionThreads : public ::testing::Test {
protected:
    void SetUp() override {
        old_receiver = set_connection_receiver(capture_delivery);
        deliveries().clear();
        watched_client() = -1;
        erase_on_delivery() = false;
        ASSERT_TRUE(lock_bypass);
        lock_bypass = false;
    }
    void TearDown() override {
        end_connections();
        lock_bypass = true;
        set_connection_receiver(old_receiver);
    }
    // Every thread ends on its own once its connection is gone. A test whose
    // log capture ends with its body calls this first, so that no thread
    // still logs while the capture is taken down.
    void end_connections() {
        srv_run_mutex.lock();
        for (auto& c : sip_connections) ::shutdown(c.second.socket.get_socket(), SHUT_RDWR);
        srv_run_mutex.unlock();
        EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 5000));
    }
    // Polls a condition under srv_run_mutex.
    template <class F>
    bool wait_for(F condition, int ms) {
        for (int waited = 0;; waited += 20) {
            srv_run_mutex.lock();
            bool done = condition();
            srv_run_mutex.unlock();
            if (done) return true;
            if (waited >= ms) return false;
            usleep(20000);
        }
    }
    // Enters an accepted connection as the sending code does and starts its
    // thread; returns the thread number.
    int serve(tcp_pair& pair, int idle, bool tls = false) {
        pair.accept_here();
        mutex_holder h(srv_run_mutex);
        sip_connection& c = sip_connections[pair.key];
        c.key = pair.key;
        c.socket = pair.server;
        pair.server.release();   // the socket closes with its entry
        c.tls = tls;
        c.idle_timeout = idle;
        int number = ++sip_thread_number;
        c.thread = number;
        sip_threads[number] = pair.key;
        start_sip_thread(number);
        return number;
    }
    size_t delivered() {
        mutex_holder h(srv_run_mutex);
        return deliveries().size();
    }

    connection_receiver old_receiver = nullptr;
};

TEST_F(ConnectionThreads, AcceptServesTheConnectionAndLogsTheLimit) {
    log_capture log;
    int old_max = max_sip_threads;
    max_sip_threads = 1;
    tcp_pair pair;
    srv_run_mutex.lock();
    int number = sip_thread_number + 1;
    accept_sip_connection(pair.entry());
    str key = address_to_text(ip_address(c_127_0_0_1, pair.client_port()));
    auto it = sip_connections.find(key);
    ASSERT_NE(it, sip_connections.end());
    EXPECT_EQ(it->second.idle_timeout, 8);
    EXPECT_EQ(it->second.thread, number);
    EXPECT_EQ(S(sip_threads[number]), S(key));
    srv_run_mutex.unlock();
    max_sip_threads = old_max;
    EXPECT_TRUE(log.contains("Received SIP connection " + std::to_string(number) + " from " + S(key)));
    EXPECT_TRUE(log.contains("Current number of SIP threads 1 has reached maximum 1, further connections will "
                             "not be accepted"));
    EXPECT_EQ(sip_threads_size(), 1);
    pair.send_client(options);
    EXPECT_TRUE(wait_for([] { return deliveries().size() == 1; }, 3000));
    // The peer closes: the thread ends and removes its entries.
    close(pair.client);
    pair.client = -1;
    EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 3000));
    EXPECT_TRUE(log.contains("Release SIP thread " + std::to_string(number)));
}

TEST_F(ConnectionThreads, IdleTimeoutClosesWithAResetAndRemovesRegistrations) {
    log_capture log;
    tcp_pair pair;
    serve(pair, 1);
    srv_run_mutex.lock();
    sip_connections[pair.key].registrations.insert(str("flow-1@test"));
    srv_run_mutex.unlock();
    // SO_LINGER 0: the peer sees a reset, not an orderly end.
    EXPECT_EQ(end_of(pair.client, 3000), ECONNRESET);
    EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 2000));
    EXPECT_TRUE(log.contains("SIP TCP/TLS timeout on " + S(pair.key) + ", closing connection"));
    EXPECT_TRUE(log.contains("Registration flow-1@test closed connection, removing it"));
}

TEST_F(ConnectionThreads, AnIdleTimeRaisedDuringTheWaitKeepsTheConnection) {
    tcp_pair pair;
    serve(pair, 1);
    usleep(300000);
    srv_run_mutex.lock();
    sip_connections[pair.key].idle_timeout = 3;
    srv_run_mutex.unlock();
    usleep(1500000);
    srv_run_mutex.lock();
    EXPECT_EQ(sip_connections.count(pair.key), 1u);
    srv_run_mutex.unlock();
    // Keep-alives count as traffic: the connection stays while they come.
    for (int i = 0; i < 4; i++) {
        pair.send_client("\r\n\r\n");
        usleep(500000);
    }
    srv_run_mutex.lock();
    EXPECT_EQ(sip_connections.count(pair.key), 1u);
    srv_run_mutex.unlock();
    EXPECT_TRUE(closed_within(pair.client, 5000));
}

TEST_F(ConnectionThreads, SlowSenderEndlessBytesAndSilence) {
    struct {
        const char* name;
        int idle;
        std::string chunk;   // sent every 300 ms
        int chunks;
        const char* log;
    } cases[] = {
        {"slow sender", 1, "X", 20, "SIP transport layer timeout"},
        {"endless bytes", 8, std::string(20000, 'A'), 10, "Received too long packet"},
        {"nothing sent", 1, "", 0, "SIP TCP/TLS timeout on"},
    };
    for (auto& c : cases) {
        log_capture log;
        tcp_pair pair;
        serve(pair, c.idle);
        auto start = std::chrono::steady_clock::now();
        bool closed = false;
        for (int i = 0; i < c.chunks && !closed; i++) {
            pair.send_client(c.chunk);
            closed = closed_within(pair.client, 300);
        }
        if (!closed) closed = closed_within(pair.client, 3000);
        EXPECT_TRUE(closed) << c.name;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, c.idle + 3.0) << c.name;
        EXPECT_TRUE(wait_for([] { return sip_threads.empty(); }, 2000)) << c.name;
        EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
}

TEST_F(ConnectionThreads, ConnectNeverCameUp) {
    // A port nobody listens on: the connect is refused.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, (sockaddr*)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, (sockaddr*)&a, &len);
    close(probe);
    ip_address target(c_127_0_0_1, ntohs(a.sin_port));
    str key = address_to_text(target);

    log_capture log;
    srv_run_mutex.lock();
    sip_connection& c = sip_connections[key];
    c.key = key;
    c.socket = TCP::connect_nonblocking(target);
    c.socket.append_pdu(B(options));
    c.idle_timeout = 60;
    int number = ++sip_thread_number;
    c.thread = number;
    sip_threads[number] = key;
    start_sip_thread(number);
    srv_run_mutex.unlock();
    EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 3000));
    EXPECT_TRUE(log.contains("Connection refused on " + S(key)));
}

TEST_F(ConnectionThreads, QueuedBytesGoOutWhenTheSocketIsWritable) {
    tcp_pair pair;
    pair.accept_here();
    srv_run_mutex.lock();
    sip_connection& c = sip_connections[pair.key];
    c.key = pair.key;
    c.socket = pair.server;
    pair.server.release();
    c.socket.append_pdu(B(options));   // queued, not sent
    int number = ++sip_thread_number;
    c.thread = number;
    sip_threads[number] = pair.key;
    start_sip_thread(number);
    srv_run_mutex.unlock();
    EXPECT_EQ(read_bytes(pair.client, options.size(), 3000), options);
}

TEST_F(ConnectionThreads, AReconnectFromTheSameAddressReplacesTheOldEntry) {
    log_capture log;
    tcp_pair first;
    int old_number = serve(first, 30);
    // The new connection comes from the address the old entry is keyed by.
    tcp_pair second;
    str key = address_to_text(ip_address(c_127_0_0_1, second.client_port()));
    srv_run_mutex.lock();
    // Re-key the old entry so that both connections share one key.
    sip_connection old = sip_connections[first.key];
    sip_connections.erase(first.key);
    sip_connection& moved = sip_connections[key];
    moved = old;
    moved.registrations.insert(str("flow-2@test"));
    sip_threads[old_number] = key;
    accept_sip_connection(second.entry());
    int new_number = sip_connections[key].thread;
    srv_run_mutex.unlock();
    EXPECT_NE(new_number, old_number);
    // The old thread ends without touching the new entry.
    EXPECT_TRUE(wait_for([&] { return sip_threads.count(old_number) == 0; }, 3000));
    srv_run_mutex.lock();
    ASSERT_EQ(sip_connections.count(key), 1u);
    EXPECT_EQ(sip_connections[key].thread, new_number);
    EXPECT_EQ(sip_connections[key].registrations.count(str("flow-2@test")), 1u);
    EXPECT_EQ(sip_threads.size(), 1u);
    srv_run_mutex.unlock();
    EXPECT_FALSE(log.contains("Registration flow-2@test closed connection"));
    second.send_client(options);
    EXPECT_TRUE(wait_for([] { return deliveries().size() == 1; }, 3000));
    end_connections();
}

TEST_F(ConnectionThreads, TlsRecordsTheEndpointReturnsGoOutAndItsAlertEndsTheConnection) {
    tcp_pair pair;
    serve(pair, 5, true);
    // Application data before any handshake: the endpoint answers with a
    // fatal alert.
    pair.send_client(std::string("\x17\x03\x01\x00\x05hello", 10));
    std::string got = read_bytes(pair.client, 7, 3000);
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ((unsigned char)got[0], 21u);   // alert record
    EXPECT_EQ((unsigned char)got[5], 2u);    // fatal
    EXPECT_TRUE(closed_within(pair.client, 3000));
    EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 2000));
    EXPECT_TRUE(deliveries().empty());
}

// Moves bytes between a TLS endpoint in the test and the exchange's side of
// the connection until the condition holds or ms passed; returns the
// application data the test's endpoint received.
template <class F>
std::string tls_exchange(tls& peer, int fd, F done, int ms, bool* closed = nullptr) {
    std::string plain;
    for (int waited = 0; waited < ms && !done(plain); waited += 20) {
        str out = peer.write(str());
        if (!out.empty()) ::send(fd, out.data(), (size_t)out.length(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) {
            if (closed) *closed = true;
            break;
        }
        if (n > 0) plain += S(peer.read(str(buffer, (int)n)));
    }
    return plain;
}

class ConnectionTls : public ConnectionThreads {
protected:
    void SetUp() override {
        ConnectionThreads::SetUp();
        certificate::certmap.clear();
        certificate::load_default();
        take_ctrl_events();
    }
    void TearDown() override {
        ConnectionThreads::TearDown();
        certificate::certmap.clear();
    }
};

TEST_F(ConnectionTls, SipAndStunInsideTls) {
    // The test's client trusts the built-in issuer of the exchange's
    // certificate.
    certificate::store(str("server"), str(builtin_ca_name), str(builtin_ca_certificate), str());
    tcp_pair pair;
    serve(pair, 10, true);
    tls client;
    client.set_check_name(false);
    client.connect();
    tls_exchange(client, pair.client, [&](const std::string&) { return client.is_established(); }, 5000);
    ASSERT_TRUE(client.is_established());

    stun_message request(stun_binding_request, str());
    str records = client.write(request.encode() + B(options));
    ::send(pair.client, records.data(), (size_t)records.length(), MSG_NOSIGNAL);
    std::string plain = tls_exchange(client, pair.client, [](const std::string& p) { return p.size() >= 32; }, 3000);
    ASSERT_GE(plain.size(), 32u);
    stun_message response(B(plain.substr(0, 32)));
    EXPECT_EQ(response.type, stun_binding_response);
    EXPECT_EQ(S(response.transaction_id), S(request.transaction_id));
    EXPECT_TRUE(wait_for([] { return deliveries().size() == 1; }, 3000));
    srv_run_mutex.lock();
    ASSERT_EQ(deliveries().size(), 1u);
    EXPECT_EQ(deliveries()[0].text, options);
    EXPECT_EQ(deliveries()[0].transport, "tls");
    // What the exchange sends goes out as application data.
    sip_connections[pair.key].send(B("SIP/2.0 200 Ok\r\n\r\n"));
    srv_run_mutex.unlock();
    plain = tls_exchange(client, pair.client, [](const std::string& p) { return p.size() >= 19; }, 3000);
    EXPECT_EQ(plain, "SIP/2.0 200 Ok\r\n\r\n");
}

TEST_F(ConnectionTls, ARejectedServerCertificateIsReportedOnce) {
    // No trusted issuer: the exchange's client rejects the peer's chain.
    tcp_pair pair;
    pair.accept_here();
    srv_run_mutex.lock();
    sip_connection& c = sip_connections[pair.key];
    c.key = pair.key;
    c.socket = pair.server;
    pair.server.release();
    c.tls = true;
    c.endpoint.set_check_name(false);
    c.endpoint.connect();
    c.socket.append_pdu(c.endpoint.write(B(options)));
    int number = ++sip_thread_number;
    c.thread = number;
    sip_threads[number] = pair.key;
    start_sip_thread(number);
    srv_run_mutex.unlock();

    tls server;   // presents the built-in certificate
    bool closed = false;
    tls_exchange(server, pair.client, [](const std::string&) { return false; }, 3000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(wait_for([] { return sip_threads.empty() && sip_connections.empty(); }, 3000));
    std::vector<std::string> events = take_ctrl_events();
    int reports = 0;
    for (const std::string& e : events) {
        if (e.find("<sns:ReportRejectedCertificate>") == std::string::npos) continue;
        reports++;
        EXPECT_NE(e.find("<Type>rs</Type>"), std::string::npos);
        EXPECT_NE(e.find("---BEGIN CERTIFICATE---\r\nMII"), std::string::npos);
    }
    EXPECT_EQ(reports, 1);
}

}  // namespace
