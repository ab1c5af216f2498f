// The switch of a leg to T.38: StartT38 (port, packet size, station
// identifier, the T.38 offer in local_sdp, nothing when active, the port
// failure), the answer to a remote offer and to our own, the receiving of
// UDPTL (what is learned, what is ignored), and the packet of each interval
// (never to an all-zero address).
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_incoming.h"
#include "media/t38_send.h"
#include "media/udptl.h"
#include "sip/sdp.h"
#include "sipserver/pending_packet.h"
#include "../common/test_support.h"

namespace {

std::string S(const str& s) { return s.to_string(); }
// The length is handed over explicitly, so a packet with zero bytes in it is not cut at the first
// one.
str B(const std::string& s) { return str(s.data(), (int)s.size()); }

class log_lines : public test_support::marked_log {
public:
    log_lines() : marked_log(true) {}
    bool contains(const std::string& part) const {
        for (const std::string& l : lines())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

// A plain loopback UDP peer.
struct peer {
    int fd = -1;
    int port = 0;
    peer() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in sa is still 0, so the kernel picks a free one; getsockname then reads back
        // which, and tests running side by side do not collide.
        bind(fd, (sockaddr*)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    ~peer() { close(fd); }
    std::string receive(int wait_ms) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return "<none>";
        char buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n < 0 ? "<none>" : std::string(buf, (size_t)n);
    }
    ip_address address() const { return ip_address(c_127_0_0_1, port); }
};

// Gives a test one initialised leg in a cleared port table. The table, the map and the queue are
// global, so they are emptied before the test as well as after it, whatever ran earlier.
class T38Leg : public ::testing::Test {
protected:
    void SetUp() override {
        empty();
        slot = allocate_call_port(str("fax-call"), str("ltag"));
        // A fatal failure here keeps the test body from running, so leg() is not reached with slot
        // at -1.
        ASSERT_GE(slot, 0);
        leg().init(str("fax-call"));
        // Both a display name and a user are present, so a test can tell which of the two became
        // the station identifier.
        leg().local_party = sip_address(str("\"Fax Office\" <sip:4711@pbx.test>"));
        // Differs from the 20 that T.38 sets, so the tests can see whether the packet size was
        // changed or left alone.
        leg().packet_size = 30;
        leg().invite_done = true;
    }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& l : call_ports)
            if (!l.is_free()) l.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        // The control queue is cleared under its own mutex, which is held until the function
        // returns.
        mutex_holder h(ctrl_queue_mutex);
        ctrl_queue.clear();
    }
    call_port& leg() { return call_ports[slot]; }
    int slot = -1;
};

// Filled by t38_capture, which stands in for the leg's sender. It outlives a single test, so a
// test that counts packets has to clear it first.
std::vector<sip_packet> t38_sent;
void t38_capture(const sip_packet& p) { t38_sent.push_back(p); }

TEST_F(T38Leg, StartT38OffersOneImageLineOnAFreshPort) {
    log_lines log;
    t38_sent.clear();
    // The call returns the sender it replaces; the last line of the test puts that one back for
    // the tests that follow.
    leg_sender old_sender = set_leg_sender(t38_capture);
    leg().route_sets[str()].routes = {sip_address(str("<sip:fax@192.0.2.7>"))};
    // Taken before the call, because the new offer has to raise the version by exactly one.
    str version = leg().local_sdp.session_version;
    leg().allocate_t38_port();
    call_port& l = leg();
    ASSERT_TRUE(l.t38.active());
    EXPECT_EQ(S(l.t38.station_id), "Fax Office");
    EXPECT_EQ(l.packet_size, 20);
    int port = l.t38_local_port();
    // The range is half open: the lower bound may be used, the upper one may not. The port also
    // has to be even.
    EXPECT_GE(port, rtp_port_lower);
    EXPECT_LT(port, rtp_port_upper);
    EXPECT_EQ(port % 2, 0);
    // A socket is open exactly for the address families this host has, so the test passes on hosts
    // with only one of them.
    EXPECT_EQ(l.t38_socket4.is_open(), system_ipv4);
    EXPECT_EQ(l.t38_socket6.is_open(), system_ipv6);
    EXPECT_EQ(S(l.local_sdp.session_version), S(increment_decimal(version)));
    std::string text = S(l.local_sdp.print(false));
    std::string expected_media = "m=image " + std::to_string(port) +
                                 " udptl t38\r\na=T38FaxVersion:0\r\na=T38MaxBitRate:14400\r\n"
                                 "a=T38FaxRateManagement:transferredTCF\r\na=T38FaxUdpEC:t38UDPRedundancy\r\n";
    ASSERT_NE(text.find("m="), std::string::npos);
    // The comparison runs from the first "m=" to the end of the text, so it also proves that no
    // audio line and no second media line is left in the offer.
    EXPECT_EQ(text.substr(text.find("m=")), expected_media);
    // The re-INVITE carrying the image line went out.
    ASSERT_EQ(t38_sent.size(), 1u);
    EXPECT_EQ(S(t38_sent[0].first_token), "INVITE");
    ASSERT_EQ(t38_sent[0].sdps.size(), 1u);
    EXPECT_NE(S(t38_sent[0].sdps[0].print(false)).find(expected_media), std::string::npos);
    // Already active: nothing changes and nothing is sent again.
    log_lines again;
    str v2 = l.local_sdp.session_version;
    l.allocate_t38_port();
    EXPECT_EQ(l.t38_local_port(), port);
    EXPECT_EQ(S(l.local_sdp.session_version), S(v2));
    EXPECT_EQ(t38_sent.size(), 1u);
    set_leg_sender(old_sender);
}

// Without a display name the user part of the local party is taken; the fixture's quoted name won
// over the same user in the test before.
TEST_F(T38Leg, StationIdentifierFallsBackToTheUser) {
    leg().local_party = sip_address(str("<sip:4711@pbx.test>"));
    leg().allocate_t38_port();
    EXPECT_EQ(S(leg().t38.station_id), "4711");
}

TEST_F(T38Leg, NoFreePortLogsAndChangesNothing) {
    // The port range holds one even port, and it is taken.
    int lower = rtp_port_lower, upper = rtp_port_upper;
    peer blocker_any;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    int port = 0;
    // Looks for an even port that can be bound and stops at the first one. The socket stays bound
    // until after the call, which is what makes the port unavailable to the leg.
    for (int p = 61000; p < 61100; p += 2) {
        sa.sin_port = htons((uint16_t)p);
        if (bind(fd, (sockaddr*)&sa, sizeof sa) == 0) {
            port = p;
            break;
        }
    }
    ASSERT_NE(port, 0);
    rtp_port_lower = port;
    // With the half-open range, port to port + 2 leaves one even candidate: for 61000 the range is
    // 61000 and 61001, and only 61000 is even.
    rtp_port_upper = port + 2;
    log_lines log;
    str version = leg().local_sdp.session_version;
    std::string before = S(leg().local_sdp.print(false));
    leg().allocate_t38_port();
    // The global range is restored before the checks and the possible skip, so no way out of the
    // test from here on leaves later tests with a range of one port.
    rtp_port_lower = lower;
    rtp_port_upper = upper;
    close(fd);
    // The blocking socket is an IPv4 one, so the refusal can only be expected where IPv4 is in
    // use.
    if (!system_ipv4) GTEST_SKIP() << "no IPv4 on this host";
    EXPECT_TRUE(log.contains("Could not allocate T38 port!"));
    EXPECT_FALSE(log.contains("T.38 re-INVITE"));
    EXPECT_FALSE(leg().t38.active());
    EXPECT_EQ(S(leg().local_sdp.print(false)), before);
    EXPECT_EQ(leg().packet_size, 30);
}

TEST_F(T38Leg, RemoteOfferIsAnsweredWithACopyOfItsLineOnOurPort) {
    log_lines log;
    sdp offer(str("v=0\r\no=- 1 1 IN IP4 192.0.2.20\r\ns=-\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
                  "m=image 40000 udptl t38\r\nc=IN IP4 192.0.2.21\r\na=T38FaxVersion:0\r\n"
                  "a=T38FaxMaxDatagram:400\r\n"));
    // Set to a value other than 0, so that the check below shows the answer resetting it.
    leg().t38.state = 1;
    str version = leg().local_sdp.session_version;
    EXPECT_TRUE(leg().answer_t38_offer(offer));
    call_port& l = leg();
    EXPECT_TRUE(l.t38.active());
    EXPECT_EQ(l.t38.state, 0);
    EXPECT_EQ(S(ip_to_text(l.t38_remote.address, false)), "192.0.2.21");
    EXPECT_EQ(l.t38_remote.port, 40000);
    EXPECT_EQ(l.t38_socket4.get_destination(), l.t38_remote);
    std::string text = S(l.local_sdp.print(false));
    // T38FaxMaxDatagram:400 is not among the attributes of our own offer, so finding it here
    // proves that the line was copied from the remote side. Only the port is ours, and the remote
    // c= line is not repeated.
    EXPECT_EQ(text.substr(text.find("m=")), "m=image " + std::to_string(l.t38_local_port()) +
                                                " udptl t38\r\na=T38FaxVersion:0\r\na=T38FaxMaxDatagram:400\r\n");
    EXPECT_EQ(S(l.local_sdp.session_version), S(increment_decimal(version)));
    // Our own offer is not sent while answering theirs.
    EXPECT_FALSE(log.contains("T.38 re-INVITE"));
}

TEST_F(T38Leg, OfferWithoutPortOrImageLeavesNoDestination) {
    // The image line stops after the media type, with neither port nor protocol. The offer is
    // still taken, but it must not yield an address to send to.
    sdp no_port(str("v=0\r\nc=IN IP4 192.0.2.20\r\nm=image\r\n"));
    EXPECT_TRUE(leg().answer_t38_offer(no_port));
    EXPECT_FALSE(is_usable_address(leg().t38_remote));
    // Nothing goes out to a port 0.
    leg().send_t38_packet();
    EXPECT_EQ(leg().tx_packets, 0u);
}

TEST_F(T38Leg, AnswerToOurOfferSetsTheAddressOfItsFamilyOnly) {
    if (!system_ipv6) GTEST_SKIP() << "no IPv6 on this host";
    leg().allocate_t38_port();
    sdp answer(str("v=0\r\nc=IN IP6 2001:db8::5\r\nm=image 41000 udptl t38\r\n"));
    leg().t38.state = 1;
    leg().apply_t38_answer(answer);
    EXPECT_EQ(leg().t38_remote.address.length(), 16);
    EXPECT_EQ(leg().t38_remote.port, 41000);
    EXPECT_EQ(leg().t38_socket6.get_destination(), leg().t38_remote);
    // The answer is IPv6, so the IPv4 socket keeps an unset destination even though both may be
    // open.
    EXPECT_EQ(leg().t38_socket4.get_destination().port, 0);
    EXPECT_EQ(leg().t38.state, 0);
}

TEST_F(T38Leg, ReceivedPacketsTeachTheSourceOnlyWhenUsed) {
    leg().allocate_t38_port();
    peer remote;
    log_lines log;
    rtimestamp t1 = rtimestamp::from_ms(1000), t2 = rtimestamp::from_ms(2000);
    // An indicator: used.
    leg().receive_t38(B(std::string("\x00\x05\x01\x02", 4)), remote.address(), t1);
    EXPECT_EQ(leg().t38_remote, remote.address());
    EXPECT_EQ(leg().last_media_time.ns(), t1.ns());
    EXPECT_TRUE(log.contains("Receiving T.38 from 127.0.0.1:" + std::to_string(remote.port)));
    // The calling tone from there is answered there.
    leg().receive_t38(B(std::string("\x00\x06\x01\x02", 4)), remote.address(), t1);
    EXPECT_EQ(leg().t38.state, 1);
    ASSERT_TRUE(t38_send_interval(leg()));
    // Our first packet: sequence number 0, a message of one byte, then the error recovery part,
    // which has no earlier message to repeat yet.
    EXPECT_EQ(remote.receive(1000), std::string("\x00\x00\x01\x04\x00\x00", 6));
    // Old, repeated, short and unusable packets from elsewhere change nothing.
    ip_address other(c_127_0_0_1, 9);
    // The last sequence number taken is 6. In order: 6 again, the older 3, a single byte, number 9
    // whose length byte promises five bytes where one follows, and number 10 with an empty
    // message. They come with another source and the later time t2, so a change to either value
    // would show.
    for (const std::string& d : {std::string("\x00\x06\x01\x02", 4), std::string("\x00\x03\x01\x00", 4),
                                 std::string("\x00", 1), std::string("\x00\x09\x05\x02", 4),
                                 std::string("\x00\x0a\x00", 3)}) {
        leg().receive_t38(B(d), other, t2);
        EXPECT_EQ(leg().t38_remote, remote.address());
        EXPECT_EQ(leg().last_media_time.ns(), t1.ns());
    }
}

TEST_F(T38Leg, NothingIsSentToAnAllZeroAddressOrWhileInactive) {
    EXPECT_FALSE(t38_send_interval(leg()));
    peer local;   // would get it if 0.0.0.0 went to this host
    sdp offer(B("v=0\r\nc=IN IP4 0.0.0.0\r\nm=image " + std::to_string(local.port) + " udptl t38\r\n"));
    leg().answer_t38_offer(offer);
    // The result tells that the leg is in T.38, not that a packet went out: it is true here
    // although the packet is withheld, and false above while T.38 was inactive.
    EXPECT_TRUE(t38_send_interval(leg()));
    EXPECT_EQ(leg().tx_packets, 0u);
    EXPECT_EQ(local.receive(100), "<none>");
}

TEST_F(T38Leg, ResetOfTheLegTurnsT38Off) {
    leg().allocate_t38_port();
    ASSERT_TRUE(leg().t38.active());
    release_call_port(slot);
    EXPECT_FALSE(call_ports[slot].t38.active());
    EXPECT_FALSE(call_ports[slot].t38_socket4.is_open());
    // Below any 16-bit sequence number, so the next call on this port does not inherit the old
    // stream's position.
    EXPECT_EQ(call_ports[slot].t38.rx_seq, -1);
}

}  // namespace

