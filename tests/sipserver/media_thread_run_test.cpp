// The media thread running: job timing with and without sockets, datagrams
// handed to their legs, pass-through relaying, IPv6-only legs, multicast
// reads, interrupted waits and the CPU load figure up to the new-call limit.
#include "sipserver/media_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/timer.h"
#include "sipserver/cpu_load.h"
#include "core/main_mutex.h"
#include "sipserver/usage_stats.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/multicast_ports.h"
#include "sipserver/pending_packet.h"
#include "sipserver/responses.h"
#include "core/server_lock.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

std::atomic<int64_t> job_ran_at{0};   // steady clock, ns; 0 while not run
std::atomic<int> job_lock_entries{-1};
std::atomic<int> job_runs{0};

int64_t steady_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now().time_since_epoch()).count(); }

void record_job() {
    job_lock_entries = srv_run_mutex.entry_count();
    job_ran_at = steady_ns();
    job_runs++;
}

// A media timer that works part of every 20 ms and starts itself again.
timeout repeating;
std::atomic<int> work_ms{0};
std::atomic<int> period_ms{20};
std::atomic<int> repeat_runs{0};
void repeating_job() {
    repeat_runs++;
    auto until = steady_clock::now() + milliseconds(work_ms.load());
    while (steady_clock::now() < until) {
    }
    repeating.start(rtp_thread_queue, rtimestamp::from_ms(period_ms.load()), callback(repeating_job));
}

void on_signal(int) {}

int pending_bytes(const UDP& s) {
    int n = 0;
    ioctl(s.get_socket(), FIONREAD, &n);
    return n;
}

class MediaThread : public ::testing::Test {
protected:
    void SetUp() override {
        saved_bypass = lock_bypass;
        lock_bypass = false;
        empty();
        get_cpu_load_percent();
    }
    void TearDown() override {
        stop();
        repeating.cancel();
        empty();
        lock_bypass = saved_bypass;
    }
    void empty() {
        mutex_holder h(srv_run_mutex);
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        multicast_ports4.clear();
        multicast_ports6.clear();
        take_ctrl_events();
    }
    void start() {
        job_ran_at = 0;
        job_runs = 0;
        job_lock_entries = -1;
        started_ns = steady_ns();
        thread = std::thread(run_pbxsrv_rtp);
    }
    void stop() {
        if (!thread.joinable()) return;
        rtp_thread_queue.request_stop();
        thread.join();
    }
    // A leg in use; the caller holds srv_run_mutex.
    static call_port& leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        call_ports[slot].init(str(call_id));
        return call_ports[slot];
    }
    // Waits until the job ran; its start-relative time in ms, -1 when never.
    int64_t job_ms(int limit_ms) {
        for (int i = 0; i < limit_ms / 2 && job_ran_at == 0; i++) std::this_thread::sleep_for(milliseconds(2));
        return job_ran_at == 0 ? -1 : (job_ran_at - started_ns) / 1000000;
    }
    template <typename F>
    bool eventually(F condition, int limit_ms = 3000) {
        for (int i = 0; i < limit_ms / 5; i++) {
            {
                mutex_holder h(srv_run_mutex);
                if (condition()) return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    }

    std::thread thread;
    int64_t started_ns = 0;
    bool saved_bypass = true;
    timeout job;
};

}  // namespace

// An RTP datagram of n bytes (version 2, one SSRC, that sequence number)
// filled with c: what the receive path accepts as media.
std::string rtp_datagram(int n, char c, int seq) {
    std::string d((size_t)n, c);
    d[0] = '\x80';
    d[1] = 0;
    d[2] = (char)(seq >> 8);
    d[3] = (char)seq;
    for (int i = 8; i < 12; i++) d[(size_t)i] = '\x5a';
    return d;
}

TEST_F(MediaThread, WithoutSocketsRunsEachJobOnTime) {
    start();
    job.start(rtp_thread_queue, rtimestamp::from_ms(250), callback(record_job));
    int64_t ms = job_ms(2000);
    EXPECT_GE(ms, 248);
    EXPECT_LT(ms, 400);
    EXPECT_EQ(job_lock_entries.load(), 1);   // jobs run under srv_run_mutex

    // A job due in 400 ms waits out a capped 200 ms wait first, then runs.
    job_ran_at = 0;
    started_ns = steady_ns();
    job.start(rtp_thread_queue, rtimestamp::from_ms(400), callback(record_job));
    ms = job_ms(2000);
    EXPECT_GE(ms, 398);
    EXPECT_LT(ms, 600);
}

