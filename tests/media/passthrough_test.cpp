// Pass-through streams: a usable destination, the first sender, a sender
// that moved, and an interleaving second sender.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/ip.h"
#include "media/call_port.h"

namespace {

// Checks where a pass-through stream sends its packets: which addresses count as usable, when an
// address that is set or learned from a sender replaces the current one, and what reset_media
// closes. The streams are driven directly through a call_port, with sender addresses passed in by
// hand, so no datagrams are exchanged.
ip_address at(const char* host, int port) { return ip_address(parse_ip_address(str(host)), port); }

}  // namespace

// Both a nonzero port and an address other than the all-zero one are needed, in IPv4 and IPv6
// alike.
TEST(PassthroughStream, UsableDestination) {
    passthrough_stream s;
    EXPECT_FALSE(s.has_destination());
    s.destination = at("192.0.2.1", 0);
    EXPECT_FALSE(s.has_destination());
    s.destination = at("0.0.0.0", 4000);
    EXPECT_FALSE(s.has_destination());
    s.destination = at("::", 4000);
    EXPECT_FALSE(s.has_destination());
    s.destination = at("192.0.2.1", 4000);
    EXPECT_TRUE(s.has_destination());
    s.destination = at("::1", 4000);
    EXPECT_TRUE(s.has_destination());
}

// With false as the last argument an address only fills an empty destination; with true it
// replaces the one in place.
TEST(PassthroughStream, AnSdpAddressDoesNotReplaceALearnedOne) {
    call_port leg;
    passthrough_stream s;
    leg.set_passthrough_destination(s, at("192.0.2.1", 4000), false);
    EXPECT_EQ(s.destination, at("192.0.2.1", 4000));
    // The socket keeps its own destination, which has to follow the stream's.
    EXPECT_EQ(s.socket.get_destination(), at("192.0.2.1", 4000));
    leg.set_passthrough_destination(s, at("192.0.2.2", 4000), false);
    EXPECT_EQ(s.destination, at("192.0.2.1", 4000));
    leg.set_passthrough_destination(s, at("192.0.2.2", 4000), true);
    EXPECT_EQ(s.destination, at("192.0.2.2", 4000));
}

TEST(PassthroughStream, FirstSenderAndAMovedSenderTakeTheStream) {
    call_port leg;
    passthrough_stream s;
    s.destination = at("192.0.2.1", 4000);
    // The first datagram ever comes from elsewhere: it takes the stream.
    leg.check_passthrough_source(s, at("198.51.100.7", 5000));
    EXPECT_EQ(s.destination, at("198.51.100.7", 5000));
    // A default time means no packet has been seen yet, which is what let the first sender in.
    EXPECT_NE(s.last_packet_time, rtimestamp());

    // A second sender interleaving within 100 ms never takes it over.
    for (int i = 0; i < 5; i++) {
        // The current sender is heard again in every round, so the other one never meets a pause
        // of 100 ms.
        leg.check_passthrough_source(s, at("198.51.100.7", 5000));
        leg.check_passthrough_source(s, at("203.0.113.9", 6000));
        EXPECT_EQ(s.destination, at("198.51.100.7", 5000));
    }
    // After a pause of more than 100 ms the other one does.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    leg.check_passthrough_source(s, at("203.0.113.9", 6000));
    EXPECT_EQ(s.destination, at("203.0.113.9", 6000));
}

TEST(PassthroughStream, ResetClosesTheMediaSockets) {
    call_port leg;
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one.
    ASSERT_TRUE(leg.rtp_socket4.open(0, c_127_0_0_1, false));
    ASSERT_TRUE(leg.passthrough_streams[media_kind_video].socket.open(0, c_127_0_0_1, false));
    // This copy refers to the same socket and outlives the stream's entry, so the closing can
    // still be observed once passthrough_streams is empty.
    UDP shared = leg.passthrough_streams[media_kind_video].socket;
    leg.rtp_destinations = {3};
    leg.rx_octets = 10;
    leg.reset_media();
    EXPECT_FALSE(leg.rtp_socket4.is_open());
    EXPECT_FALSE(shared.is_open());
    EXPECT_TRUE(leg.passthrough_streams.empty());
    EXPECT_TRUE(leg.rtp_destinations.empty());
    EXPECT_EQ(leg.rx_octets, 0u);
}
