/*
 * Exercises UDP handles on real sockets of the local machine, so the kernel's own errors and
 * limits take part. Handles are counted references to one shared record, which is why copying,
 * closing and destroying them are checked through descriptors, serials and reference counts. Most
 * data tests build a udp_pair, send from one side, wait until the other side's socket is readable
 * and compare what arrived. Failures that a call does not return are looked up in the log through
 * log_watch. Holding sends back is state shared by all handles rather than a property of one, so
 * the tests that turn it on also make sure it is turned off again.
 */
#include "core/udp.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "net_test_util.h"

using net_test::log_watch;
using net_test::wait_for;

namespace {

// F_GETFD fails on a number that is not an open descriptor. The answer is about the number only:
// if another descriptor were opened under it in the meantime, this would say true.
bool fd_is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

// Two handles on the loopback address of one family, each knowing the
// other as destination.
struct udp_pair {
    UDP a, b;
    str loop;
    bool ok = false;
    // Both sockets must be open before either destination is set, because the ports are chosen by
    // the kernel and known only after the bind. On failure the destinations stay unset and ok
    // stays false, so a test checks ok before it uses the pair.
    explicit udp_pair(bool v6) {
        loop = v6 ? net_test::v6_loopback() : c_127_0_0_1;
        ok = a.open(0, loop, false) && b.open(0, loop, false);
        if (!ok) return;
        a.set_destination(ip_address(loop, b.get_local_port()));
        b.set_destination(ip_address(loop, a.get_local_port()));
    }
};

// Waits until b has a datagram, then reads it.
void receive_waiting(UDP& u, str& data, ip_address& from) {
    // The result is ignored on purpose of simplicity for callers: after two seconds without data
    // the receive still runs, leaves data empty, and the caller's comparison fails instead of the
    // test hanging.
    wait_for(u.get_socket(), POLLIN, 2000);
    u.receive(data, from);
}

TEST(Udp, IllegalPortIsRefused) {
    log_watch log;
    UDP u;
    // 65536 is the first value that does not fit a 16-bit port, and -1 lies just below the range.
    for (int port : {65536, 70000, -1}) {
        EXPECT_FALSE(u.open(port, str(), true));
        EXPECT_EQ(u.get_socket(), -1);
    }
    EXPECT_EQ(log.count("UDP: Illegal port number"), 1);   // repeats fold into one record
}

TEST(Udp, PortZeroBindsAnEphemeralPort) {
    log_watch log;
    UDP u;
    ASSERT_TRUE(u.open(0, c_127_0_0_1, true));
    int port = u.get_local_port();
    EXPECT_GT(port, 0);
    EXPECT_EQ(port, net_test::local_port_of(u.get_socket()));
    EXPECT_TRUE(log.has("UDP: Opening socket on 127.0.0.1"));
}

TEST(Udp, ReopenClosesTheOldSocketFirst) {
    UDP u;
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    int first_port = u.get_local_port();
    int first_fd = u.get_socket();

    UDP other;
    EXPECT_FALSE(other.open(first_port, c_127_0_0_1, false));   // still in use

    // A definite port is asked for here. With port 0 the kernel could hand back first_port, and
    // the second attempt of other would then fail although the old socket had been closed.
    int next = net_test::free_port(SOCK_DGRAM, false);
    ASSERT_TRUE(u.open(next, c_127_0_0_1, false));
    EXPECT_EQ(u.get_local_port(), next);
    EXPECT_TRUE(other.open(first_port, c_127_0_0_1, false));    // released
    (void)first_fd;
}

TEST(Udp, EverySocketOpenedHasItsOwnSerial) {
    UDP u;
    // Serial 0 stands for no open socket, both before the first open and after a close.
    EXPECT_EQ(u.get_open_serial(), 0u);
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    uint64_t first = u.get_open_serial();
    int fd = u.get_socket();
    EXPECT_NE(first, 0u);
    UDP copy = u;   // a copy is the same socket
    EXPECT_EQ(copy.get_open_serial(), first);
    u.close();
    EXPECT_EQ(u.get_open_serial(), 0u);
    // Often under the same descriptor number, but never the same serial.
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    // The system gives out the lowest free descriptor number, so the same number returns only if
    // close() really closed the socket, even though copy still refers to the record. That reuse is
    // why a descriptor alone cannot tell two sockets apart and the growing serial can.
    EXPECT_EQ(u.get_socket(), fd);
    EXPECT_GT(u.get_open_serial(), first);
}

TEST(Udp, BindFailureIsLoggedAndLeavesNoSocket) {
    log_watch log;
    UDP holder;
    ASSERT_TRUE(holder.open(0, c_127_0_0_1, false));
    int port = holder.get_local_port();

    UDP u;
    EXPECT_FALSE(u.open(port, c_127_0_0_1, true));
    EXPECT_EQ(u.get_socket(), -1);
    // After a failed open the handle reports neither the address nor the port that was asked for,
    // so the getters describe a bound socket or nothing.
    EXPECT_TRUE(u.get_local_address().empty());
    EXPECT_EQ(u.get_local_port(), 0);
    EXPECT_TRUE(log.has(str::format("UDP: bind() to port 127.0.0.1:%d failed", port)));

    // Not verbose: nothing is logged.
    EXPECT_FALSE(u.open(port, c_127_0_0_1, false));
    EXPECT_EQ(log.count(str::format("UDP: bind() to port 127.0.0.1:%d failed", port)), 1);
}

TEST(Udp, BindFailureOnIPv6NamesErrno) {
    SKIP_WITHOUT_IPV6();
    log_watch log;
    UDP holder;
    ASSERT_TRUE(holder.open(0, net_test::v6_loopback(), false));
    int port = holder.get_local_port();
    UDP u;
    EXPECT_FALSE(u.open(port, net_test::v6_loopback(), true));
    EXPECT_TRUE(log.has(str::format("UDP: bind() to port [::1]:%d failed (errno=%d)", port, EADDRINUSE)));
}

TEST(Udp, SendNeedsDataAndDestination) {
    UDP u;
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    // Each of the three calls lacks one thing only: first the destination, then the data, then the
    // data again while the prefix length claims five bytes.
    EXPECT_FALSE(u.send(str("x")));   // no destination yet
    u.set_destination(ip_address(c_127_0_0_1, 9));
    EXPECT_FALSE(u.send(str()));
    EXPECT_FALSE(u.send_prefix(str(), 5));
}

// The parameter selects the family: false runs the test on IPv4, true on IPv6.
class UdpFamily : public ::testing::TestWithParam<bool> {};

TEST_P(UdpFamily, DatagramsBothWaysWithSenderAndTimeStamp) {
    bool v6 = GetParam();
    if (v6 && !net_test::ipv6_available()) GTEST_SKIP() << "::1 cannot be bound on this machine";
    udp_pair p(v6);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.b.get_receive_time_8khz(), 0);   // nothing received yet