TEST_F(MediaThread, ANewJobWakesTheSleepingThread) {
    start();
    // The queue is empty: the thread sleeps its 200 ms on the semaphore.
    std::this_thread::sleep_for(milliseconds(50));
    started_ns = steady_ns();
    job.start(rtp_thread_queue, rtimestamp::from_ms(10), callback(record_job));
    int64_t ms = job_ms(2000);
    EXPECT_GE(ms, 8);
    EXPECT_LT(ms, 150);
}

TEST_F(MediaThread, WithSocketsRunsJobsOnTimeAndEveryDueOne) {
    {
        mutex_holder h(srv_run_mutex);
        ASSERT_TRUE(leg("jobs").rtp_socket4.open(0, c_127_0_0_1, false));
    }
    start();
    job.start(rtp_thread_queue, rtimestamp::from_ms(250), callback(record_job));
    int64_t ms = job_ms(2000);
    EXPECT_GE(ms, 248);
    EXPECT_LT(ms, 400);

    job_ran_at = 0;
    started_ns = steady_ns();
    job.start(rtp_thread_queue, rtimestamp::from_ms(400), callback(record_job));
    ms = job_ms(2000);
    EXPECT_GE(ms, 398);
    EXPECT_LT(ms, 600);

    // Many jobs due at once all run, one a pass.
    static timeout many[20];
    job_runs = 0;
    for (timeout& t : many) t.start(rtp_thread_queue, rtimestamp(), callback(record_job));
    for (int i = 0; i < 500 && job_runs < 20; i++) std::this_thread::sleep_for(milliseconds(2));
    EXPECT_EQ(job_runs.load(), 20);
}

TEST_F(MediaThread, HandsDatagramsToTheirLegs) {
    udp_peer phone;
    UDP rtp, rtcp, t38, quiet;
    {
        mutex_holder h(srv_run_mutex);
        call_port& a = leg("media-a");
        ASSERT_TRUE(a.rtp_socket4.open(0, c_127_0_0_1, false));
        ASSERT_TRUE(a.rtcp_socket4.open(0, c_127_0_0_1, false));
        ASSERT_TRUE(a.t38_socket4.open(0, c_127_0_0_1, false));
        a.keep_receipt_times = true;
        rtp = a.rtp_socket4;
        rtcp = a.rtcp_socket4;
        t38 = a.t38_socket4;
        call_port& b = leg("media-b");
        ASSERT_TRUE(b.rtp_socket4.open(0, c_127_0_0_1, false));
        quiet = b.rtp_socket4;
    }
    start();
    phone.send_to(rtp.get_local_port(), B(rtp_datagram(172, 'r', 1)));
    phone.send_to(rtcp.get_local_port(), B(std::string(28, 'c')));
    // A UDPTL packet the leg uses (a no-signal indicator): only those teach
    // the leg where UDPTL goes.
    phone.send_to(t38.get_local_port(), B(std::string("\x00\x01\x01\x00\x00\x00", 6)));
    phone.send_to(quiet.get_local_port(), B(rtp_datagram(172, 'q', 1)));
    call_port& a = call_ports[0];
    call_port& b = call_ports[1];
    EXPECT_TRUE(eventually([&] {
        return a.rx_octets == 172 && a.rtcp_source == phone.address() && a.t38_remote == phone.address() &&
               b.rx_packets == 1;
    }));
    stop();
    EXPECT_NE(a.last_media_time, rtimestamp());
    // The leg keeps arrival times: one near now; the other leg asked for none.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int now8k = truncate_8khz(time_to_8khz(ts.tv_sec, ts.tv_nsec / 1000));
    EXPECT_LT(std::abs((int)((uint32_t)now8k - (uint32_t)a.last_arrival_8khz)), 8 * 3000);
    EXPECT_EQ(b.last_arrival_8khz, 0);
}

