// The steps of the media thread that need no thread: how a pass waits, the
// CPU load accounting, pass-through relaying with its counting and its
// forwarding rules, and the arrival times of datagrams.
#include "sipserver/media_thread.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <string>

#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sipserver/pending_packet.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;

namespace {

rtimestamp at_ms(int64_t ms) { return rtimestamp::from_ns(ms * 1000000); }

int64_t wall_8khz() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return time_to_8khz(ts.tv_sec, ts.tv_nsec / 1000);
}

// Distance of two 32-bit 8 kHz times, across a wrap.
int distance_8khz(int a, int b) {
    int d = (int)((uint32_t)a - (uint32_t)b);
    return d < 0 ? -d : d;
}

bool wait_readable(const UDP& s, int ms) {
    pollfd p{s.get_socket(), POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

}  // namespace

// --- how a pass waits -------------------------------------------------------------

TEST(MediaWait, FollowsTheFirstJobOfTheQueue) {
    struct row {
        int ms_to_next;
        int offset_us;
        bool poll_only;
        int64_t wait_us;
        bool job_may_run;
    } rows[] = {
        {0, 1, true, 0, true},             // a job is due: look without waiting
        {250, 1, false, 249999, true},     // one clock resolution early
        {300, 4, false, 299996, true},     // the longest wait after which a job runs
        {301, 1, false, 199999, false},    // capped, no job after it
        {400, 1, false, 199999, false},
        {-1, 1, false, 199999, false},     // empty queue
        {-1, 0, false, 200000, false},
        {1, 1000, false, 100, true},       // nothing left after the resolution: 100 us
        {1, 4000, false, 100, true},
        {2, 1000, false, 1000, true},
    };
    for (const row& r : rows) {
        media_wait w = plan_media_wait(r.ms_to_next, r.offset_us);
        SCOPED_TRACE(r.ms_to_next);
        EXPECT_EQ(w.poll_only, r.poll_only);
        if (!r.poll_only) {
            EXPECT_EQ(w.wait_us, r.wait_us);
        }
        EXPECT_EQ(w.job_may_run, r.job_may_run);
    }
}

// --- CPU load accounting --------------------------------------------------------------

class CpuLoad : public ::testing::Test {
protected:
    void SetUp() override { get_cpu_load_percent(); }
    void TearDown() override { get_cpu_load_percent(); }
};

TEST_F(CpuLoad, BusyShareOfTheWaitsSinceTheLastCall) {
    // Three seconds, idle half of the time, in passes of 20 ms.
    rtimestamp t = at_ms(1000);
    for (int i = 0; i < 150; i++) {
        rtimestamp start = t + at_ms(10), end = t + at_ms(20);
        account_media_wait(t, start, end);
        t = end;
    }
    EXPECT_EQ(get_cpu_load_percent(), 50);
    EXPECT_EQ(get_cpu_load_percent(), 0);   // cleared; nothing since
}

TEST_F(CpuLoad, WaitsThatDoNotCount) {
    struct row {
        const char* what;
        int64_t t0, t1, t2;   // ms; 0 is "not set"
        int percent;          // together with a counted pass of 10 ms busy, 30 ms idle
    } rows[] = {
        {"counted", 100, 110, 140, 25},
        {"busy exactly 50 ms", 100, 150, 160, 60},   // (10+50)/(40+60)
        {"busy over 50 ms", 100, 151, 200, 25},
        {"previous end not set", 0, 110, 140, 25},
        {"start not set", 100, 0, 140, 25},
        {"end not set", 100, 110, 0, 25},
        {"start older than the previous end", 100, 90, 140, 25},
        {"end before the start", 100, 110, 105, 25},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        account_media_wait(at_ms(1000), at_ms(1010), at_ms(1040));
        account_media_wait(r.t0 ? at_ms(r.t0) : rtimestamp(), r.t1 ? at_ms(r.t1) : rtimestamp(),
                           r.t2 ? at_ms(r.t2) : rtimestamp());
        EXPECT_EQ(get_cpu_load_percent(), r.percent);
    }
}

TEST_F(CpuLoad, RoundsDown) {
    account_media_wait(at_ms(1000), at_ms(1002), at_ms(1003));
    EXPECT_EQ(get_cpu_load_percent(), 66);
    account_media_wait(at_ms(1000), at_ms(1000), at_ms(1003));
    EXPECT_EQ(get_cpu_load_percent(), 0);
}

// --- arrival times ----------------------------------------------------------------------

TEST(ArrivalTime, TruncatedTo32Bits) {
    struct row {
        int64_t units;
        int expected;
    } rows[] = {
        {0, 0},
        {12345, 12345},
        {0xFFFFFFFFLL, -1},
        {0x123456789LL, 0x23456789},
        {1765584000LL * 8000, -1475436544},
    };
    for (const row& r : rows) EXPECT_EQ(truncate_8khz(r.units), r.expected) << r.units;
    EXPECT_EQ(time_to_8khz(1, 999999), 8000 + 7999);
}

TEST(ArrivalTime, KernelStampOfTheDatagramNotTheReadTime) {
    UDP socket;
    ASSERT_TRUE(socket.open(0, c_127_0_0_1, false));
    udp_peer phone;
    str data;
    ip_address sender;
    char buffer[2048];
    // The first look also switches the socket's time stamps on.
    phone.send_to(socket.get_local_port(), B(std::string(20, 'a')));
    ASSERT_TRUE(wait_readable(socket, 2000));
    socket.receive_from(data, sender, buffer, sizeof buffer);
    EXPECT_LT(distance_8khz(media_arrival_8khz(socket), truncate_8khz(wall_8khz())), 8000);

    // The kernel may switch its receive stamps on a little later than the
    // socket asked (when no other socket on the machine wants them): a
    // datagram that came before then carries no stamp and gets its read
    // time. A few more datagrams give it that time; code that never takes
    // the kernel's stamp fails every one of them.
    int sent = 0, arrival = 0, read = 0;
    for (int attempt = 0; attempt < 5; attempt++) {
        phone.send_to(socket.get_local_port(), B(std::string(20, 'b')));
        sent = truncate_8khz(wall_8khz());
        ASSERT_TRUE(wait_readable(socket, 2000));
        struct timespec pause = {0, 100 * 1000000};
        nanosleep(&pause, nullptr);
        socket.receive_from(data, sender, buffer, sizeof buffer);
        arrival = media_arrival_8khz(socket);
        read = truncate_8khz(wall_8khz());
        if (distance_8khz(read, arrival) >= 700) break;
    }
    // Stamped when it arrived, about 100 ms (800 units) before it was read.
    EXPECT_LT(distance_8khz(arrival, sent), 400);
    EXPECT_GE(distance_8khz(read, arrival), 700);
}

TEST(ArrivalTime, ReadTimeWhereTheKernelGivesNone) {
    UDP fresh;   // nothing received yet
    ASSERT_TRUE(fresh.open(0, c_127_0_0_1, false));
    EXPECT_LT(distance_8khz(media_arrival_8khz(fresh), truncate_8khz(wall_8khz())), 800);
    UDP none;    // no socket at all
    EXPECT_LT(distance_8khz(media_arrival_8khz(none), truncate_8khz(wall_8khz())), 800);
}

// --- pass-through relaying ---------------------------------------------------------------

namespace {

class Relay : public ::testing::Test {
protected:
    void SetUp() override { empty(); }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        take_ctrl_events();
    }
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        call_ports[slot].init(str(call_id));
        return slot;
    }
    static passthrough_stream& stream(int slot, int kind) {
        passthrough_stream& s = call_ports[slot].passthrough_streams[kind];
        EXPECT_TRUE(s.socket.open(0, c_127_0_0_1, false));
        return s;
    }
    // Reads the datagram the phone sent to the stream and relays it.
    static void relay(int slot, int kind, udp_peer& phone, const std::string& payload, rtimestamp batch) {
        passthrough_stream& s = call_ports[slot].passthrough_streams[kind];
        phone.send_to(s.socket.get_local_port(), B(payload));
        ASSERT_TRUE(wait_readable(s.socket, 2000));
        str data;
        ip_address sender;
        s.socket.receive(data, sender);
        relay_passthrough_datagram(call_ports[slot], kind, s, data, sender, batch);
    }
};

}  // namespace