namespace {

// Through the offer/answer: a T.38 offer on an unconnected leg that has
// dealt with its INVITE is taken by the T.38 end; once T.38 is active, the
// next description is the answer to our offer.
TEST_F(T38Leg, OfferAndAnswerReachTheT38EndThroughTheOfferAnswer) {
    sdp offer(str("v=0\r\no=- 5 5 IN IP4 192.0.2.30\r\ns=-\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n"
                  "m=image 42000 udptl t38\r\na=T38FaxVersion:0\r\n"));
    EXPECT_EQ(leg().apply_remote_sdp(offer, false), 1);
    EXPECT_TRUE(leg().t38.active());
    EXPECT_EQ(leg().t38_remote, ip_address(parse_ip_address(str("192.0.2.30")), 42000));
    ASSERT_EQ(leg().local_sdp.media.size(), 1u);
    EXPECT_EQ(S(leg().local_sdp.media[0].media_type), "image");
    sdp answer(str("v=0\r\nc=IN IP4 192.0.2.31\r\nm=image 43000 udptl t38\r\n"));
    // The same call with the same flag as for the offer. Only the active T.38 state makes this
    // description an answer, so the destination moves from port 42000 to 43000.
    EXPECT_EQ(leg().apply_remote_sdp(answer, false), 1);
    EXPECT_EQ(leg().t38_remote, ip_address(parse_ip_address(str("192.0.2.31")), 43000));
}

}  // namespace