    ASSERT_TRUE(p.a.send(str("hello")));
    str data;
    ip_address from;
    receive_waiting(p.b, data, from);
    EXPECT_EQ(data, str("hello"));
    EXPECT_EQ(from.address, p.loop);
    EXPECT_EQ(from.port, p.a.get_local_port());

    int64_t stamp = p.b.get_receive_time_8khz();
    // Seconds times 8000 gives the 8 kHz scale of the time stamp. time() drops the fraction of a
    // second, up to 8000 units, so the check allows a wide 600 seconds, which is 4,800,000 units.
    int64_t now = (int64_t)time(nullptr) * 8000;
    EXPECT_LT(std::llabs(stamp - now), 600 * 8000) << "arrival time far from the clock";

    // The text has 15 characters, of which the first 6 make up "answer". The reply also shows that
    // the destinations work in the other direction.
    ASSERT_TRUE(p.b.send_prefix(str("answer-and-more"), 6));
    receive_waiting(p.a, data, from);
    EXPECT_EQ(data, str("answer"));
}

INSTANTIATE_TEST_SUITE_P(Families, UdpFamily, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "IPv6" : "IPv4"; });

TEST(Udp, PrefixLongerThanDataSendsOnlyTheData) {
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    // The length is a limit, not a promise: 1000 is cut down to the 3 bytes there are, so nothing
    // behind the string is read.
    ASSERT_TRUE(p.a.send_prefix(str("abc"), 1000));
    str data;
    ip_address from;
    receive_waiting(p.b, data, from);
    EXPECT_EQ(data, str("abc"));
}

