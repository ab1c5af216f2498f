// Telephone events and in-band digits of a leg: learning the event payload,
// one DialogDTMF per event, tones for the leg's consumers, in-band
// detection and its conversion into events, the busy-tone effect, and the
// sending of events as RFC 4733 packets or as tone.
#include <gtest/gtest.h>

#include <poll.h>

#include <cmath>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/mutex.h"
#include "core/udp.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_detectors.h"
#include "media/dtmf.h"
#include "media/leg_incoming.h"
#include "sipserver/pending_packet.h"
#include "posted_digits.h"

namespace {

// Makes 16-bit little-endian audio at 8000 Hz from pairs of frequency and amplitude. The caller's
// pos counts samples across calls, so the sine waves run on without a jump from one packet to the
// next. The sum is not limited: the amplitudes together must stay below 32768, as 6000 + 6000
// does.
str tones(const std::vector<std::pair<double, double>>& parts, int samples, long& pos) {
    str out('\0', samples * 2);
    char* w = out.writable_data();
    for (int i = 0; i < samples; i++, pos++) {
        double v = 0;
        for (auto& p : parts) v += p.second * std::sin(2 * M_PI * p.first * pos / 8000.0);
        long s = std::lround(v);
        w[2 * i] = (char)(s & 0xff);
        w[2 * i + 1] = (char)((s >> 8) & 0xff);
    }
    return out;
}

// Builds an event packet as the relay hands it on, with the time stamp both as a number and as
// four bytes, high byte first. A length below 4 cuts the payload to make a packet that is too
// short.
relay_packet event_packet(int pn, uint32_t ts, int code, int duration, bool end, int length = 4) {
    relay_packet p;
    p.payload_number = pn;
    p.timestamp = ts;
    p.timestamp_bytes = str((byte)(ts >> 24), (byte)(ts >> 16), (byte)(ts >> 8), (byte)ts);
    // The RFC 4733 payload: the code, the end bit 0x80 together with volume 10, and the duration
    // in samples, high byte first. A duration of 480 becomes the bytes 0x01 and 0xe0.
    str payload = str((byte)code, (byte)(end ? 0x8a : 0x0a), (byte)(duration >> 8), (byte)duration);
    p.payload = payload.left(length);
    return p;
}

class TelephoneEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_codecs();
        set_setting_raw(s_dtmf_gain, str("512"));
        set_setting_raw(s_inband_decoding, str("true"));
        // The gain belongs to the class and not to one detector, and a test further down raises it
        // to 2048, so it is set back before each test.
        dtmf_detector::set_kept_gain(0);
        empty();
    }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        // Called for its side effect: it takes the digits posted so far, so none of them turns up
        // in the next test.
        digits_posted();
    }
    // Allocates and initialises a leg under the given call id. The reference points into the
    // global call_ports array and is good until the leg is reset.
    static call_port& leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        EXPECT_GE(slot, 0);
        call_ports[slot].init(str(call_id));
        return call_ports[slot];
    }
};

TEST_F(TelephoneEventsTest, ThePayloadIsLearnedFromAFourBytePacketOfADigit) {
    test_support::marked_log log(true);
    call_port& a = leg("learn");
    EXPECT_EQ(a.rx_event_payload, -1);
    receive_telephone_event(a, event_packet(96, 1000, 5, 160, false, 3));   // 3 bytes
    receive_telephone_event(a, event_packet(96, 1000, 12, 160, false));     // 'A' is no digit to learn by
    EXPECT_EQ(a.rx_event_payload, -1);
    // Code 11 is '#', the highest code that counts as a digit for learning. The two packets before
    // fail on one condition each: the length of 3 and the code 12.
    receive_telephone_event(a, event_packet(96, 1000, 11, 160, false));
    EXPECT_EQ(a.rx_event_payload, 96);
    EXPECT_EQ(log.count("Received RFC4733 DTMF on codec 96"), 1);
    // A valid digit on another payload number. The first number learned stays, so 97 is not taken
    // for events afterwards.
    receive_telephone_event(a, event_packet(97, 2000, 1, 160, false));
    EXPECT_EQ(a.rx_event_payload, 96);   // once per call
    EXPECT_TRUE(is_telephone_event_payload(a, 96));
    EXPECT_FALSE(is_telephone_event_payload(a, 97));
}