// The descriptors stay registered from pass to pass: a socket closed and
// opened again under the same number, or a number that passes from one leg
// to another, is still watched.
TEST_F(MediaThread, ReopenedSocketsAreWatchedUnderTheSameDescriptor) {
    udp_peer phone;
    int port = 0, fd = 0;
    {
        mutex_holder h(srv_run_mutex);
        call_port& l = leg("reopen");
        // No destination is learned, so the receive path closes no socket
        // and the descriptor numbers stay as this test counts them.
        l.symmetric_rtp = 0;
        ASSERT_TRUE(l.rtp_socket4.open(0, c_127_0_0_1, false));
        port = l.rtp_socket4.get_local_port();
        fd = l.rtp_socket4.get_socket();
    }
    start();
    phone.send_to(port, B(rtp_datagram(40, '1', 1)));
    EXPECT_TRUE(eventually([&] { return call_ports[0].rx_packets == 1; }));
    {
        mutex_holder h(srv_run_mutex);
        call_port& l = call_ports[0];
        ASSERT_TRUE(l.rtp_socket4.open(0, c_127_0_0_1, false));
        EXPECT_EQ(l.rtp_socket4.get_socket(), fd);
        port = l.rtp_socket4.get_local_port();
    }
    phone.send_to(port, B(rtp_datagram(40, '2', 2)));
    EXPECT_TRUE(eventually([&] { return call_ports[0].rx_packets == 2; }));
    // The leg ends; the next leg's socket gets the same number.
    int next = -1;
    {
        mutex_holder h(srv_run_mutex);
        release_call_port(0);
        call_port& n = leg("reopen-next");
        next = n.index;
        // The new leg's own sockets give their numbers back first, so the
        // one opened below takes the number the ended leg had.
        n.rtp_socket4.close();
        n.rtcp_socket4.close();
        n.rtp_socket6.close();
        n.rtcp_socket6.close();
        ASSERT_TRUE(n.rtcp_socket4.open(0, c_127_0_0_1, false));
        EXPECT_EQ(n.rtcp_socket4.get_socket(), fd);
        port = n.rtcp_socket4.get_local_port();
    }
    phone.send_to(port, B(std::string(40, '3')));
    EXPECT_TRUE(eventually([&] { return call_ports[next].rtcp_source == phone.address(); }));
}

// Whether an epoll set of this process has descriptor number fd registered
// (the kernel lists each entry of a set as "tfd: N" in its fdinfo).
bool some_epoll_set_holds(int fd) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code lc;
        if (fs::read_symlink(e.path(), lc).string() != "anon_inode:[eventpoll]") continue;
        std::ifstream info("/proc/self/fdinfo/" + e.path().filename().string());
        std::stringstream text;
        text << info.rdbuf();
        std::string line;
        int n = -1;
        while (std::getline(text, line))
            if (sscanf(line.c_str(), "tfd: %d", &n) == 1 && n == fd) return true;
    }
    return false;
}

// A socket leaves the media thread's set before its descriptor is closed:
// once closed, the number may be reused at once by a file or socket of
// another thread, and the set must neither keep the old registration (it
// would report the old socket's datagrams under the new number) nor have
// the thread remove a number that is no longer its socket. A second
// reference to the socket (a child forked but not yet exec'd holds one)
// keeps the kernel from dropping the registration on close by itself.
TEST_F(MediaThread, AClosedSocketHasLeftTheSetBeforeItsNumberIsFree) {
    udp_peer phone;
    int port = 0, fd = -1;
    {
        mutex_holder h(srv_run_mutex);
        call_port& l = leg("closing");
        l.symmetric_rtp = 0;
        ASSERT_TRUE(l.rtp_socket4.open(0, c_127_0_0_1, false));
        port = l.rtp_socket4.get_local_port();
        fd = l.rtp_socket4.get_socket();
    }
    start();
    phone.send_to(port, B(rtp_datagram(40, '1', 1)));
    ASSERT_TRUE(eventually([&] { return call_ports[0].rx_packets == 1; }));
    ASSERT_TRUE(some_epoll_set_holds(fd));
    int other = dup(fd);
    ASSERT_GE(other, 0);
    {
        mutex_holder h(srv_run_mutex);
        call_ports[0].rtp_socket4.close();
    }
    EXPECT_FALSE(some_epoll_set_holds(fd));
    // Nor does a later pass leave it there.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(some_epoll_set_holds(fd));
    ::close(other);
}

