// The T.38 end of a leg: UDPTL packets as built (sequence number, primary
// IFP, redundancy oldest first), the sending schedule with the answer to a
// calling tone, and the reading of received packets with their bounds.
#include "media/udptl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string S(const str& s) { return s.to_string(); }
str B(const std::string& s) { return str(s.data(), (int)s.size()); }
std::string bytes(std::initializer_list<int> v) {
    std::string s;
    for (int b : v) s += (char)b;
    return s;
}

// A received UDPTL datagram: sequence number and a primary IFP (its length
// byte added), with optional trailing bytes (redundancy the reader skips).
std::string datagram(int seq, const std::string& ifp, const std::string& tail = std::string()) {
    return bytes({(seq >> 8) & 0xFF, seq & 0xFF, (int)ifp.size()}) + ifp + tail;
}
std::string indicator(int code) { return bytes({code << 1}); }
// A data IFP: type (0 HDLC data, 2 frame end), the field type, its data.
std::string data_ifp(int type, const std::string& data, int field_type = 0) {
    int n = (int)data.size() - 1;
    if (n < 0) n = 0;
    return bytes({0x80 | (type << 1), 0x00, field_type << 4, (n >> 8) & 0xFF, n & 0xFF}) + data;
}
// A TSI frame carrying the number as T.30 sends it: 20 characters, last
// digit first, each byte with its bits reversed.
std::string tsi_frame(const std::string& number) {
    std::string padded = std::string(20 - number.size(), ' ') + number;
    std::string f = bytes({0xFF, 0x03, 0xC2});
    for (auto it = padded.rbegin(); it != padded.rend(); ++it) f += (char)reverse_bits((unsigned char)*it);
    return f;
}

TEST(Udptl, PacketsCarryPrimaryAndUpToThreeRedundantIfpsOldestFirst) {
    t38_state t;
    t.clear();
    std::vector<std::string> ifps = {bytes({1, 0x00}), bytes({1, 0x04}), bytes({2, 0x80, 0x01}), bytes({1, 0x02}),
                                     bytes({1, 0x06})};
    std::vector<std::string> expected = {
        bytes({0, 0}) + ifps[0] + bytes({0, 0}),
        bytes({0, 1}) + ifps[1] + bytes({0, 1}) + ifps[0],
        bytes({0, 2}) + ifps[2] + bytes({0, 2}) + ifps[0] + ifps[1],
        bytes({0, 3}) + ifps[3] + bytes({0, 3}) + ifps[0] + ifps[1] + ifps[2],
        bytes({0, 4}) + ifps[4] + bytes({0, 3}) + ifps[1] + ifps[2] + ifps[3],
    };
    for (size_t i = 0; i < ifps.size(); i++) {
        t.send_ifp(B(ifps[i]));
        EXPECT_EQ(S(t.packet), expected[i]) << i;
    }
    EXPECT_EQ(t.tx_seq, 5u);
    // The number on the wire is the low 16 bits.
    t.tx_seq = 0x1FFFF;
    t.send_ifp(B(ifps[0]));
    EXPECT_EQ(S(t.packet.substr(0, 2)), bytes({0xFF, 0xFF}));
    EXPECT_EQ(t.tx_seq, 0x20000u);
}

TEST(Udptl, NoSignalRepeatsUntilACallingToneIsAnsweredForThreeIntervals) {
    t38_state t;
    t.clear();
    std::string first = S(t.next_packet());
    EXPECT_EQ(first, bytes({0, 0, 1, 0x00, 0, 0}));
    for (int i = 0; i < 10; i++) EXPECT_EQ(S(t.next_packet()), first) << i;
    ASSERT_TRUE(t.receive(B(datagram(7, indicator(t38_indicator_cng)))));
    std::string ced = S(t.next_packet());
    EXPECT_EQ(ced, bytes({0, 1, 1, 0x04, 0, 1, 1, 0x00}));
    EXPECT_EQ(S(t.next_packet()), ced);
    EXPECT_EQ(S(t.next_packet()), ced);
    // Back to no signal with the next number, now with two redundant IFPs.
    std::string after = S(t.next_packet());
    EXPECT_EQ(after, bytes({0, 2, 1, 0x00, 0, 2, 1, 0x00, 1, 0x04}));
    EXPECT_EQ(S(t.next_packet()), after);
    EXPECT_EQ(t.state, 0);
    // Another calling tone: the fourth packet has three redundant IFPs.
    ASSERT_TRUE(t.receive(B(datagram(8, indicator(t38_indicator_cng)))));
    EXPECT_EQ(S(t.next_packet()), bytes({0, 3, 1, 0x04, 0, 3, 1, 0x00, 1, 0x04, 1, 0x00}));
}

