// Digits through the whole media path of two legs: RTP datagrams into one
// leg's receive path, DialogDTMF from it, and what the other leg's sender
// puts on the wire (RFC 4733 packets, converted in-band digits).
#include <gtest/gtest.h>
#include <poll.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/mutex.h"
#include "core/udp.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/dtmf.h"
#include "media/rtp_frames.h"
#include "sipserver/pending_packet.h"
#include "posted_digits.h"

namespace {

// Two legs are joined so that what a receives b sends on, and peer is a real loopback socket that
// catches b's packets. Each step() hands one RTP datagram straight to a, with a made-up arrival
// time, and then lets b send one packet. The digits a reports are read with digits_posted(), b's
// packets with sent() or a decoder. The tests differ in whether a and b know payload type 101 and
// in whether b converts in-band digits. Legs and detector gain are process-wide, so SetUp starts
// them afresh.
class DigitsPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_codecs();
        set_setting_raw(s_dtmf_gain, str("512"));
        set_setting_raw(s_inband_decoding, str("true"));
        // Zero drops the kept gain, so the next detector reads the 512 set above.
        dtmf_detector::set_kept_gain(0);
        empty();
        // Port 0 lets the system pick a free port, which b's destination then takes from
        // get_local_port().
        ASSERT_TRUE(peer.open(0, str(), true));
        int ia = allocate_call_port(str("path-a"), str("a"));
        int ib = allocate_call_port(str("path-b"), str("b"));
        ASSERT_GE(ia, 0);
        ASSERT_GE(ib, 0);
        a = &call_ports[ia];
        b = &call_ports[ib];
        a->init(str("path-a"));
        b->init(str("path-b"));
        a->rx_codecs.add(0, codec_ulaw);
        a->analyse_dtmf = 1;
        // The link is made on both sides: a lists b as a destination and b claims a media slot for
        // a.
        a->rtp_destinations.insert(ib);
        b->claim_media_slot(ia, 0);
        b->rx_codecs.add(0, codec_ulaw);
        b->rx_codecs.add(101, codec_dtmf);
        b->send_codec = codec_ulaw;
        b->local_key = str();
        b->use_ipv4 = 1;
        b->use_ipv6 = 0;
        ip_address to;
        to.address = parse_ip_address(str("127.0.0.1"));
        to.port = peer.get_local_port();
        b->rtp_destination = to;
        ASSERT_TRUE(b->rtp_socket4.set_destination(to));
        from.address = parse_ip_address(str("127.0.0.1"));
        from.port = 40000;
    }
    void TearDown() override {
        peer.close();
        empty();
    }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        digits_posted();
    }
    // One datagram into a's receive path, then one packet interval of b.
    void step(int payload_number, uint32_t ts, const str& payload) {
        str packet = build_rtp_header(false, payload_number, seq++, ts, str("SSRC"));
        packet += payload;
        // 20 ms matches the 160 samples of a packet at 8000 Hz. The RTP timestamp comes from the
        // caller instead, since event packets repeat it.
        now_ms += 20;
        a->receive_rtp(packet, from, rtimestamp::from_ms(now_ms), 0);
        b->send_next_packet();
    }
    str tone_packet(double f1, double f2) {
        str pcm('\0', 320);
        char* w = pcm.writable_data();
        // pos runs on between calls, so consecutive packets join without a phase jump. Two sines
        // of 6000 add up to 12000 at most, which fits 16 bits.
        for (int i = 0; i < 160; i++, pos++) {
            int v = (int)(6000 * std::sin(2 * M_PI * f1 * pos / 8000.0) + 6000 * std::sin(2 * M_PI * f2 * pos / 8000.0));
            w[2 * i] = (char)(v & 0xff);
            w[2 * i + 1] = (char)((v >> 8) & 0xff);
        }
        return codec_encode(enc, codec_ulaw, pcm);
    }
    str silence_packet() { return codec_encode(enc, codec_ulaw, str('\0', 320)); }
    // What b sent: "audio" or "event CODE END DURATION".
    std::vector<std::string> sent() {
        std::vector<std::string> out;
        for (;;) {
            pollfd pfd{peer.get_socket(), POLLIN, 0};
            // 50 ms without a packet counts as the end of what b sent.
            if (poll(&pfd, 1, 50) <= 0) break;
            str data;
            ip_address sender;
            peer.receive(data, sender);
            if (data.length() < 12) break;
            // The mask removes the marker bit. After the 12 header bytes come code, flags and a
            // big-endian duration: 4, 0x8a, 0x03, 0x20 reads as "event 4 end 800".
            if ((data.at(1) & 0x7f) == 101)
                out.push_back("event " + std::to_string(data.at(12)) + ((data.at(13) & 0x80) ? " end " : " ") +
                              std::to_string((data.at(14) << 8) | data.at(15)));
            else
                out.push_back("audio");
        }
        return out;
    }
    UDP peer;
    call_port* a = nullptr;
    call_port* b = nullptr;
    ip_address from;
    uint16_t seq = 1000;
    int64_t now_ms = 100000;
    long pos = 0;
    codec_state enc;
};