TEST_F(MediaThread, AnIpv6LegHasOnlyItsIpv6PairWatched) {
    if (!ipv6_available()) {
        printf("skipped: no IPv6 loopback on this machine\n");
        GTEST_SKIP();
    }
    udp_peer phone4, phone6(true);
    UDP rtp4, rtp6;
    {
        mutex_holder h(srv_run_mutex);
        call_port& l = leg("v6-only");
        ASSERT_TRUE(l.rtp_socket4.open(0, c_127_0_0_1, false));
        ASSERT_TRUE(l.rtp_socket6.open(0, v6_loopback(), false));
        l.use_ipv4 = false;
        // No destination is learned from the datagram, so the receive path
        // leaves the IPv4 pair open (a learned IPv6 source would close it).
        l.symmetric_rtp = 0;
        rtp4 = l.rtp_socket4;
        rtp6 = l.rtp_socket6;
    }
    start();
    phone4.send_to(rtp4.get_local_port(), B(rtp_datagram(100, '4', 1)));
    phone6.send_to(rtp6.get_local_port(), B(rtp_datagram(60, '6', 1)));
    EXPECT_TRUE(eventually([&] { return call_ports[0].rx_packets == 1; }));
    std::this_thread::sleep_for(milliseconds(100));
    stop();
    EXPECT_EQ(call_ports[0].rx_octets, 60u);
    EXPECT_EQ(pending_bytes(rtp4), 100);   // never read
}

TEST_F(MediaThread, RelaysPassThroughStreamsBothWays) {
    udp_peer phone_a, phone_b, phone_c;
    UDP in_a, in_b;
    {
        mutex_holder h(srv_run_mutex);
        call_port& a = leg("pt-a");
        call_port& b = leg("pt-b");
        call_port& c = leg("pt-c");   // port 0: counted, never sent to
        for (call_port* l : {&a, &b, &c})
            ASSERT_TRUE(l->passthrough_streams[media_kind_video].socket.open(0, c_127_0_0_1, false));
        b.passthrough_streams[media_kind_video].destination = phone_b.address();
        c.passthrough_streams[media_kind_video].destination = ip_address(phone_c.address().address, 0);
        a.rtp_destinations = {b.index, c.index};
        b.rtp_destinations = {a.index};
        in_a = a.passthrough_streams[media_kind_video].socket;
        in_b = b.passthrough_streams[media_kind_video].socket;
    }
    start();
    std::string packet(172, 'p');
    phone_a.send_to(in_a.get_local_port(), B(packet));
    EXPECT_EQ(phone_b.receive(3000), packet);
    // The way back goes to where A's packets came from.
    phone_b.send_to(in_b.get_local_port(), B(std::string(100, 'b')));
    EXPECT_EQ(phone_a.receive(3000), std::string(100, 'b'));
    EXPECT_EQ(phone_c.receive(200), "");
    stop();
    EXPECT_EQ(call_ports[0].rx_octets, 172u);
    EXPECT_EQ(call_ports[0].tx_octets, 88u);
    EXPECT_EQ(call_ports[1].tx_octets, 160u);
    EXPECT_EQ(call_ports[1].rx_octets, 100u);
    EXPECT_EQ(call_ports[2].tx_packets, 1u);
    EXPECT_EQ(call_ports[2].tx_octets, 160u);
}

TEST_F(MediaThread, MulticastReadsAreDiscarded) {
    UDP mc;
    ASSERT_TRUE(mc.open(0, c_127_0_0_1, false));
    {
        mutex_holder h(srv_run_mutex);
        multicast_ports4.push_back(mc);
    }
    udp_peer phone;
    start();
    for (int i = 0; i < 3; i++) phone.send_to(mc.get_local_port(), B(std::string(200, 'm')));
    bool drained = false;
    for (int i = 0; i < 300 && !drained; i++) {
        std::this_thread::sleep_for(milliseconds(10));
        pollfd p{mc.get_socket(), POLLIN, 0};
        drained = poll(&p, 1, 0) == 0 && i > 5;
    }
    EXPECT_TRUE(drained);
}

TEST_F(MediaThread, AnInterruptedWaitStartsTheNextPassWithoutALogLine) {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;   // no SA_RESTART: the wait returns EINTR
    struct sigaction old;
    sigaction(SIGUSR1, &sa, &old);
    {
        mutex_holder h(srv_run_mutex);
        ASSERT_TRUE(leg("signal").rtp_socket4.open(0, c_127_0_0_1, false));
    }
    log_capture log;
    start();
    job.start(rtp_thread_queue, rtimestamp::from_ms(150), callback(record_job));
    for (int i = 0; i < 5; i++) {
        std::this_thread::sleep_for(milliseconds(20));
        pthread_kill(thread.native_handle(), SIGUSR1);
    }
    EXPECT_GE(job_ms(2000), 148);
    stop();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_FALSE(log.contains("select returns error"));
}

