// The main loop's passes (web accepts with their rate and thread limits, the
// UDP services, time-outs, the wake-up), the web connection threads, the
// keep-alive job and the drain of the link queue.
#include "frame/main_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "core/ip.h"
#include "core/tcp.h"
#include "core/main_mutex.h"
#include "sipserver/ports.h"
#include "frame_fixture.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "cti/csta_messages.h"
#include "config/table.h"
#include "cti/csta_sessions.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "web/http_request.h"

namespace {

// A whole number from 1 to 10 is taken as megabytes, both ends included. Everything else gives 4:
// empty text, letters, a negative number, and 0 or 11 just past the ends. An out-of-range value is
// replaced by 4, not clamped to the nearer end.
TEST(main_loop_limits, connection_stack_size) {
    struct c {
        const char* setting;
        int mb;
    } cases[] = {{"", 4}, {"0", 4}, {"11", 4}, {"abc", 4}, {"-2", 4}, {"1", 1}, {"10", 10}, {"7", 7}};
    for (const c& x : cases) EXPECT_EQ(connection_stack_megabytes(str(x.setting)), x.mb) << x.setting;
}

// The argument is a rate per second and the result the milliseconds between two accepts, 1000
// divided by the rate in whole numbers. 3 gives 333, and 2000 gives 0 because the fraction is cut
// off. A rate of 0 must not be divided by, and a rate of -4 gives 0 instead of -250.
TEST(main_loop_limits, accept_interval) {
    EXPECT_EQ(accept_interval_of(5), 200);
    EXPECT_EQ(accept_interval_of(3), 333);
    EXPECT_EQ(accept_interval_of(1000), 1);
    EXPECT_EQ(accept_interval_of(2000), 0);
    EXPECT_EQ(accept_interval_of(0), 0);
    EXPECT_EQ(accept_interval_of(-4), 0);
}

// Only the sign counts. 2000 lies beyond the 1024 descriptors that a select set holds and is still
// valid.
TEST(main_loop_limits, valid_descriptors) {
    EXPECT_TRUE(is_valid_fd(0));
    EXPECT_TRUE(is_valid_fd(2000));
    EXPECT_FALSE(is_valid_fd(-1));
}

// Takes the place of pthread_create through the create_connection_thread pointer. Like the real
// call it hands the error back as its result and starts nothing.
int failing_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

// The passes run with real locks: the connection threads they start take
// main_mutex like the running exchange.
struct main_loop : frame_test {
    // Leaves the test body running with main_mutex held, which is how the passes are called. The
    // bypass has to be switched off before the lock is taken, so that the lock is a real one.
    void SetUp() override {
        frame_test::SetUp();
        reset_listening_ports();
        http_thread_max = 50;
        http_accept_interval = 200;
        lock_bypass = false;
        main_mutex.lock();
    }
    // Expects the body to end with main_mutex held. It is released first because the connection
    // threads need it to finish, and waiting for them with the lock held would run into the time
    // limit.
    void TearDown() override {
        main_mutex.unlock();
        wait_for_connection_threads();
        // The last connection thread has released main_mutex once this
        // lock is ours: only then may the locks be switched off again.
        main_mutex.lock();
        main_mutex.unlock();
        lock_bypass = true;
        create_connection_thread = pthread_create;
        reset_listening_ports();
        frame_test::TearDown();
    }

    // Gives the threads up to 500 steps of 10 ms, five seconds in all, and then fails the test if
    // one is left. Call it without main_mutex.
    static void wait_for_connection_threads() {
        for (int i = 0; i < 500 && http_thread_count.load() > 0; i++) usleep(10000);
        EXPECT_EQ(http_thread_count.load(), 0);
    }

    // A TCP port nobody listens on right now.
    static int free_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still zero, so the kernel picks a free one and getsockname
        // reads it back. The socket is closed again so that the caller can listen on that number.
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        close(fd);
        return ntohs(a.sin_port);
    }