TEST_F(Relay, CountsOnBothLegsAndForwardsUnchanged) {
    int a = leg("relay-a"), b = leg("relay-b");
    udp_peer phone_a, phone_b;
    stream(a, media_kind_video);
    stream(b, media_kind_video).destination = phone_b.address();
    call_ports[a].rtp_destinations = {b};
    std::string packet(172, 'v');
    packet[0] = (char)0x80;
    rtimestamp batch = at_ms(5000);

    relay(a, media_kind_video, phone_a, packet, batch);
    EXPECT_EQ(phone_b.receive(2000), packet);
    EXPECT_EQ(call_ports[a].rx_packets, 1u);
    EXPECT_EQ(call_ports[a].rx_octets, 172u);
    EXPECT_EQ(call_ports[a].last_media_time, batch);
    EXPECT_EQ(call_ports[b].tx_packets, 1u);
    EXPECT_EQ(call_ports[b].tx_octets, 160u);
    EXPECT_EQ(call_ports[b].last_media_time, batch);
    // Nothing counted the other way.
    EXPECT_EQ(call_ports[a].tx_packets, 0u);
    EXPECT_EQ(call_ports[b].rx_packets, 0u);
    // The sender became the destination of A's stream: B's media goes there.
    EXPECT_EQ(call_ports[a].passthrough_streams[media_kind_video].destination, phone_a.address());
}