TEST_F(TelephoneEventsTest, EachEventIsReportedOnceAtItsFirstPacket) {
    call_port& a = leg("report");
    a.analyse_dtmf = 1;
    struct step {
        uint32_t ts;
        int code;
        bool end;
        int length;
    };
    // An event is known by its time stamp: the four packets at 800 are one '5'. The one at 1600
    // has the end bit set from the start, as when the earlier packets were lost, and still counts.
    // The codes 12, 15, 48 and 200 have no digit to report here, and the 3 at 7200 is a byte
    // short.
    const step steps[] = {
        {800, 5, false, 4},   {800, 5, false, 4},   {800, 5, true, 4},  {800, 5, true, 4},  // '5'
        {1600, 10, true, 4},                                                                // end bit only: '*'
        {2400, 11, false, 4}, {3200, 16, false, 4}, {4000, 12, false, 4},                 // '#', 'R', no 'A'
        {4800, 15, false, 4}, {5600, 31, false, 4}, {6400, 48, false, 4},                 // no 'D', 'S', no '0'
        {7200, 3, false, 3},  {8000, 200, false, 4},                                      // short, unknown
    };
    for (const step& s : steps) receive_telephone_event(a, event_packet(101, s.ts, s.code, 160, s.end, s.length));
    // Reading the digits also takes them away, which is why the check after the next event can
    // expect an empty list.
    EXPECT_EQ(digits_posted(), (std::vector<std::string>{"5", "*", "#", "R", "S"}));
    // Without AnalyseDTMF nothing is posted, but the event is still taken.
    a.analyse_dtmf = 0;
    receive_telephone_event(a, event_packet(101, 9000, 7, 160, false));
    EXPECT_TRUE(digits_posted().empty());
    // The time stamp is recorded whether or not the digit is posted, so switching AnalyseDTMF on
    // during an event does not make it look new.
    EXPECT_EQ(a.last_event_timestamp, 9000u);
}

std::vector<sip_packet>& infos_sent() {
    static std::vector<sip_packet> sent;
    return sent;
}
void capture_info(const sip_packet& p) { infos_sent().push_back(p); }

TEST_F(TelephoneEventsTest, DigitsGoByInfoOnlyToPeersThatAnnouncedEvents) {
    leg_sender old = set_leg_sender(capture_info);
    infos_sent().clear();
    call_port& a = leg("info-a");
    call_port& b = leg("info-b");
    call_port& c = leg("info-c");
    // Both destinations get a route, so the announced telephone-event of leg b is the only
    // difference between them.
    for (call_port* l : {&b, &c}) l->route_sets[str()].routes = {sip_address(str("<sip:peer@192.0.2.1>"))};
    a.rtp_destinations.insert(b.index);
    a.rtp_destinations.insert(c.index);
    b.peer_telephone_event = 1;
    a.relay_digit_by_info(7);
    ASSERT_EQ(infos_sent().size(), 1u);
    EXPECT_EQ(infos_sent()[0].call_id.to_string(), "info-b");
    EXPECT_EQ(infos_sent()[0].first_token.to_string(), "INFO");
    ASSERT_EQ(infos_sent()[0].bodies.size(), 1u);
    EXPECT_EQ(infos_sent()[0].bodies[0].to_string(), "Signal= 7\r\nDuration= 160");
    // A leg that has a telephone-event payload passes nothing by INFO.
    a.rx_codecs.add(101, codec_dtmf);
    a.relay_digit_by_info(8);
    EXPECT_EQ(infos_sent().size(), 1u);
    set_leg_sender(old);
}