    // A web listener on a free loopback port; returns the port.
    int add_web_listener() {
        web_listener l;
        EXPECT_TRUE(TCP::listen(l.socket, free_port(), parse_ip_address(str("127.0.0.1"))));
        // The listener list has a mutex of its own. The tests call this with main_mutex already
        // held, so the order is main_mutex first, then this one.
        mutex_holder h(web_listeners_mutex);
        web_listeners.push_back(l);
        return l.socket.get_port();
    }

    // The kernel completes the connect from the listen queue, before anything has accepted it.
    // That is why a test can connect first and run the accepting pass afterwards on the same
    // thread.
    static int connect_to(int port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) ADD_FAILURE() << "connect";
        // Five seconds without data end a recv with an error, so a missing answer fails the test
        // instead of hanging it.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }

    // Reads until the other side closes, or until the receive time-out. The request must therefore
    // make the server close after its answer.
    static std::string read_all(int fd) {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        return out;
    }

    // Carries the time of the last accept and the count of time-outs from one pass to the next.
    // Each test starts with a fresh one.
    main_loop_state state;
};

TEST_F(main_loop, web_connection_gets_its_own_thread_and_an_answer) {
    int port = add_web_listener();
    int client = connect_to(port);
    // Under HTTP/1.0 the connection ends after the answer unless the client asks otherwise, and
    // that ends read_all.
    const char request[] = "GET /x.cgi/ HTTP/1.0\r\n\r\n";
    ASSERT_EQ(send(client, request, sizeof request - 1, 0), (ssize_t)(sizeof request - 1));
    run_main_loop_pass(state);
    EXPECT_EQ(state.timeouts, 0u);
    EXPECT_NE(state.last_accept.value, 0);
    // The connection thread needs main_mutex to go on.
    main_mutex.unlock();
    std::string answer = read_all(client);
    close(client);
    main_mutex.lock();
    // The status line echoes the request's version.
    EXPECT_EQ(answer.rfind("HTTP/1.0 500 ", 0), 0u) << answer;
    // The thread may still need the lock after its answer has gone out, so it is released for the
    // wait and taken back for TearDown.
    main_mutex.unlock();
    wait_for_connection_threads();
    main_mutex.lock();
}

// A client connected from the given loopback address.
static int connect_from(const char* source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    // Binding before the connect fixes the source address, which is what the server sees as the
    // peer. The port stays zero and is chosen by the kernel.
    if (bind(fd, (sockaddr*)&from, sizeof from) != 0) ADD_FAILURE() << "bind " << source;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) ADD_FAILURE() << "connect";
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

TEST_F(main_loop, one_peer_holds_at_most_its_share_of_connection_threads) {
    int port = add_web_listener();
    http_threads_per_peer_max = 2;
    // Without a rest between accepts, each pass below can take a connection straight after the one
    // before.
    http_accept_interval = 0;
    // 127.0.0.2 is not the loopback peer 127.0.0.1: it is limited.
    std::vector<int> clients;
    // None of these clients has sent a request yet, so the first two connections keep their
    // threads while the third arrives and exceeds the share of 2.
    for (int i = 0; i < 3; i++) {
        clients.push_back(connect_from("127.0.0.2", port));
        run_main_loop_pass(state);
    }
    int local = connect_to(port);
    run_main_loop_pass(state);
    main_mutex.unlock();
    char c;
    // A result of 0 means the server closed the connection. A connection merely left waiting would
    // give -1 after the receive time-out.
    EXPECT_EQ(recv(clients[2], &c, 1, 0), 0) << "the third connection of the peer is closed";
    // HTTP/1.1 keeps a connection open by default, so the header is needed for read_all to come to
    // an end.
    const char request[] = "GET /x.cgi/ HTTP/1.1\r\nConnection: close\r\n\r\n";
    for (int fd : {clients[0], clients[1], local}) {
        ASSERT_EQ(send(fd, request, sizeof request - 1, 0), (ssize_t)(sizeof request - 1));
        EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 500 ", 0), 0u);
    }
    for (int fd : clients) close(fd);
    close(local);
    wait_for_connection_threads();
    main_mutex.lock();
    // The fixture's SetUp sets the total thread limit and the accept interval but not this one, so
    // the test puts it back itself.
    http_threads_per_peer_max = 8;
    EXPECT_TRUE(logged_prefix("Peer 127.0.0.2:"));
}