TEST_F(DigitsPathTest, ReceivedEventsAreReportedOnceAndSentOnAsEvents) {
    a->rx_codecs.add(101, codec_dtmf);
    uint32_t ts = 8000;
    for (int i = 0; i < 2; i++, ts += 160) step(0, ts, silence_packet());
    // All packets of one event keep the timestamp of its start while the duration grows; 640 is
    // written as the bytes 0x02 and 0x80.
    for (int d = 160; d <= 640; d += 160) step(101, ts, str((byte)4, (byte)0x0a, (byte)(d >> 8), (byte)d));
    for (int i = 0; i < 3; i++) step(101, ts, str((byte)4, (byte)0x8a, (byte)(800 >> 8), (byte)800));
    // The audio resumes after the event's 800 samples, at 8320 + 800 = 9120.
    ts += 800;
    for (int i = 0; i < 2; i++, ts += 160) step(0, ts, silence_packet());
    EXPECT_EQ(a->rx_event_payload, 101);
    EXPECT_EQ(digits_posted(), std::vector<std::string>{"4"});
    std::vector<std::string> got = sent();
    // The relayed audio, four event packets, the end three times, audio.
    std::vector<std::string> events;
    for (const std::string& s : got)
        if (s != "audio") events.push_back(s);
    EXPECT_EQ(events, (std::vector<std::string>{"event 4 160", "event 4 320", "event 4 480", "event 4 640",
                                                "event 4 end 800", "event 4 end 800", "event 4 end 800"}))
        << got.size();
}

TEST_F(DigitsPathTest, InbandDigitsAreReportedAndConvertedForATrunkThatWantsEvents) {
    b->dtmf_to_rfc4733 = 1;
    uint32_t ts = 8000;
    for (int i = 0; i < 3; i++, ts += 160) step(0, ts, silence_packet());
    for (int i = 0; i < 8; i++, ts += 160) step(0, ts, tone_packet(852, 1209));
    for (int i = 0; i < 4; i++, ts += 160) step(0, ts, silence_packet());
    EXPECT_EQ(digits_posted(), std::vector<std::string>{"7"});
    std::vector<std::string> got = sent();
    std::vector<std::string> events;
    for (const std::string& s : got)
        if (s != "audio") events.push_back(s);
    ASSERT_GE(events.size(), 4u) << got.size();
    EXPECT_EQ(events.front(), "event 7 160");
    // The last three events are the repeated end, one interval longer than the packet before them.
    // With 7 events, the first four run from 160 to 640 and the end says 160 * 5 = 800.
    EXPECT_EQ(events.back(), "event 7 end " + std::to_string(160 * (int)(events.size() - 2)));
    EXPECT_EQ(events[events.size() - 2], events.back());
    EXPECT_EQ(events[events.size() - 3], events.back());
}

TEST_F(DigitsPathTest, WithoutEventsTowardThePeerTheDigitIsTone) {
    a->rx_codecs.add(101, codec_dtmf);
    // Without 101 b has no event payload type to send with, so the digit must reach the peer as
    // audio.
    b->rx_codecs.clear();
    b->rx_codecs.add(0, codec_ulaw);
    uint32_t ts = 8000;
    for (int d = 160; d <= 800; d += 160) step(101, ts, str((byte)9, (byte)0x0a, (byte)(d >> 8), (byte)d));
    for (int i = 0; i < 3; i++) step(101, ts, str((byte)9, (byte)0x8a, (byte)(960 >> 8), (byte)960));
    ts += 960;
    for (int i = 0; i < 4; i++, ts += 160) step(0, ts, silence_packet());
    EXPECT_EQ(digits_posted(), std::vector<std::string>{"9"});
    // b's packets decode to the digit.
    dtmf_detector::set_kept_gain(2048);   // the generated pairs are quiet at 512
    dtmf_detector d;
    codec_state dec;
    for (;;) {
        pollfd pfd{peer.get_socket(), POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) break;
        str data;
        ip_address sender;
        peer.receive(data, sender);
        if (data.length() <= 12) break;
        EXPECT_EQ(data.at(1) & 0x7f, 0u);
        d.feed(codec_decode(dec, codec_ulaw, data.substr(12), true));
    }
    // The digit is searched for because the string may also hold results for the silence around
    // it.
    std::string heard = d.take_accepted().to_string();
    EXPECT_NE(heard.find('9'), std::string::npos) << heard;
    dtmf_detector::set_kept_gain(0);
}

}  // namespace