TEST_F(TelephoneEventsTest, EventsBecomeTonesAtMost320MsAPacket) {
    call_port& a = leg("tones");
    // Teaches the leg that payload 101 carries events and opens the event at time stamp 800; the
    // audio calls below depend on both.
    receive_telephone_event(a, event_packet(101, 800, 5, 160, false));
    ASSERT_EQ(a.rx_event_payload, 101);
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 160, false)).length(), 320);
    // Only what was not yet played is produced: 480 minus the 160 samples already given is 320
    // samples, or 640 bytes.
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 480, false)).length(), 640);
    // A long jump gives at most 320 ms; the rest follows with the next packets.
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 8000, false)).length(), 5120);
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 8000, true)).length(), 5120);
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 8000, true)).length(), 4800);
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 8000, true)).length(), 0);
    // Other payloads and short events give nothing; a new event starts anew.
    EXPECT_EQ(telephone_event_audio(a, event_packet(0, 800, 5, 800, false)).length(), 0);
    EXPECT_EQ(telephone_event_audio(a, event_packet(101, 800, 5, 800, false, 3)).length(), 0);
    // The new time stamp sets the count of played samples back, so a duration of 160 gives 320
    // bytes again although the event before had reached 8000.
    receive_telephone_event(a, event_packet(101, 9600, 6, 160, false));
    str audio = telephone_event_audio(a, event_packet(101, 9600, 6, 160, false));
    EXPECT_EQ(audio.length(), 320);
    dtmf_generator g;
    // One call to generate makes 160 bytes, 10 ms, so two are needed. Equality with a fresh
    // generator shows that the leg's own one restarted its phase with the new event.
    str expected = g.generate(6);
    expected += g.generate(6);
    EXPECT_EQ(audio, expected);
    // Codes without a tone pair give silence, never an endless stream.
    receive_telephone_event(a, event_packet(101, 10400, 14, 65535, false));
    str quiet = telephone_event_audio(a, event_packet(101, 10400, 14, 65535, false));
    EXPECT_EQ(quiet.length(), 5120);
    EXPECT_EQ(quiet, str('\0', 5120));
    // Decoded audio restarts the generator and the count.
    note_decoded_audio(a);
    EXPECT_EQ(a.rx_event_samples, 0);
}

TEST_F(TelephoneEventsTest, InbandDigitsAreReportedWhileNoEventPayloadIsKnown) {
    call_port& a = leg("inband");
    a.analyse_dtmf = 1;
    ASSERT_TRUE(a.inband_decoding);
    EXPECT_TRUE(detectors_want_audio(a));
    long pos = 0;
    relay_packet p;
    // 770 and 1336 Hz together are the digit '5'. Five packets of 20 ms are enough for it to be
    // accepted, and the silence after them ends it.
    for (int i = 0; i < 5; i++) feed_detectors(a, tones({{770, 6000}, {1336, 6000}}, 160, pos), p);
    for (int i = 0; i < 5; i++) feed_detectors(a, str('\0', 320), p);
    EXPECT_EQ(digits_posted(), std::vector<std::string>{"5"});
    // 1100 Hz is 'F' for in-band decoding too.
    for (int i = 0; i < 10; i++) feed_detectors(a, tones({{1100, 8000}}, 160, pos), p);
    EXPECT_EQ(digits_posted(), std::vector<std::string>{"F"});
    // Once events are learned the detector stops, unless fax detection is on.
    receive_telephone_event(a, event_packet(101, 800, 1, 160, false));
    // AnalyseDTMF is on, so the event that taught the payload also posted its '1'. It is taken
    // away here to keep it apart from what the detector might report.
    digits_posted();
    EXPECT_FALSE(detectors_want_audio(a));
    // Fed although the leg wants no audio, to show that the call itself stays without effect.
    for (int i = 0; i < 10; i++) feed_detectors(a, tones({{697, 6000}, {1209, 6000}}, 160, pos), p);
    EXPECT_TRUE(digits_posted().empty());
    a.fax_detection = 1;
    // From here on only fax detection keeps the detector running, so the '1' played below must not
    // be reported while 1100 Hz must.
    a.inband_decoding = 0;
    EXPECT_TRUE(detectors_want_audio(a));
    for (int i = 0; i < 10; i++) feed_detectors(a, str('\0', 320), p);
    for (int i = 0; i < 10; i++) feed_detectors(a, tones({{697, 6000}, {1209, 6000}}, 160, pos), p);
    for (int i = 0; i < 10; i++) feed_detectors(a, tones({{1100, 8000}}, 160, pos), p);
    // Only the fax tone, and without AnalyseDTMF too.
    a.analyse_dtmf = 0;
    // The silence separates this fax tone from the one before; without a gap the two would be one
    // long tone and could not give two reports.
    for (int i = 0; i < 10; i++) feed_detectors(a, str('\0', 320), p);
    for (int i = 0; i < 10; i++) feed_detectors(a, tones({{1100, 8000}}, 160, pos), p);
    EXPECT_EQ(digits_posted(), (std::vector<std::string>{"F", "F"}));
}

// One 20 ms packet of audio through the detectors, as the receive path does.
relay_packet through(call_port& a, const str& pcm, uint32_t ts) {
    relay_packet p;
    p.codec = codec_ulaw;
    p.payload_number = 0;
    p.timestamp = ts;
    p.payload = str("audio");
    feed_detectors(a, pcm, p);
    return p;
}