TEST(Udp, SmallBufferTruncatesWithoutOverflow) {
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(p.a.send(str('x', 1000)));
    wait_for(p.b.get_socket(), POLLIN, 2000);
    // Sixteen bytes are offered to the receive and eight more follow as a guard. They are filled
    // with 'G' beforehand, so a write past the limit, even of a single terminating byte, would
    // change buf[16].
    char buf[16 + 8];
    memset(buf, 'G', sizeof buf);
    str data;
    ip_address from;
    p.b.receive_from(data, from, buf, 16);
    EXPECT_EQ(data, str('x', 16));
    EXPECT_EQ(buf[16], 'G');
}

TEST(Udp, LargestDatagramFitsTheReceiveBuffer) {
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    // An IPv4 packet holds at most 65535 bytes; minus 20 for the IP header and 8 for the UDP
    // header, 65507 remain.
    int big = 65507;   // largest IPv4 UDP payload
    ASSERT_TRUE(p.a.send(str('z', big)));
    str data;
    ip_address from;
    receive_waiting(p.b, data, from);
    EXPECT_EQ(data.length(), big);
}

// Sends a datagram from p.a to a port where nobody listens: the kernel's
// refusal (ICMP) then waits on p.a's socket. The port; 0 when the send
// failed.
int send_to_nobody(udp_pair& p) {
    int closed = net_test::free_port(SOCK_DGRAM, false);
    // The pair stays changed after this call: p.a keeps the dead port as its destination, and a
    // test that wants to reach p.b from p.a must set it again.
    p.a.set_destination(ip_address(c_127_0_0_1, closed));
    return p.a.send(str("nobody")) ? closed : 0;
}

TEST(Udp, RefusedDatagramIsReportedOnceThenReceivingGoesOn) {
    log_watch log;
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    int closed = send_to_nobody(p);
    ASSERT_NE(closed, 0);

    // The ICMP report wakes the socket like incoming data would.
    EXPECT_NE(wait_for(p.a.get_socket(), POLLIN | POLLERR, 2000), 0);
    // The string is filled beforehand to show that a failed receive empties it rather than leaving
    // old data for the caller.
    str data("stale");
    ip_address from;
    p.a.receive(data, from);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.has(str::format("UDP: recvfrom returns ECONNREFUSED 127.0.0.1:%d", closed)));
    // For a refusal, from names the destination that refused, not a sender, so the caller can tell
    // which peer is gone.
    EXPECT_EQ(from.port, closed);
    // The error is cleared: the socket is quiet again.
    EXPECT_EQ(wait_for(p.a.get_socket(), POLLIN | POLLERR, 0), 0);

    ASSERT_TRUE(p.b.send(str("next")));
    receive_waiting(p.a, data, from);
    EXPECT_EQ(data, str("next"));
    EXPECT_EQ(from.port, p.b.get_local_port());
}

TEST(Udp, SendAfterARefusalStillGoesOut) {
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    ASSERT_NE(send_to_nobody(p), 0);
    // The refusal has to be waiting on the socket before the next send. Without this wait the send
    // could run ahead of it and the test would prove nothing.
    wait_for(p.a.get_socket(), POLLERR, 2000);
    // The pending report belongs to the earlier datagram, not to this one.
    p.a.set_destination(ip_address(c_127_0_0_1, p.b.get_local_port()));
    EXPECT_TRUE(p.a.send(str("to b")));
    str data;
    ip_address from;
    receive_waiting(p.b, data, from);
    EXPECT_EQ(data, str("to b"));
}