TEST_F(main_loop, a_posted_message_reaches_its_connection_behind_the_answer) {
    int port = add_web_listener();
    int client = connect_to(port);
    run_main_loop_pass(state);
    // An account that may log in: the session it gets names the connection.
    int d = domains.create_row(false);
    domains.set(d, str("name"), str("example.org"), false, false);
    int da = domain_alias.create_row(false);
    domain_alias.set(da, str("domain"), str::format("%d", d), false, false);
    domain_alias.set(da, str("name"), str("example.org"), false, false);
    int record = extensions.create_row(false);
    extensions.set(record, str("web_pass"), str("pw"), false, false);
    // The rows refer to each other by row number. The alias 40 points to this user, whose id names
    // the extension record with the password, and whose domain is the one known by the alias
    // example.org. The login needs the whole chain.
    int u = users.create_row(false);
    users.set(u, str("type"), str("extensions"), false, false);
    users.set(u, str("id"), str::format("%d", record), false, false);
    users.set(u, str("domain"), str::format("%d", d), false, false);
    int ua = user_alias.create_row(false);
    user_alias.set(ua, str("user"), str::format("%d", u), false, false);
    user_alias.set(ua, str("domain"), str::format("%d", d), false, false);
    user_alias.set(ua, str("name"), str("40"), false, false);
    users.set(u, str("alias"), str::format("%d", ua), false, false);
    str start = csta_frame_message(
        str("0001"), str("<StartApplicationSession><applicationInfo><applicationSpecificInfo><SessionLoginInfo>"
                         "<userName>40</userName><password>pw</password><domain>example.org</domain>"
                         "</SessionLoginInfo></applicationSpecificInfo></applicationInfo></StartApplicationSession>"));
    // The connection thread has to take main_mutex to work on the login, so the test lets go
    // before it sends and waits.
    main_mutex.unlock();
    ASSERT_EQ(send(client, start.data(), start.length(), 0), (ssize_t)start.length());
    std::string answer;
    char abuf[4096];
    // TCP may deliver the answer in pieces, so they are collected until the closing tag is
    // complete.
    while (answer.find("</StartApplicationSessionPosResponse>") == std::string::npos) {
        ssize_t n = recv(client, abuf, sizeof abuf, 0);
        if (n <= 0) break;
        answer.append(abuf, (size_t)n);
    }
    size_t at = answer.find("<sessionID>");
    ASSERT_NE(at, std::string::npos) << answer;
    // The opening tag is 11 characters long, and the 20 characters after it are taken as the
    // session's name.
    str session = str::from(answer.substr(at + 11, 20));
    std::string key;
    {
        // Finding the session and sending to it use state shared with the connection thread. The
        // key is copied out as text because it is used again after the connection has gone.
        mutex_holder h(main_mutex);
        http_session* s = find_http_session(session);
        ASSERT_TRUE(s);
        key = s->get_variable(str("tcp_socket")).to_string();
        csta_send_to_session(session, csta_frame_message(str("9999"), str("<Event/>")));
    }
    ASSERT_FALSE(key.empty());
    std::string got;
    char buf[4096];
    // The four digits given to csta_frame_message stand directly before the XML, so one search
    // checks both the number and the body.
    while (got.find("9999<Event/>") == std::string::npos) {
        ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    EXPECT_NE(got.find("9999<Event/>"), std::string::npos);
    close(client);
    wait_for_connection_threads();
    main_mutex.lock();
    // The connection has gone: a message for it is dropped.
    EXPECT_FALSE(post_to_connection(std::stoull(key), str("late")));
}

TEST_F(main_loop, listeners_rest_for_the_accept_interval) {
    int port = add_web_listener();
    int first = connect_to(port);
    run_main_loop_pass(state);
    ASSERT_NE(state.last_accept.value, 0);
    rtimestamp accepted = state.last_accept;
    int second = connect_to(port);
    // Within the interval the listener is left out: the pass times out.
    run_main_loop_pass(state);
    EXPECT_EQ(state.timeouts, 1u);
    EXPECT_EQ(state.last_accept, accepted);
    // The second pass waited instead of returning at once. With the interval of 200 ms from SetUp,
    // 150 leaves some slack for the measurement.
    EXPECT_GE(rtimestamp::now().ms_since(accepted), 150);
    // Then it is watched again and the waiting connection is taken.
    run_main_loop_pass(state);
    EXPECT_NE(state.last_accept, accepted);
    close(first);
    close(second);
}

TEST_F(main_loop, listeners_rest_while_the_thread_limit_is_reached) {
    int port = add_web_listener();
    // With a limit of 0 even no running thread reaches it, so the listener is left out although a
    // client is waiting. Raising the limit lets the next pass take that same client.
    http_thread_max = 0;
    http_accept_interval = 20;
    int client = connect_to(port);
    run_main_loop_pass(state);
    EXPECT_EQ(state.timeouts, 1u);
    EXPECT_EQ(state.last_accept.value, 0);
    http_thread_max = 50;
    run_main_loop_pass(state);
    EXPECT_NE(state.last_accept.value, 0);
    close(client);
}

TEST_F(main_loop, failed_thread_creation_gives_its_count_back) {
    int port = add_web_listener();
    create_connection_thread = failing_create;
    int client = connect_to(port);
    run_main_loop_pass(state);
    // A count kept after a failed start would use up the thread limit for good, as no thread would
    // ever give it back. The logged number no longer includes the failed thread either.
    EXPECT_EQ(http_thread_count.load(), 0);
    EXPECT_EQ(logged("PBX failed to create thread, error " + std::to_string(EAGAIN) + ", current threads 0"), 1);
    create_connection_thread = pthread_create;
    // The connection still waits in the listen queue and is taken later.
    state.last_accept = rtimestamp();
    // With the accept time cleared, the interval cannot hold the listener back in this pass.
    run_main_loop_pass(state);
    main_mutex.unlock();
    close(client);
    wait_for_connection_threads();
    main_mutex.lock();
}

TEST_F(main_loop, consecutive_time_outs_are_reported) {
    http_thread_max = 0;
    http_accept_interval = 1;
    // Sixty time-outs in a row stay silent. The 61st reports 30 seconds and the 121st reports 60,
    // so the message counts half a second for each time-out and comes every 60 passes.
    for (int i = 0; i < 60; i++) run_main_loop_pass(state);
    EXPECT_FALSE(logged_prefix("HTTP/NTP/SNMP client waited for"));
    run_main_loop_pass(state);
    EXPECT_EQ(logged("HTTP/NTP/SNMP client waited for 30 sec!"), 1);
    for (int i = 0; i < 60; i++) run_main_loop_pass(state);
    EXPECT_EQ(logged("HTTP/NTP/SNMP client waited for 60 sec!"), 1);
    EXPECT_EQ(state.timeouts, 121u);
}

// A select set ends at descriptor 1023, so this shows that the pass can wait on a higher one.
TEST_F(main_loop, udp_service_on_a_descriptor_above_1023) {
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    if (rl.rlim_max < 1400) GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = rl;
    // The soft limit may be raised up to the hard limit without privileges. The cap of 4096 is
    // ample for the 1100 descriptors needed.
    raised.rlim_cur = rl.rlim_max < 4096 ? rl.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<int> fillers;
    // dup returns the lowest free number, so the loop fills every gap up to 1100 and the socket
    // opened next must land above 1023.
    while (true) {
        int fd = dup(0);
        if (fd < 0) break;
        fillers.push_back(fd);
        if (fd >= 1100) break;
    }
    UDP snmp;
    ASSERT_TRUE(snmp.open(0, parse_ip_address(str("127.0.0.1")), true));
    EXPECT_GT(snmp.get_socket(), 1023);
    snmp_ports.push_back(snmp);
    int port = snmp.get_local_port();

    int client = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Four bytes or less are dropped without a look.
    ASSERT_EQ(sendto(client, "abcd", 4, 0, (sockaddr*)&a, sizeof a), 4);
    // The short datagram does wake the pass, which is why no time-out is counted, but it leaves no
    // log line. The ten bytes sent next get past the length check and are reported.
    run_main_loop_pass(state);
    EXPECT_EQ(state.timeouts, 0u);
    EXPECT_FALSE(logged_prefix("SNMP: "));
    ASSERT_EQ(sendto(client, "0123456789", 10, 0, (sockaddr*)&a, sizeof a), 10);
    run_main_loop_pass(state);
    EXPECT_TRUE(logged_prefix("SNMP: "));
    close(client);
    snmp_ports.clear();
    snmp = UDP();
    for (int fd : fillers) close(fd);
    setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(main_loop, wake_up_ends_a_wait_without_time_limit) {
    // No listener is set up here, so nothing but the wake-up ends the wait. The waker calls it
    // without main_mutex, which the test thread took in SetUp.
    std::thread waker([] {
        usleep(100000);
        wake_main_loop();
    });
    rtimestamp before = rtimestamp::now();
    run_main_loop_pass(state);
    waker.join();
    EXPECT_LT(rtimestamp::now().ms_since(before), 5000);
    EXPECT_EQ(state.timeouts, 0u);
}

// Uses the plain fixture, without the real locks that main_loop switches on.
struct keep_alive : frame_test {};

TEST_F(keep_alive, re_arms_at_the_next_15_second_mark_and_releases_old_seizures) {
    set_setting(s_seize_timeout, str("60"), false);
    int old_seizure = colines.create_row(false);
    colines.set(old_seizure, str("user"), str("5"), false, false);
    // Seizure stamps are the monotonic clock in nanoseconds, as 16 hex digits.
    int64_t now = rtimestamp::now().ns();
    // 61 seconds old, one more than the time-out of 60, so this seizure is released while the one
    // stamped now stays.
    colines.set(old_seizure, str("ts"), timestamp((uint64_t)(now - 61000000000LL)).to_hex(), true, false);
    int fresh = colines.create_row(false);
    colines.set(fresh, str("user"), str("6"), false, false);
    colines.set(fresh, str("ts"), timestamp((uint64_t)now).to_hex(), true, false);
    keep_alive_timer();
    EXPECT_TRUE(keep_alive_timeout.is_running());
    int left = keep_alive_timeout.remaining_seconds();
    EXPECT_GE(left, 0);
    EXPECT_LE(left, 15);
    EXPECT_EQ(S(colines.get(old_seizure, str("user"))), "");
    EXPECT_EQ(S(colines.get(fresh, str("user"))), "6");
    // The job has armed its own timer again, which must not go off during a later test.
    keep_alive_timeout.cancel();
    set_setting(s_seize_timeout, str(), false);
}

TEST(link_drain, tolvard_soap_empties_the_queue) {
    {
        mutex_holder h(ctrl_queue_mutex);
        for (int i = 0; i < 3; i++) ctrl_queue.push_back(str::format("<e%d/>", i));
    }
    EXPECT_EQ(get_ctrl_queue_size(), 3);
    // One call takes all three entries, not one entry per call.
    tolvard_soap();
    EXPECT_EQ(get_ctrl_queue_size(), 0);
}

}  // namespace