TEST_F(TelephoneEventsTest, InbandDigitsBecomeEventsForDestinationsThatAskForThem) {
    call_port& a = leg("conv-a");
    call_port& b = leg("conv-b");
    a.rtp_destinations.insert(b.index);
    b.dtmf_to_rfc4733 = 1;
    long pos = 0;
    uint32_t ts = 16000;
    std::vector<relay_packet> out;
    // Twelve packets of 20 ms: numbers 0 to 2 are silent, 3 to 8 carry the digit '8' and 9 to 11
    // are silent again.
    for (int i = 0; i < 3; i++, ts += 160) out.push_back(through(a, str('\0', 320), ts));
    for (int i = 0; i < 6; i++, ts += 160) out.push_back(through(a, tones({{852, 6000}, {1336, 6000}}, 160, pos), ts));
    for (int i = 0; i < 3; i++, ts += 160) out.push_back(through(a, str('\0', 320), ts));
    // Audio until the digit is stable (three equal blocks: the second
    // packet of tone), then events growing by 160 at the first one's time
    // stamp, and one end packet.
    std::vector<std::string> kinds;
    for (const relay_packet& p : out) {
        if (p.codec != codec_dtmf) {
            kinds.push_back("audio");
            continue;
        }
        // Packet 5 is the first one converted, at 16000 + 5 * 160 = 16800. The later event packets
        // and the end packet keep this time stamp; only their duration tells how far the digit has
        // run.
        EXPECT_EQ(p.timestamp, 16000u + 5 * 160);
        EXPECT_EQ(p.payload.length(), 4);
        EXPECT_EQ(p.payload.at(0), 8u);
        int duration = (int)((p.payload.at(2) << 8) | p.payload.at(3));
        kinds.push_back(std::string(p.payload.at(1) == 0x8a ? "end " : "event ") + std::to_string(duration));
    }
    // The end packet takes the place of the first silent one and repeats the duration 640 instead
    // of adding to it. The digit is still heard as audio in packets 3 and 4, before it is
    // recognised.
    EXPECT_EQ(kinds, (std::vector<std::string>{"audio", "audio", "audio", "audio", "audio", "event 160",
                                               "event 320", "event 480", "event 640", "end 640", "audio",
                                               "audio"}));
    // -1 stands for no event in progress, so the next digit starts a new one.
    EXPECT_EQ(a.conv_event, -1);
}

TEST_F(TelephoneEventsTest, ADigitTurningIntoAnotherEndsTheRunningEvent) {
    call_port& a = leg("change-a");
    call_port& b = leg("change-b");
    a.rtp_destinations.insert(b.index);
    b.dtmf_to_rfc4733 = 1;
    long pos = 0;
    uint32_t ts = 0;
    // 60 ms packets: the digit can change between two packets with no other
    // stable result between them.
    for (int i = 0; i < 3; i++, ts += 480) through(a, tones({{697, 6000}, {1209, 6000}}, 480, pos), ts);
    ASSERT_EQ(a.conv_event, 1);
    // One packet can carry only one event, so this one goes to the end of '1'. The state has
    // already moved on to '2' with this packet's time stamp and its 480 samples, and '2' first
    // goes out with the packet after it.
    relay_packet change = through(a, tones({{697, 6000}, {1336, 6000}}, 480, pos), ts);
    EXPECT_EQ(change.codec, codec_dtmf);
    EXPECT_EQ(change.payload.at(0), 1u);
    EXPECT_EQ(change.payload.at(1), 0x8au);   // the end of '1'
    EXPECT_EQ(a.conv_event, 2);
    EXPECT_EQ(a.conv_timestamp, ts);
    EXPECT_EQ(a.conv_duration, 480);
    ts += 480;
    relay_packet next = through(a, tones({{697, 6000}, {1336, 6000}}, 480, pos), ts);
    EXPECT_EQ(next.payload.at(0), 2u);
    EXPECT_EQ(next.payload.at(1), 0x0au);
    // The packet is at 1920 but bears 1440, the start of '2', with a duration of 960 that includes
    // the packet spent on ending '1'.
    EXPECT_EQ(next.timestamp, ts - 480);
    EXPECT_EQ(a.conv_duration, 960);
}