TEST(Udp, ReceiveErrorsAreLoggedByErrno) {
    log_watch log;
    UDP u;
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    str data("x");
    ip_address from;
    // Nothing has been sent to this socket, so the receive returns at once with EAGAIN instead of
    // blocking.
    u.receive(data, from);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.has("UDP: recvfrom returns EAGAIN"));

    u.close();
    EXPECT_EQ(u.get_local_port(), 0);
    u.receive(data, from);
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(log.has("UDP: recvfrom returns EBADF"));
}

TEST(Udp, LastHandleClosesTheSocket) {
    int fd;
    UDP survivor;
    {
        UDP u;
        ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
        fd = u.get_socket();
        // The assignment shares the record instead of opening a second socket, hence the count of
        // 2. Leaving the block drops it to 1 and the descriptor must stay open.
        survivor = u;
        EXPECT_EQ(u.reference_count(), 2);
    }
    EXPECT_EQ(survivor.reference_count(), 1);
    EXPECT_TRUE(fd_is_open(fd));
    // Assigning a fresh handle gives up the last reference, and that alone closes the socket;
    // close() is not called.
    survivor = UDP();
    EXPECT_FALSE(fd_is_open(fd));
}

TEST(Udp, DestinationSurvivesCloseAndOpen) {
    UDP u;
    ip_address d(c_127_0_0_1, 4000);
    // Set before any socket exists, and still there after open, close and open, so the destination
    // belongs to the record and not to the socket.
    u.set_destination(d);
    ASSERT_TRUE(u.open(0, str(), false));
    u.close();
    ASSERT_TRUE(u.open(0, str(), false));
    EXPECT_EQ(u.get_destination(), d);
}

TEST(Udp, IPv6WildcardLeavesIPv4ToItsOwnSocket) {
    SKIP_WITHOUT_IPV6();
    UDP any6, any4;
    ASSERT_TRUE(any6.open(0, c_0000000000000000, false));
    // Starting from -1 makes sure that the 1 below was written by getsockopt.
    int v = -1;
    socklen_t len = sizeof v;
    ASSERT_EQ(getsockopt(any6.get_socket(), IPPROTO_IPV6, IPV6_V6ONLY, &v, &len), 0);
    EXPECT_EQ(v, 1);
    // Without IPV6_V6ONLY the IPv6 wildcard would hold the IPv4 port too.
    EXPECT_TRUE(any4.open(any6.get_local_port(), str(), false));
}

TEST(Udp, TypeOfServiceIsWritten) {
    UDP u;
    ASSERT_TRUE(u.open(0, c_127_0_0_1, false));
    u.set_tos(str("CS5"));
    int v = 0;
    socklen_t len = sizeof v;
    ASSERT_EQ(getsockopt(u.get_socket(), IPPROTO_IP, IP_TOS, &v, &len), 0);
    // CS5 is code point 5 * 8 = 40, which sits in the upper six bits of the byte: 40 * 4 = 160.
    EXPECT_EQ(v, 160);

    log_watch log;
    u.close();
    u.set_tos(str("EF"));
    EXPECT_TRUE(log.has("UDP: TOS could not be set"));
}

TEST(Udp, ParseTos) {
    // A number is taken as the whole byte and limited to 0..224, so "46" stays 46 while "EF", code
    // point 46, gives 46 * 4 = 184. AF41 is (4 * 8 + 1 * 2) * 4 = 136. After "cs", 'x' sorts above
    // the digits and '!' below them, and they end at the two limits, 224 and 0. Unknown words give
    // 0.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"46", 46}, {"300", 224}, {"-5", 0},    {"EF", 184},  {"ef", 184}, {"CS5", 160}, {"cs0", 0},
        {"cs7", 224}, {"af41", 136}, {"AF11", 40}, {"best", 0}, {"", 0},     {"csx", 224}, {"cs!", 0},
    };
    for (auto& c : cases) EXPECT_EQ(parse_tos(str(c.text)), c.value) << c.text;
}