// The socket list is built at the start and again only after a change: a
// job every millisecond (a pass each) does not rebuild it; a new socket
// does, and is served; a leg that stops using a family with a datagram
// waiting on that socket gets it out of the set instead of spinning on it.
TEST_F(MediaThread, TheWatchListIsBuiltAgainOnlyAfterAChange) {
    udp_peer phone;
    UDP first, later;
    {
        mutex_holder h(srv_run_mutex);
        call_port& a = leg("watch-a");
        ASSERT_TRUE(a.rtp_socket4.open(0, c_127_0_0_1, false));
        first = a.rtp_socket4;
    }
    work_ms = 0;
    period_ms = 1;
    uint64_t before = media_watch_list_builds();
    int runs_before = repeat_runs.load();
    start();
    repeating.start(rtp_thread_queue, rtimestamp::from_ms(1), callback(repeating_job));
    std::this_thread::sleep_for(milliseconds(400));
    int passes = repeat_runs.load() - runs_before;
    uint64_t builds = media_watch_list_builds() - before;
    // About 400 passes; at most one build per 200 ms (tables of other
    // threads) besides the first.
    EXPECT_GE(passes, 50);
    EXPECT_LE(builds, 5u);
    phone.send_to(first.get_local_port(), B(rtp_datagram(172, 'a', 1)));
    EXPECT_TRUE(eventually([&] { return call_ports[0].rx_packets == 1; }));

    {
        mutex_holder h(srv_run_mutex);
        call_port& b = leg("watch-b");
        ASSERT_TRUE(b.rtp_socket4.open(0, c_127_0_0_1, false));
        later = b.rtp_socket4;
    }
    phone.send_to(later.get_local_port(), B(rtp_datagram(172, 'b', 1)));
    EXPECT_TRUE(eventually([&] { return call_ports[1].rx_packets == 1; }, 150));

    repeating.cancel();
    {
        mutex_holder h(srv_run_mutex);
        call_ports[0].use_ipv4 = false;
    }
    phone.send_to(first.get_local_port(), B(rtp_datagram(172, 'a', 2)));
    std::this_thread::sleep_for(milliseconds(100));
    get_cpu_load_percent();
    std::this_thread::sleep_for(milliseconds(300));
    // Idle again: the unread socket left the set.
    EXPECT_LT(get_cpu_load_percent(), 20);
    EXPECT_EQ(pending_bytes(first), 172);
    stop();
}

TEST_F(MediaThread, MeasuresItsBusyShare) {
    {
        mutex_holder h(srv_run_mutex);
        ASSERT_TRUE(leg("load").rtp_socket4.open(0, c_127_0_0_1, false));
    }
    // Half of every 20 ms at work.
    work_ms = 10;
    period_ms = 20;
    repeating.start(rtp_thread_queue, rtimestamp::from_ms(20), callback(repeating_job));
    start();
    std::this_thread::sleep_for(milliseconds(100));
    get_cpu_load_percent();
    std::this_thread::sleep_for(milliseconds(1000));
    int half = get_cpu_load_percent();
    EXPECT_GE(half, 30);
    EXPECT_LE(half, 75);
    // Idle: the same timer with no work.
    work_ms = 0;
    std::this_thread::sleep_for(milliseconds(100));
    get_cpu_load_percent();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LE(get_cpu_load_percent(), 20);
    // Passes that work more than 50 ms are left out altogether.
    work_ms = 60;
    period_ms = 100;
    std::this_thread::sleep_for(milliseconds(250));
    get_cpu_load_percent();
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(get_cpu_load_percent(), 0);
}

// The sampler of the process frame reads the figure every 3 seconds; the
// new-call limit of the SIP server refuses calls above it.
TEST_F(MediaThread, TheSampledLoadFeedsTheNewCallLimit) {
    settings_guard settings;
    settings.set(s_performance_limit, "50");
    account_media_wait(rtimestamp::from_ms(1000), rtimestamp::from_ms(1040), rtimestamp::from_ms(1050));
    std::thread worker([] { run_timeout_queue(http_thread_queue, main_mutex); });
    start_cpu_sampler();
    int sampled = 0;
    for (int i = 0; i < 500 && sampled == 0; i++) {
        std::this_thread::sleep_for(milliseconds(10));
        sampled = get_cpu_load();
    }
    http_thread_queue.request_stop();
    worker.join();
    http_thread_queue.clear_stop();
    EXPECT_EQ(sampled, 80);
    log_capture log;
    {
        mutex_holder h(srv_run_mutex);
        EXPECT_TRUE(check_cpu_limit());
    }
    EXPECT_TRUE(log.contains("CPU limit exceeded, rejecting incoming call"));
    take_ctrl_events();
}