// The conversion state belongs to the source leg, not to a destination, and a packet steps it once
// for each destination that asks for events. With two of them, the one packet in which the digit
// becomes stable counts 160 samples twice.
TEST_F(TelephoneEventsTest, TwoConvertingDestinationsAdvanceTheStateTwice) {
    call_port& a = leg("two-a");
    call_port& b = leg("two-b");
    call_port& c = leg("two-c");
    a.rtp_destinations.insert(b.index);
    a.rtp_destinations.insert(c.index);
    b.dtmf_to_rfc4733 = c.dtmf_to_rfc4733 = 1;
    long pos = 0;
    for (int i = 0; i < 3; i++) through(a, tones({{941, 6000}, {1477, 6000}}, 160, pos), 100);
    EXPECT_EQ(a.conv_event, 11);
    EXPECT_EQ(a.conv_duration, 2 * 160);   // the first step starts, the second adds
}

TEST_F(TelephoneEventsTest, ABusyToneStartsTheMediaTimerWithEveryPacket) {
    call_port& a = leg("busy");
    a.tone_detection = 1;
    a.inband_decoding = 0;
    EXPECT_TRUE(detectors_want_audio(a));
    // Stopped beforehand, so a running timer later on can only come from the detected tone.
    a.media_timer.cancel();
    long pos = 0;
    relay_packet p;
    // At most 400 packets of 20 ms, 8 seconds of 425 Hz; the loop ends early as soon as the
    // detector has made up its mind.
    for (int i = 0; i < 400 && !a.tone_detector.hangup_tone; i++) feed_detectors(a, tones({{425, 3000}}, 160, pos), p);
    ASSERT_TRUE(a.tone_detector.hangup_tone);
    EXPECT_EQ(a.media_timeout, 0u);
    EXPECT_TRUE(a.media_timer.is_running());
    EXPECT_LE(a.media_timer.remaining_ms(), 10);
    a.media_timer.cancel();
    // A silent packet is enough to start the timer again: what counts is that the hangup tone was
    // found, not what the current packet contains.
    feed_detectors(a, str('\0', 320), p);
    EXPECT_TRUE(a.media_timer.is_running());
    a.media_timer.cancel();
    // A leg without the flag never starts it.
    call_port& b = leg("no-busy");
    b.inband_decoding = 0;
    EXPECT_FALSE(detectors_want_audio(b));
    b.media_timer.cancel();
    // The full 400 packets, the most that the leg with tone detection was allowed, so a missing
    // timer is not a matter of too little audio.
    for (int i = 0; i < 400; i++) feed_detectors(b, tones({{425, 3000}}, 160, pos), p);
    EXPECT_FALSE(b.media_timer.is_running());
}

// --- sending -------------------------------------------------------------------

class EventSendingTest : public TelephoneEventsTest {
protected:
    void SetUp() override {
        // Has to come first, because it empties the port table in which the two legs are allocated
        // below.
        TelephoneEventsTest::SetUp();
        ASSERT_TRUE(peer.open(0, str(), true));
        src = &leg("send-src");
        tx = &leg("send-tx");
        tx->use_ipv6 = 0;
        tx->use_ipv4 = 1;
        tx->local_key = str();   // plain RTP
        ip_address to;
        to.address = parse_ip_address(str("127.0.0.1"));
        // The peer was opened on port 0, so its real port has to be asked for.
        to.port = peer.get_local_port();
        tx->rtp_destination = to;
        ASSERT_TRUE(tx->rtp_socket4.set_destination(to));
        tx->packet_size = 20;
        // Ties the slot to the source leg; put_event and the checks all use slot 0.
        tx->media_slots[0].source = src->index;
        tx->media_slots[0].kind = 0;
    }
    void TearDown() override {
        peer.close();
        TelephoneEventsTest::TearDown();
    }
    // The source's event entry at the head of the slot, as the relay puts it.
    void put_event(uint32_t ts, int code) {
        media_slot& s = tx->media_slots[0];
        s.head = 0;
        s.tail = 1;
        // Four time stamp bytes followed by the code; the filler byte after the code is cut off
        // again by the next line, which leaves five bytes.
        s.frames[0] = str((byte)(ts >> 24), (byte)(ts >> 16), (byte)(ts >> 8), (byte)ts) + str((byte)code, (byte)0);
        s.frames[0] = s.frames[0].left(5);
        s.codecs[0] = codec_dtmf;
        s.timestamps[0] = ts;
        s.event_idle = 0;
    }
    // Reads until no packet has arrived for 50 ms, so a call with nothing pending costs that long.
    std::vector<str> received() {
        std::vector<str> out;
        for (;;) {
            pollfd pfd{peer.get_socket(), POLLIN, 0};
            if (poll(&pfd, 1, 50) <= 0) break;
            str data;
            ip_address from;
            peer.receive(data, from);
            if (data.empty()) break;
            out.push_back(data);
        }
        return out;
    }
    // The RTP header holds the sequence number in bytes 2 and 3 and the time stamp in bytes 4 to
    // 7, high byte first.
    static int seq_of(const str& p) { return (int)((p.at(2) << 8) | p.at(3)); }
    static uint32_t ts_of(const str& p) {
        return (p.at(4) << 24) | (p.at(5) << 16) | (p.at(6) << 8) | p.at(7);
    }
    UDP peer;
    call_port* src = nullptr;
    call_port* tx = nullptr;
};