TEST(Udp, ReceiveTimeInSamples) {
    // 10 seconds are 80000 samples and 500000 microseconds, at 125 each, another 4000. The 124
    // microseconds of the next case are short of one sample and round down to 0. The last case
    // needs 64-bit arithmetic.
    EXPECT_EQ(time_to_8khz(10, 500000), 84000);
    EXPECT_EQ(time_to_8khz(0, 124), 0);
    EXPECT_EQ(time_to_8khz(1700000000, 0), 1700000000LL * 8000);
}

TEST(Udp, MulticastMembership) {
    log_watch log;
    UDP u;
    ASSERT_TRUE(u.open(0, str(), false));
    u.join_multicast_group(parse_ip_address(str("10.0.0.1")));   // not a group address
    EXPECT_TRUE(log.has("Could not join multicast group 10.0.0.1"));
    u.join_multicast_group(parse_ip_address(str("239.255.12.34")));
    // Whether the join can succeed depends on the routes of the machine, so a missing record skips
    // the test instead of failing it.
    if (!log.has("Joined multicast group 239.255.12.34"))
        GTEST_SKIP() << "this machine has no multicast route";
}

TEST(Udp, EmptyHandleSetDestinationFails) {
    log_watch log;
    UDP u;
    UDP moved = std::move(u);   // leaves u without a record
    EXPECT_FALSE(u.set_destination(ip_address(c_127_0_0_1, 1)));
    EXPECT_TRUE(log.has("UDP::set destination: No socket"));
    EXPECT_TRUE(moved.set_destination(ip_address(c_127_0_0_1, 1)));
}

// Reads what has arrived on u within ms, in order.
std::vector<std::string> datagrams_arrived(UDP& u, int ms) {
    std::vector<std::string> out;
    // The caller's ms counts for the first datagram only. Once one has come, 50 ms of silence end
    // the list, so a late extra datagram is still noticed without a long wait for each. With ms 0
    // only what is already there is taken.
    while (wait_for(u.get_socket(), POLLIN, ms) != 0) {
        str data;
        ip_address from;
        u.receive(data, from);
        // A pending error can wake the wait as data does; the empty result then ends the loop.
        if (data.empty()) break;
        out.push_back(data.to_string());
        ms = 50;
    }
    return out;
}

// Turns holding off when a test ends, also when a failed ASSERT returns early; otherwise later
// tests would inherit the hold. Declared first in each test, it is destroyed last, after the
// handles, and whatever is still kept goes out then.
struct held_sends_off {
    ~held_sends_off() { udp_hold_sends(false); }
};

TEST(UdpHeldSends, KeptUntilTheFlushThenSentInOrderToEachDestination) {
    held_sends_off off;
    udp_pair p(false), q(false);
    ASSERT_TRUE(p.ok && q.ok);
    // Not held: out at once.
    EXPECT_TRUE(p.a.send_or_hold(str("now")));
    EXPECT_EQ(datagrams_arrived(p.b, 2000), std::vector<std::string>{"now"});

    udp_hold_sends(true);
    EXPECT_TRUE(udp_sends_held());
    EXPECT_TRUE(p.a.send_or_hold(str("one")));
    // The destination is taken when the datagram is kept.
    p.a.set_destination(ip_address(c_127_0_0_1, q.b.get_local_port()));
    EXPECT_TRUE(p.a.send_or_hold(str("two")));
    p.a.set_destination(ip_address(c_127_0_0_1, p.b.get_local_port()));
    EXPECT_TRUE(q.a.send_or_hold(str("three")));
    EXPECT_TRUE(p.a.send_or_hold(str("four")));
    EXPECT_FALSE(p.a.send_or_hold(str()));
    // Four, not five: the empty datagram was refused and not kept.
    EXPECT_EQ(udp_held_send_count(), 4);
    EXPECT_TRUE(datagrams_arrived(p.b, 20).empty());
    EXPECT_TRUE(datagrams_arrived(q.b, 0).empty());

    udp_flush_held_sends();
    EXPECT_EQ(udp_held_send_count(), 0);
    EXPECT_EQ(datagrams_arrived(p.b, 2000), (std::vector<std::string>{"one", "four"}));
    // "two" and "three" come from different sockets and still arrive in the order they were kept,
    // so the order holds across handles and not just within one.
    EXPECT_EQ(datagrams_arrived(q.b, 2000), (std::vector<std::string>{"two", "three"}));

    // Letting go of the hold sends what is kept.
    EXPECT_TRUE(p.a.send_or_hold(str("last")));
    udp_hold_sends(false);
    EXPECT_FALSE(udp_sends_held());
    EXPECT_EQ(datagrams_arrived(p.b, 2000), std::vector<std::string>{"last"});
}