TEST_F(Relay, ForwardsOnlyToAUsableDestinationOfTheSameKind) {
    udp_peer phone_a, phone_b;
    struct row {
        const char* what;
        int peer_kind;           // the kind of the peer's stream
        const char* host;        // nullptr: no address
        bool port;               // the phone's port, or 0
        bool peer_in_use;
        bool counted;
        bool sent;
    } rows[] = {
        {"usable", media_kind_video, "127.0.0.1", true, true, true, true},
        {"host 0.0.0.0", media_kind_video, "0.0.0.0", true, true, true, false},
        {"host ::", media_kind_video, "::", true, true, true, false},
        {"port 0", media_kind_video, "127.0.0.1", false, true, true, false},
        {"no destination", media_kind_video, nullptr, false, true, true, false},
        {"peer has only an image stream", media_kind_image, "127.0.0.1", true, true, true, false},
        {"peer no longer in use", media_kind_video, "127.0.0.1", true, false, false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        empty();
        int a = leg("rules-a"), b = leg("rules-b");
        stream(a, media_kind_video);
        passthrough_stream& out = stream(b, r.peer_kind);
        if (r.host) out.destination = ip_address(parse_ip_address(str(r.host)), r.port ? phone_b.port() : 0);
        call_ports[a].rtp_destinations = {b, 600, -1};   // numbers outside the table are skipped
        if (!r.peer_in_use) release_call_port(b);
        relay(a, media_kind_video, phone_a, std::string(60, 'x'), at_ms(7000));
        EXPECT_EQ(call_ports[a].rx_packets, 1u);
        EXPECT_EQ(call_ports[b].tx_packets, r.counted ? 1u : 0u);
        EXPECT_EQ(call_ports[b].tx_octets, r.counted ? 48u : 0u);
        EXPECT_EQ(phone_b.receive(r.sent ? 2000 : 100).size(), r.sent ? 60u : 0u);
    }
}

TEST_F(Relay, EveryPeerInUseGetsTheDatagram) {
    int a = leg("conf-a"), b = leg("conf-b"), c = leg("conf-c");
    udp_peer phone_a, phone_b, phone_c;
    stream(a, media_kind_image);
    stream(b, media_kind_image).destination = phone_b.address();
    stream(c, media_kind_image).destination = phone_c.address();
    call_ports[a].rtp_destinations = {b, c};
    relay(a, media_kind_image, phone_a, "udptl-datagram", at_ms(1));
    EXPECT_EQ(phone_b.receive(2000), "udptl-datagram");
    EXPECT_EQ(phone_c.receive(2000), "udptl-datagram");
    EXPECT_EQ(call_ports[b].tx_octets, 2u);
    EXPECT_EQ(call_ports[c].tx_octets, 2u);
}

TEST_F(Relay, ShortAndEmptyDatagrams) {
    int a = leg("short-a"), b = leg("short-b");
    udp_peer phone_a, phone_b;
    stream(a, media_kind_video);
    stream(b, media_kind_video).destination = phone_b.address();
    call_ports[a].rtp_destinations = {b};
    // Shorter than an RTP header: forwarded and counted as a packet, but its
    // payload counts as nothing instead of winding the byte counter back.
    relay(a, media_kind_video, phone_a, "ka", at_ms(1));
    EXPECT_EQ(phone_b.receive(2000), "ka");
    EXPECT_EQ(call_ports[b].tx_packets, 1u);
    EXPECT_EQ(call_ports[b].tx_octets, 0u);
    EXPECT_EQ(call_ports[a].rx_octets, 2u);
    // A failed read: nothing at all.
    passthrough_stream& s = call_ports[a].passthrough_streams[media_kind_video];
    relay_passthrough_datagram(call_ports[a], media_kind_video, s, str(), phone_a.address(), at_ms(2));
    EXPECT_EQ(call_ports[a].rx_packets, 1u);
    EXPECT_EQ(call_ports[b].tx_packets, 1u);
    EXPECT_EQ(call_ports[a].last_media_time, at_ms(1));
}