TEST_F(EventSendingTest, EventPacketsGrowAndEndWithThreeCopiesOfOneSequenceNumber) {
    tx->rx_codecs.add(0, codec_ulaw);
    tx->rx_codecs.add(101, codec_dtmf);
    tx->send_codec = codec_ulaw;
    // Both counters are read before the first packet, because the packets are checked relative to
    // them.
    uint32_t ts0 = tx->tx_timestamp;
    int seq0 = (int)(tx->tx_seq & 0xffff);
    put_event(4000, 9);
    for (int i = 0; i < 3; i++) tx->send_event();
    put_event(4000, 9);   // the source's next packets keep the entry
    tx->send_event();
    // Equal head and tail make the slot empty, and that is the sign for the sender to close the
    // event.
    tx->media_slots[0].head = tx->media_slots[0].tail = 0;   // the source's end packet
    tx->send_event();
    std::vector<str> got = received();
    // Four packets while the entry is there and three copies of the end packet.
    ASSERT_EQ(got.size(), 7u);
    std::vector<std::string> seen;
    for (size_t i = 0; i < got.size(); i++) {
        const str& p = got[i];
        ASSERT_EQ(p.length(), 16);
        EXPECT_EQ(ts_of(p), ts0);   // one time stamp for the event
        EXPECT_EQ(p.at(12), 9u);
        seen.push_back(std::to_string(p.at(1)) + " " + std::to_string(seq_of(p) - seq0) + " " +
                       std::to_string(p.at(13)) + " " + std::to_string((p.at(14) << 8) | p.at(15)));
    }
    // Each entry is the second header byte, the sequence step, the flags and the duration. 229 is
    // the marker bit 128 plus payload 101, and 138 is the end bit 128 plus volume 10. The copies
    // share number 4, so a receiver that gets all of them sees one packet.
    EXPECT_EQ(seen, (std::vector<std::string>{"229 0 10 160", "101 1 10 320", "101 2 10 480", "101 3 10 640",
                                              "101 4 138 800", "101 4 138 800", "101 4 138 800"}));
    EXPECT_EQ(tx->tx_packets, 7u);
    // Only the four payload bytes of a packet count as octets; the 12 header bytes do not.
    EXPECT_EQ(tx->tx_octets, 7u * 4);
    // The time stamp stands still on the wire during the event and then jumps by its whole length,
    // five intervals of 160; the extra copies add nothing.
    EXPECT_EQ(tx->tx_timestamp, ts0 + 5 * 160);
    EXPECT_TRUE(tx->tx_event_key.empty());
    EXPECT_EQ(tx->media_slots[0].event_idle, 1);
    EXPECT_EQ(tx->talkspurt, 0);   // the next audio packet carries the marker
    // A second event gets the marker again only after audio.
    put_event(8000, 1);
    tx->send_event();
    got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].at(1), 101u);
    EXPECT_EQ(ts_of(got[0]), ts0 + 5 * 160);
}