TEST(Udptl, OnlyHigherSequenceNumbersAreRead) {
    t38_state t;
    t.clear();
    EXPECT_TRUE(t.receive(B(datagram(5, indicator(0)))));
    EXPECT_EQ(t.rx_seq, 5);
    EXPECT_FALSE(t.receive(B(datagram(5, indicator(1)))));   // repeated
    EXPECT_FALSE(t.receive(B(datagram(4, indicator(1)))));   // old
    EXPECT_EQ(t.state, 0);
    EXPECT_TRUE(t.receive(B(datagram(65535, indicator(0)))));
    // After the wrap every number is below the last one: ignored.
    EXPECT_FALSE(t.receive(B(datagram(0, indicator(1)))));
    EXPECT_FALSE(t.receive(B(datagram(1, indicator(1)))));
    EXPECT_EQ(t.state, 0);
    EXPECT_EQ(t.rx_seq, 65535);
}

TEST(Udptl, MalformedDatagramsAreIgnoredWithoutReadingPastThem) {
    struct {
        const char* what;
        std::string d;
        bool used;
        int rx_seq;   // afterwards
    } cases[] = {
        {"empty", "", false, -1},
        {"one byte", bytes({0}), false, -1},
        {"two bytes", bytes({0, 9}), false, -1},
        {"three bytes, empty IFP", bytes({0, 9, 0}), false, 9},
        {"length past the end", bytes({0, 10, 5, 0x02}), false, -1},
        {"length 255, 4 bytes", bytes({0, 11, 255, 0x02}), false, -1},
        {"data IFP of one byte", datagram(12, bytes({0x80})), false, 12},
        {"data with no field", datagram(13, bytes({0x80, 0, 0, 0, 0})), false, 13},
        {"data longer than its IFP", datagram(14, bytes({0x80, 0, 0x00, 0x00, 0x09, 'a', 'b'})), false, 14},
        {"data of another field type", datagram(15, data_ifp(0, "abcd", 3)), false, 15},
        {"data of another type", datagram(16, data_ifp(5, "abcd")), false, 16},
        {"indicator with redundancy behind", datagram(17, indicator(0), bytes({0, 1, 1, 0x02})), true, 17},
        {"HDLC data", datagram(18, data_ifp(0, "abcd")), true, 18},
    };
    for (auto& c : cases) {
        t38_state t;
        t.clear();
        EXPECT_EQ(t.receive(B(c.d)), c.used) << c.what;
        EXPECT_EQ(t.rx_seq, c.rx_seq) << c.what;
        EXPECT_EQ(t.state, 0) << c.what;
    }
}

TEST(Udptl, TsiFrameGivesTheStationIdentifier) {
    t38_state t;
    t.clear();
    std::string frame = tsi_frame("+49 30 1234567");
    int seq = 1;
    // The frame comes in pieces, then the frame end.
    EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(0, frame.substr(0, 10))))));
    EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(0, frame.substr(10))))));
    EXPECT_EQ(S(t.hdlc_frame), frame);
    EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(2, "x")))));
    EXPECT_EQ(S(t.station_id), "+49 30 1234567");
    EXPECT_TRUE(t.hdlc_frame.empty());
    // Another frame (not a TSI) changes nothing; a TSI without digits
    // leaves the identifier (and T.38) as it was.
    std::string other = frame;
    other[2] = (char)0x43;
    for (const std::string& f : {other, tsi_frame(""), bytes({0xFF, 0x03})}) {
        EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(0, f)))));
        EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(2, "x")))));
        EXPECT_EQ(S(t.station_id), "+49 30 1234567");
    }
}

TEST(Udptl, EndlessDataWithoutFrameEndStaysBounded) {
    t38_state t;
    t.clear();
    int seq = 1;
    for (int i = 0; i < 1000; i++) {
        EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(0, std::string(100, 'z'))))));
        ASSERT_LE(t.hdlc_frame.length(), t38_max_hdlc_frame);
    }
    // A frame after that is read whole again.
    t.hdlc_frame = str();
    EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(0, tsi_frame("5551234"))))));
    EXPECT_TRUE(t.receive(B(datagram(seq++, data_ifp(2, "x")))));
    EXPECT_EQ(S(t.station_id), "5551234");
}

TEST(Udptl, ClearAndReset) {
    t38_state t;
    t.station_id = str("123");
    t.state = 1;
    t.counter = 2;
    t.tx_seq = 9;
    t.rx_seq = 40;
    t.hdlc_frame = str("ab");
    t.redundancy = 1;
    t.reset_sender();
    EXPECT_EQ(t.state, 0);
    EXPECT_EQ(t.counter, 0);
    EXPECT_EQ(t.tx_seq, 9u);
    EXPECT_TRUE(t.active());
    t.reset();   // the leg's reset: T.38 off
    EXPECT_FALSE(t.active());
    EXPECT_EQ(t.tx_seq, 0u);
    EXPECT_EQ(t.rx_seq, -1);
    EXPECT_TRUE(t.hdlc_frame.empty());
    EXPECT_EQ(t.redundancy, 3);
}

}  // namespace