TEST(UdpHeldSends, OneBeyondTheBoundSendsTheKeptOnesFirst) {
    held_sends_off off;
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    udp_hold_sends(true);
    // Fills the list exactly to its bound, which must not yet send anything.
    for (int i = 0; i < udp_held_sends_bound; i++) ASSERT_TRUE(p.a.send_or_hold(str(i, 0)));
    EXPECT_TRUE(datagrams_arrived(p.b, 20).empty());
    ASSERT_TRUE(p.a.send_or_hold(str("beyond")));
    // The new datagram finds the list full, the kept ones go out, and it is then kept itself, so
    // the count is 1. Its place behind the others is preserved.
    EXPECT_EQ(udp_held_send_count(), 1);
    std::vector<std::string> got = datagrams_arrived(p.b, 2000);
    ASSERT_EQ((int)got.size(), udp_held_sends_bound);
    for (int i = 0; i < udp_held_sends_bound; i++) EXPECT_EQ(got[i], std::to_string(i));
    udp_flush_held_sends();
    EXPECT_EQ(datagrams_arrived(p.b, 2000), std::vector<std::string>{"beyond"});
}

TEST(UdpHeldSends, AKeptDatagramKeepsItsSocketOpenUntilSent) {
    held_sends_off off;
    UDP receiver;
    ASSERT_TRUE(receiver.open(0, c_127_0_0_1, false));
    int fd = -1;
    udp_hold_sends(true);
    {
        UDP sender;
        ASSERT_TRUE(sender.open(0, c_127_0_0_1, false));
        fd = sender.get_socket();
        sender.set_destination(ip_address(c_127_0_0_1, receiver.get_local_port()));
        ASSERT_TRUE(sender.send_or_hold(str("late")));
    }
    // The sender handle is gone, but the kept datagram still holds a reference to its record. The
    // flush sends it, drops that reference and thereby closes the socket.
    EXPECT_TRUE(fd_is_open(fd));
    udp_flush_held_sends();
    EXPECT_FALSE(fd_is_open(fd));
    EXPECT_EQ(datagrams_arrived(receiver, 2000), std::vector<std::string>{"late"});
}

TEST(UdpHeldSends, ARefusalOfAnEarlierDatagramDropsNoneOfThem) {
    held_sends_off off;
    udp_pair p(false);
    ASSERT_TRUE(p.ok);
    ASSERT_NE(send_to_nobody(p), 0);
    // As the refusal is already waiting, the first send of the flush is the one that meets the old
    // error. Both datagrams must arrive all the same.
    wait_for(p.a.get_socket(), POLLERR, 2000);
    p.a.set_destination(ip_address(c_127_0_0_1, p.b.get_local_port()));
    udp_hold_sends(true);
    ASSERT_TRUE(p.a.send_or_hold(str("first")));
    ASSERT_TRUE(p.a.send_or_hold(str("second")));
    udp_flush_held_sends();
    EXPECT_EQ(datagrams_arrived(p.b, 2000), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