TEST_F(EventSendingTest, WithoutTelephoneEventsTheDigitGoesAsToneWithOneExtraPacket) {
    // Only the audio codec is listed, without a telephone-event payload, and this is what makes
    // send_event fall back to tone.
    tx->rx_codecs.add(0, codec_ulaw);
    tx->send_codec = codec_ulaw;
    put_event(4000, 4);
    for (int i = 0; i < 5; i++) tx->send_event();
    tx->media_slots[0].head = tx->media_slots[0].tail = 0;
    tx->send_event();
    std::vector<str> got = received();
    // Five packets for the calls with an entry in the slot, and one more for the call that finds
    // it empty.
    ASSERT_EQ(got.size(), 6u);
    dtmf_detector::set_kept_gain(2048);   // the generated pairs are quiet at 512
    dtmf_detector d;
    codec_state st;
    for (size_t i = 0; i < got.size(); i++) {
        // 12 header bytes and 160 bytes of u-law, one byte for each sample of 20 ms.
        EXPECT_EQ(got[i].length(), 12 + 160);
        EXPECT_EQ(got[i].at(1), i == 0 ? 0x80u : 0u);   // marker on the first only
        d.feed(codec_decode(st, codec_ulaw, got[i].substr(12), true));
    }
    // Silence after the tone lets the detector close the digit before it is asked for the result.
    d.feed(str('\0', 640));
    EXPECT_EQ(d.take_accepted().to_string().substr(0, 1), "4");
    EXPECT_EQ(tx->media_slots[0].event_idle, 1);
    dtmf_detector::set_kept_gain(0);
}

TEST_F(EventSendingTest, AnEventWithoutEndPacketsDoesNotRunForever) {
    tx->rx_codecs.add(101, codec_dtmf);
    put_event(4000, 2);
    int sent = 0;
    std::vector<str> got;
    // No end ever comes from the source, so the sender itself has to stop. The bound of 1000 only
    // keeps the test from hanging if it does not.
    for (int i = 0; i < 1000 && !tx->media_slots[0].event_idle; i++, sent++) {
        tx->send_event();
        if (i % 50 == 49) got = received();   // keeps the socket buffer from overflowing
    }
    EXPECT_EQ(tx->media_slots[0].event_idle, 1);
    // The duration field has 16 bits: at 160 samples a packet, 409 packets reach 65440 and one
    // more would no longer fit.
    EXPECT_LT(sent, 420);   // about 8 s of 20 ms packets at most
    got = received();
    ASSERT_GE(got.size(), 3u);
    int last = (got.back().at(14) << 8) | got.back().at(15);
    EXPECT_LE(last, 0xffff);
    EXPECT_EQ(got.back().at(13), 0x8au);
    // Audio queued behind the event entry ends it too.
    put_event(9000, 3);
    tx->send_event();
    media_slot& s = tx->media_slots[0];
    // An audio entry behind the event means that the source has gone on to something else, even
    // though its end packet was never seen.
    s.frames[1] = str('\x7f', 80);
    s.codecs[1] = codec_ulaw;
    s.timestamps[1] = 9080;
    s.tail = 2;
    tx->send_event();
    EXPECT_EQ(s.event_idle, 1);
    got = received();
    // One packet of the running event and the three copies of its end.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.back().at(13), 0x8au);
}

TEST_F(EventSendingTest, TheEventPacketIsEncryptedWhenTheLegIsKeyed) {
    tx->rx_codecs.add(101, codec_dtmf);
    // send_event is bypassed here, so the time stamp and the marker flag that build_event_packet
    // uses are set by hand.
    tx->tx_event_timestamp = 0x01020304;
    tx->event_marker_done = 0;
    str plain = tx->build_event_packet(5, 160, false);
    ASSERT_EQ(plain.length(), 16);
    EXPECT_EQ(plain.at(0), 0x80u);
    EXPECT_EQ(plain.at(1), 0x80u | 101);
    EXPECT_EQ(plain.substr(4, 4), str((byte)1, (byte)2, (byte)3, (byte)4));
    EXPECT_EQ(plain.substr(8, 4), tx->local_ssrc);
    EXPECT_EQ(plain.substr(12), str((byte)5, (byte)0x0a, (byte)0, (byte)160));
    EXPECT_EQ(tx->event_marker_done, 1);
    // 30 bytes, split in the next line into a 16-byte master key and a 14-byte salt for SRTP.
    tx->local_key = str('k', 30);
    tx->srtp_out.init(tx->local_key.left(16), tx->local_key.substr(16, 14), tx->local_ssrc);
    str secret = tx->build_event_packet(5, 160, false);
    EXPECT_EQ(secret.at(1), 101u);   // no marker the second time
    // Sequence number, time stamp and SSRC are the same in both packets: building one does not
    // advance the counters, and SRTP leaves the RTP header readable while it encrypts the payload.
    EXPECT_EQ(secret.substr(2, 10), plain.substr(2, 10));
    EXPECT_NE(secret.substr(12), plain.substr(12));
}

}  // namespace
