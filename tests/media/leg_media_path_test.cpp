// The media path of the legs: the receive path (kinds of datagrams, header
// lengths, the SSRC lock, sequence roll-over, SRTP roll-over guesses and
// wrong tags, repetitions), the relay (re-stamping, the fall-backs to
// transcoding, the frame table), the mixer (forwarding, silence, slot order
// and limit, play lists) and the sender (packet times, time stamps, marker
// bits, silence suppression, hold, the pass-through keep-alive, the
// destination choice).
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "core/ip.h"
#include "core/udp.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "config/settings.h"
#include "media/media_counts.h"
#include "media/leg_media.h"
#include "media/multicast_ports.h"
#include "media/rtp_frames.h"
#include "security/srtp.h"
#include "sipserver/pending_packet.h"

using link_test::log_capture;

namespace {

// Four raw bytes in wire order, compared directly with remote_ssrc and with the header field.
// Neither holds a zero byte, so the literals need no length; test data with zeros inside passes
// its length explicitly, since a C string would end at the first zero.
const str ssrc_a("\x11\x22\x33\x44");
const str ssrc_b("\x55\x66\x77\x88");

ip_address loop(int port) { return ip_address(parse_ip_address(str("127.0.0.1")), port); }

// An RTP datagram: version 2, the payload number, sequence, time stamp and
// SSRC, then the payload.
str rtp(int payload_number, uint16_t seq, uint32_t ts, const str& ssrc, const str& payload, bool marker = false) {
    str p = build_rtp_header(marker, payload_number, seq, ts, ssrc);
    p += payload;
    return p;
}

// The str constructor takes the fill character first and the count second, the reverse of this
// helper.
str bytes(int n, char fill) { return str(fill, n); }

// A local receiver for what the legs send.
struct peer_socket {
    UDP socket;
    // Port 0 lets the system pick a free port, so tests can't collide on a fixed number; port()
    // tells what was picked.
    peer_socket() { socket.open(0, str(), false); }
    int port() { return socket.get_local_port(); }
    // The next datagram within 300 ms; empty when none came.
    str next() {
        // The wait is bounded, so a packet that was never sent shows up as a failed length check
        // instead of a hanging test. The empty result also ends loops that read until nothing more
        // comes.
        pollfd p{socket.get_socket(), POLLIN, 0};
        if (poll(&p, 1, 300) <= 0) return str();
        str data;
        ip_address from;
        socket.receive(data, from);
        return data;
    }
    // Whether any datagram is waiting (without reading it).
    bool quiet() {
        // True means nothing arrived within 50 ms. A failed poll returns a negative value and
        // counts as quiet as well.
        pollfd p{socket.get_socket(), POLLIN, 0};
        return poll(&p, 1, 50) <= 0;
    }
};

// The legs, the call map, the timer and the control queues are globals shared by every test in the
// process. The fixture empties them before and after each test, so a test neither inherits
// leftovers nor leaves any behind.
class LegMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Codecs are registered before any leg is made, because leg() fills its codec lists with
        // them and the mixer tests encode with them.
        register_codecs();
        empty();
    }
    void TearDown() override { empty(); }
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        // A batch timer left running would belong to legs that are already reset, so it is
        // cancelled and its due time zeroed together with them.
        rtp_batch_timer.cancel();
        rtp_batch_due = rtimestamp();
        link_test::clear_queues();
    }
    // A leg that negotiated PCMU (0), G.722 (9), G.729 (18), GSM (3), G.726
    // (2) and telephone events (101), sending PCMU.
    static call_port& leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("tag"));
        EXPECT_GE(slot, 0);
        call_port& p = call_ports[slot];
        p.init(str(call_id));
        // The list left by init() is replaced completely, so payload numbers in the tests map to
        // exactly the codecs added here. Number 96, for example, stays unknown.
        p.rx_codecs.clear();
        p.rx_codecs.add(0, codec_ulaw);
        p.rx_codecs.add(9, codec_g722);
        p.rx_codecs.add(18, codec_g729);
        p.rx_codecs.add(3, codec_gsm);
        p.rx_codecs.add(2, codec_g726);
        p.rx_codecs.add(101, codec_dtmf);
        p.send_codec = codec_ulaw;
        p.packet_size = 20;
        // With symmetric RTP off, the destination comes from sdp_media_address, which point_at()
        // sets. Empty keys keep the media plain; the SRTP test sets remote_key itself.
        p.symmetric_rtp = 0;
        p.local_key = str();
        p.remote_key = str();
        return p;
    }
    // b receives what a relays: a in b's destinations, b holds a slot for a.
    static void link(call_port& a, call_port& b) {
        a.rtp_destinations.insert(b.index);
        b.claim_media_slot(a.index, media_slot_rtp);
    }
    // Returns a reference into d's own slots, so tests see later changes without asking again.
    // When no slot matches it returns a static dummy, which keeps the reference valid after the
    // return.
    static media_slot& slot_of(call_port& d, int source) {
        for (media_slot& s : d.media_slots)
            if (s.source == source) return s;
        static media_slot none;
        return none;
    }
    // A slot is a ring of 16 places where head equal to tail means empty. Adding 16 keeps the
    // difference positive after a wrap: head 14 and tail 2 give (2 - 14 + 16) % 16 = 4.
    static int entries(const media_slot& s) { return (s.tail - s.head + 16) % 16; }
    static void point_at(call_port& p, peer_socket& peer) {
        p.sdp_media_address = loop(peer.port());
        EXPECT_TRUE(p.update_rtp_destination());
    }
};

// The large base keeps every test time away from zero, also for ms(0), because a zero time stands
// for "no media yet" in the checks on last_media_time.
rtimestamp ms(int n) { return rtimestamp::from_ms(1000000 + n); }

}  // namespace

// ---------------------------------------------------------------- receive

TEST_F(LegMediaTest, ShortStunAndForeignDatagrams) {
    // The top two bits of the first byte hold the RTP version, so 0x80 is version 2, 0x40 is 1 and
    // 0xC0 is 3. The first row has the right version and fails on its length alone.
    call_port& a = leg("rx-kinds");
    struct row {
        str datagram;
        bool refreshes;
    } rows[] = {
        {bytes(11, '\x80'), false},                     // shorter than a header
        {str("\x00\x01\x00\x00", 4) + bytes(16, 0), true},  // STUN binding request
        {str("\x01\x01\x00\x00", 4) + bytes(16, 0), true},  // STUN response
        {str("\x40\x00\x00\x01", 4) + bytes(12, 0), true},  // version 1
        {str("\xC0\x00\x00\x01", 4) + bytes(12, 0), true},  // version 3
    };
    int t = 0;
    for (const row& r : rows) {
        // Zeroed for each row, so a value other than zero can only come from this datagram.
        // Foreign datagrams refresh the time but are not counted and must not take the SSRC lock.
        a.last_media_time = rtimestamp();
        a.receive_rtp(r.datagram, loop(4000), ms(t += 10), 0);
        EXPECT_EQ(a.rx_packets, 0u);
        EXPECT_EQ(a.last_media_time.value != 0, r.refreshes);
        EXPECT_TRUE(a.remote_ssrc.empty());
    }
    // Exactly 12 bytes: RTP with an empty payload.
    a.receive_rtp(rtp(0, 7, 0, ssrc_a, str()), loop(4000), ms(100), 0);
    EXPECT_EQ(a.rx_packets, 1u);
    // The octet count includes the header, so an empty payload still adds 12.
    EXPECT_EQ(a.rx_octets, 12u);
}

TEST_F(LegMediaTest, HeaderLengthWithCsrcsAndExtension) {
    call_port& a = leg("hdr-a");
    call_port& b = leg("hdr-b");
    link(a, b);
    // Two CSRCs and an extension of one word before 80 bytes of PCMU.
    str p = build_rtp_header(false, 0, 10, 800, ssrc_a);
    // Version 2, the extension bit and a CSRC count of 2. The payload then starts at 12 + 2 * 4 +
    // 4 + 4 = 28, and the 108 bytes leave 80 of audio, one 10 ms frame.
    p.set_at(0, 0x80 | 0x10 | 2);
    p += bytes(8, 'c');
    p += str("\xBE\xDE\x00\x01", 4) + bytes(4, 'x');
    p += bytes(80, 'u');
    a.receive_rtp(p, loop(4000), ms(0), 0);
    media_slot& s = slot_of(b, a.index);
    ASSERT_EQ(entries(s), 1);
    EXPECT_EQ(s.frames[s.head], bytes(80, 'u'));
    EXPECT_EQ(s.timestamps[s.head], 800u);

    // CSRCs or an extension that run past the datagram: dropped.
    str long_csrc = build_rtp_header(false, 0, 11, 880, ssrc_a);
    // 15 CSRCs need 12 + 60 = 72 bytes, but the datagram has only 32.
    long_csrc.set_at(0, 0x80 | 15);
    long_csrc += bytes(20, 'c');
    str long_ext = build_rtp_header(false, 0, 12, 960, ssrc_a);
    long_ext.set_at(0, 0x90);
    // The length field claims 65535 words of four bytes while 8 bytes follow.
    long_ext += str("\xBE\xDE\xFF\xFF") + bytes(8, 'x');
    str cut_ext = build_rtp_header(false, 0, 13, 1040, ssrc_a);
    cut_ext.set_at(0, 0x90);
    // The datagram ends inside the extension header, before its length field, so even reading that
    // length must be guarded.
    cut_ext += str("\xBE\xDE");
    for (const str& bad : {long_csrc, long_ext, cut_ext}) a.receive_rtp(bad, loop(4000), ms(10), 0);
    // Still the one good packet: a bad header is rejected before the packet is counted or queued.
    EXPECT_EQ(a.rx_packets, 1u);
    EXPECT_EQ(entries(s), 1);
}

TEST_F(LegMediaTest, SsrcLockWindow) {
    call_port& a = leg("ssrc");
    a.receive_rtp(rtp(0, 1, 0, ssrc_a, bytes(160, 0)), loop(4000), ms(0), 0);
    EXPECT_EQ(a.remote_ssrc, ssrc_a);
    // Captured only after the first packet, so the log holds what the change of source writes and
    // not the first lock.
    log_capture log;
    // 50 ms after the last packet of the locked source, another SSRC is ignored and not counted.
    // At 150 ms the lock has lapsed and the new source takes over. The test does not pin the exact
    // limit between the two.
    a.receive_rtp(rtp(0, 500, 0, ssrc_b, bytes(160, 0)), loop(4000), ms(50), 0);
    EXPECT_EQ(a.remote_ssrc, ssrc_a);
    EXPECT_EQ(a.rx_packets, 1u);
    a.receive_rtp(rtp(0, 501, 0, ssrc_b, bytes(160, 0)), loop(4000), ms(150), 0);
    EXPECT_EQ(a.remote_ssrc, ssrc_b);
    EXPECT_EQ(a.rx_packets, 2u);
    int tuned = 0;
    for (auto& r : log.records())
        if (r.first == "Tuning to new SSRC") tuned++;
    EXPECT_EQ(tuned, 1);
}

TEST_F(LegMediaTest, PlainSequenceRollOver) {
    call_port& a = leg("seq");
    a.receive_rtp(rtp(0, 65535, 0, ssrc_a, bytes(160, 0)), loop(4000), ms(0), 0);
    EXPECT_EQ(a.rx_ext_seq, 65535u);
    // Going from 65535 to 0 is a drop of more than half the range, so it counts as a roll-over and
    // adds 65536.
    a.receive_rtp(rtp(0, 0, 160, ssrc_a, bytes(160, 0)), loop(4000), ms(20), 0);
    EXPECT_EQ(a.rx_ext_seq, 65536u);
    // A late packet from before the wrap is not recognised as such: 65534 is higher than 0, so it
    // is read as a jump forward in the current cycle and gives 131070.
    a.receive_rtp(rtp(0, 65534, 320, ssrc_a, bytes(160, 0)), loop(4000), ms(40), 0);
    EXPECT_EQ(a.rx_ext_seq, 65536u + 65534u);
    // 100 lies 32668 below 32768, just under half of 65536, so no roll-over is added.
    EXPECT_EQ(next_rx_ext_seq(32768, 100), 100u);
    // A step back by less than half the range stays; anything larger is taken
    // as it is, even across the boundary.
    EXPECT_EQ(next_rx_ext_seq(65536 + 40000, 10000), 65536u + 10000u);
    EXPECT_EQ(next_rx_ext_seq(65536 + 10, 65530), 131066u);
}

TEST_F(LegMediaTest, RepetitionFeedsNothingFurther) {
    call_port& a = leg("rep-a");
    call_port& b = leg("rep-b");
    link(a, b);
    a.receive_rtp(rtp(0, 40, 800, ssrc_a, bytes(160, 1)), loop(4000), ms(0), 0);
    // The same sequence number again, 5 ms later. It raises the packet count, but it must not
    // reach the slot, or the destination would play the audio twice.
    a.receive_rtp(rtp(0, 40, 800, ssrc_a, bytes(160, 1)), loop(4000), ms(5), 0);
    EXPECT_EQ(a.rx_packets, 2u);
    EXPECT_EQ(entries(slot_of(b, a.index)), 2);   // two 80-byte frames of the first only
}

namespace {

// The sender side of an SRTP stream keyed like the leg's remote key.
struct srtp_sender {
    srtp_context ctx;
    // 30 bytes: 16 of master key, then 14 of salt. The leg gets the same string whole as its
    // remote_key, so both sides derive the same session keys.
    str key = str("0123456789abcdefSALTSALTSALTSA");
    explicit srtp_sender(int tag_length) {
        ctx.tag_length = tag_length;
        ctx.init(key.substr(0, 16), key.substr(16, 14), ssrc_a);
    }
    // A protected packet with that index (roll-over counter high, sequence low).
    str packet(uint32_t index, const str& payload) {
        // The header carries only the low 16 bits of the index. For 65536 it shows sequence 0, and
        // the receiver has to work out the roll-over count of 1 by itself.
        str p = rtp(0, (uint16_t)index, index * 160, ssrc_a, payload);
        // Only the payload is encrypted. The tag is computed last, over the clear header and the
        // encrypted payload, so this order must stay.
        str body(p.data() + 12, p.length() - 12);
        ctx.crypt_rtp(body, index);
        str out = p.left(12);
        out += body;
        out += ctx.rtp_auth_tag(out);
        return out;
    }
};

}  // namespace

TEST_F(LegMediaTest, SrtpRollOverGuessesAndWrongTags) {
    call_port& a = leg("srtp-a");
    call_port& b = leg("srtp-b");
    link(a, b);
    srtp_sender sender(srtp_tag_length_32);
    a.remote_key = sender.key;
    // Both sides must agree on the tag length, because the receiver cuts the tag off the end of
    // the datagram before it decrypts.
    a.srtp_in.tag_length = srtp_tag_length_32;
    const str audio = bytes(80, 'v');
    uint32_t indexes[] = {65534, 65535, 65536, 65537};   // wraps: accepted through delta 1
    int t = 0;
    for (uint32_t i : indexes) a.receive_rtp(sender.packet(i, audio), loop(4000), ms(t += 20), 0);
    EXPECT_EQ(a.rx_packets, 4u);
    EXPECT_EQ(a.rx_ext_seq, 65537u);
    media_slot& s = slot_of(b, a.index);
    ASSERT_EQ(entries(s), 4);
    EXPECT_EQ(s.frames[s.head], audio);   // decrypted

    // Wrong tags: counted, logged at the 10th.
    log_capture log;
    for (int i = 0; i < 10; i++) {
        str bad = sender.packet(65538 + i, audio);
        // Flipping one bit in the last byte spoils the tag alone. The header and the payload stay
        // valid and the sequence continues, so the tag is the only reason for the drop.
        bad.set_at(bad.length() - 1, (char)(bad.at(bad.length() - 1) ^ 1));
        a.receive_rtp(bad, loop(4000), ms(t += 20), 0);
    }
    EXPECT_EQ(a.srtp_mac_drops, 10u);
    // Packets with a wrong tag do not count as received.
    EXPECT_EQ(a.rx_packets, 4u);
    int lines = 0;
    for (auto& r : log.records())
        if (r.first == "Dropped 10 SRTP packets with wrong MAC") lines++;
    EXPECT_EQ(lines, 1);
    // A tag longer than what follows the header: dropped, never read past.
    a.receive_rtp(rtp(0, 9, 0, ssrc_a, str("ab")), loop(4000), ms(t += 20), 0);
    EXPECT_EQ(a.rx_packets, 4u);
}

// ---------------------------------------------------------------- relay

TEST_F(LegMediaTest, RelayFrameTable) {
    call_port& a = leg("frames-a");
    call_port& b = leg("frames-b");
    link(a, b);
    media_slot& s = slot_of(b, a.index);
    // Each queue entry stands for 10 ms, so time stamps step by 80 even for G.722, whose RTP clock
    // runs at 8000 Hz. A 33-byte GSM frame covers 20 ms and takes two entries, the second empty.
    // The 65-byte GSM block covers 40 ms and takes four, with all its data in the first.
    struct row {
        int payload_number;
        int length;
        std::vector<uint32_t> stamps;
        std::vector<int> frame_lengths;
    } rows[] = {
        {0, 160, {1000, 1080}, {80, 80}},
        {9, 170, {1000, 1080}, {80, 80}},         // a rest under a frame is not queued
        {2, 80, {1000, 1080}, {40, 40}},
        {18, 20, {1000, 1080}, {10, 10}},
        {3, 65, {1000, 1080, 1160, 1240}, {65, 0, 0, 0}},
        {3, 66, {1000, 1080, 1160, 1240}, {33, 0, 33, 0}},
        {13, 1, {}, {}},                           // comfort noise queues nothing
        {96, 160, {}, {}},                         // unknown payload
    };
    uint16_t seq = 100;
    int t = 0;
    for (const row& r : rows) {
        // Emptied before each row, so the entry count shows this packet alone.
        b.media_slots[0].head = b.media_slots[0].tail = 0;
        b.media_slots[1].head = b.media_slots[1].tail = 0;
        // The sequence number must go up for each row; with the same number the packet would pass
        // for a repetition and queue nothing.
        a.receive_rtp(rtp(r.payload_number, seq++, 1000, ssrc_a, bytes(r.length, 'f')), loop(4000), ms(t += 20), 0);
        // An assert rather than an expect: with a wrong count, the loop below would check stale
        // entries.
        ASSERT_EQ(entries(s), (int)r.stamps.size()) << r.payload_number << "/" << r.length;
        for (size_t i = 0; i < r.stamps.size(); i++) {
            int at = (s.head + (int)i) % 16;
            EXPECT_EQ(s.timestamps[at], r.stamps[i]);
            EXPECT_EQ(s.frames[at].length(), r.frame_lengths[i]);
        }
    }
}

TEST_F(LegMediaTest, PassThroughRestampingContinuesTheDestinationsNumbering) {
    call_port& a = leg("pt-a");
    call_port& b = leg("pt-b");
    link(a, b);
    b.passthrough = 1;
    peer_socket peer;
    point_at(b, peer);
    // The stream starts at b's own counters, not at the numbers a sent. The first packet fixes the
    // offsets (7 becomes 20000, its time stamp becomes 5000) and later packets keep the same
    // distance.
    b.tx_seq = 20000;
    b.tx_timestamp = 5000;
    const uint32_t seqs[] = {7, 8, 10};
    int t = 0;
    for (uint32_t q : seqs) a.receive_rtp(rtp(0, (uint16_t)q, 90000 + q * 160, ssrc_a, bytes(160, 'p'), q == 7), loop(4000), ms(t += 20), 0);
    // The gap is kept: 9 never arrived, so 10 becomes 20003 and its time stamp is 5000 + 3 * 160 =
    // 5480. The far end can then see the loss.
    uint16_t want_seq[] = {20000, 20001, 20003};
    uint32_t want_ts[] = {5000, 5160, 5480};
    for (int i = 0; i < 3; i++) {
        str got = peer.next();
        ASSERT_EQ(got.length(), 172) << i;
        EXPECT_EQ(read_be16(got, 2), want_seq[i]);
        EXPECT_EQ(read_be32(got, 4), want_ts[i]);
        EXPECT_EQ(got.at(1), i == 0 ? 0x80u : 0u);   // the received marker bit, payload 0
        EXPECT_EQ(got.substr(8, 4), b.local_ssrc);
        EXPECT_EQ(got.substr(12), bytes(160, 'p'));
    }
    EXPECT_EQ(b.tx_packets, 3u);
    // A relayed packet must not be queued as well, or the mixer would send the same audio again.
    EXPECT_EQ(entries(slot_of(b, a.index)), 0);
}

TEST_F(LegMediaTest, PagingSourceReachesEveryPassThroughLeg) {
    call_port& a = leg("page-a");
    call_port& b = leg("page-b");
    call_port& c = leg("page-c");
    link(a, b);
    link(a, c);
    peer_socket pb, pc;
    b.passthrough = c.passthrough = 1;
    point_at(b, pb);
    point_at(c, pc);
    // One received packet has to leave once for each destination; the relay must not stop after
    // the first one.
    a.receive_rtp(rtp(0, 1, 160, ssrc_a, bytes(160, 'q')), loop(4000), ms(0), 0);
    EXPECT_EQ(pb.next().length(), 172);
    EXPECT_EQ(pc.next().length(), 172);
}

TEST_F(LegMediaTest, FallBacksToTranscoding) {
    call_port& a = leg("fb-a");
    call_port& b = leg("fb-b");
    link(a, b);
    // Packet sizes differ: the packet is queued instead.
    b.passthrough = 1;
    // The source sends 160 bytes, which is 20 ms. Re-stamping can't turn that into 30 ms packets,
    // so the audio has to go through the slot and be cut anew.
    b.packet_size = 30;
    {
        log_capture log;
        a.receive_rtp(rtp(0, 1, 160, ssrc_a, bytes(160, 'q')), loop(4000), ms(0), 0);
        EXPECT_EQ(b.passthrough, 0u);
        // Relaying needs no sender of its own. Once the leg falls back, its batch sending must be
        // on, or the queued frames would never leave.
        EXPECT_TRUE(b.sending_active);
        EXPECT_EQ(entries(slot_of(b, a.index)), 2);
        bool seen = false;
        for (auto& r : log.records())
            if (r.first == "Different packet size (30 and 20), callid fb-a, falling back to transcoding") seen = true;
        EXPECT_TRUE(seen);
    }
    // A codec the destination cannot take while it sends another one.
    call_port& c = leg("fb-c");
    link(a, c);
    c.passthrough = 1;
    // c takes and sends only PCMA, while its packet time still matches. That leaves the codec as
    // the only reason for this fall-back.
    c.rx_codecs.clear();
    c.rx_codecs.add(8, codec_alaw);
    c.send_codec = codec_alaw;
    {
        log_capture log;
        a.receive_rtp(rtp(0, 2, 320, ssrc_a, bytes(160, 'q')), loop(4000), ms(20), 0);
        EXPECT_EQ(c.passthrough, 0u);
        // The frames are queued in the codec they came in; they are converted when the mixer takes
        // them out.
        EXPECT_EQ(entries(slot_of(c, a.index)), 2);
        bool seen = false;
        for (auto& r : log.records())
            if (r.first == "Different Codecs (local pcmu/8000, remote pcma/8000), callid fb-a, falling back to transcoding")
                seen = true;
        EXPECT_TRUE(seen);
    }
}

TEST_F(LegMediaTest, TelephoneEventsInTheSlot) {
    call_port& a = leg("ev-a");
    call_port& b = leg("ev-b");
    link(a, b);
    media_slot& s = slot_of(b, a.index);
    // Event 5 with the end bit clear, volume 10 and duration 160. The slot keeps five bytes of it:
    // the time stamp 4000 as 0x00000FA0 in network order, then the code.
    a.receive_rtp(rtp(101, 1, 4000, ssrc_a, str("\x05\x0A\x00\xA0", 4)), loop(4000), ms(0), 0);
    ASSERT_EQ(entries(s), 1);
    EXPECT_EQ(s.codecs[s.head], codec_dtmf);
    EXPECT_EQ(s.frames[s.head], str("\x00\x00\x0F\xA0\x05", 5));
    // 0x8A is the same volume with the end bit set. The end of the event removes the queued entry
    // instead of adding one.
    a.receive_rtp(rtp(101, 2, 4000, ssrc_a, str("\x05\x8A\x01\x40")), loop(4000), ms(20), 0);
    EXPECT_EQ(entries(s), 0);
    // Codes above 15 are not queued.
    a.receive_rtp(rtp(101, 3, 5000, ssrc_a, str("\x20\x0A\x00\xA0", 4)), loop(4000), ms(40), 0);
    EXPECT_EQ(entries(s), 0);
}

// ---------------------------------------------------------------- mixer

TEST_F(LegMediaTest, SlotInsertOrderAndLimit) {
    call_port& a = leg("slot-a");
    call_port& b = leg("slot-b");
    b.claim_media_slot(a.index, media_slot_rtp);
    media_slot& s = slot_of(b, a.index);
    media_slot_insert(b, a.index, 0, codec_ulaw, 200, str("B"));
    media_slot_insert(b, a.index, 0, codec_ulaw, 300, str("C"));
    media_slot_insert(b, a.index, 0, codec_ulaw, 100, str("A"));    // older: at the head
    media_slot_insert(b, a.index, 0, codec_ulaw, 200, str("b"));    // equal: before B
    std::string order;
    // Walks the ring from head to tail with a wrap at 16, so the order is that of playing and not
    // that of the array places.
    for (int i = s.head; i != s.tail; i = (i + 1) % 16) order += s.frames[i].to_string();
    EXPECT_EQ(order, "AbBC");
    // Wrapping time stamps sort as signed differences.
    media_slot_clear(b, a.index, 0);
    // 0xFFFFFFB0 lies 80 before the wrap and 0x20 lies 32 after it, so y is 112 later than x. A
    // plain unsigned comparison would put y first.
    media_slot_insert(b, a.index, 0, codec_ulaw, 0xFFFFFFB0u, str("x"));
    media_slot_insert(b, a.index, 0, codec_ulaw, 0x00000020u, str("y"));
    EXPECT_EQ(s.frames[s.head], str("x"));
    media_slot_clear(b, a.index, 0);
    // Sixteen inserts leave 15 entries: one place must stay free, since a full ring would have
    // head equal to tail and look empty.
    for (int i = 0; i < 16; i++) media_slot_insert(b, a.index, 0, codec_ulaw, 80 * i, str("f"));
    EXPECT_EQ(entries(s), 15);
    media_slot_insert(b, 99, 0, codec_ulaw, 0, str("none"));   // no slot for that source
    EXPECT_EQ(entries(s), 15);
}

TEST_F(LegMediaTest, SingleSourceForwardedThenSilence) {
    call_port& a = leg("fw-a");
    call_port& b = leg("fw-b");
    b.claim_media_slot(a.index, media_slot_rtp);
    media_slot_insert(b, a.index, 0, codec_ulaw, 80, bytes(80, 'F'));
    EXPECT_EQ(b.next_media_block(codec_ulaw), bytes(80, 'F'));   // unchanged
    EXPECT_EQ(b.silent_frames, 0);
    codec_state fresh;
    // 160 zero bytes are 80 samples of 16 bits, one 10 ms block. Silence is expected as encoded
    // PCMU, not as zero bytes.
    str silence = codec_encode(fresh, codec_ulaw, str('\0', 160));
    EXPECT_EQ(b.next_media_block(codec_ulaw), silence);
    EXPECT_EQ(b.next_media_block(codec_ulaw), silence);
    EXPECT_EQ(b.silent_frames, 2);
    // Another codec than the leg's is transcoded.
    codec_state enc, dec, reenc;
    str alaw = codec_encode(enc, codec_alaw, str('\x10', 160));
    media_slot_insert(b, a.index, 0, codec_alaw, 160, alaw);
    EXPECT_EQ(b.next_media_block(codec_ulaw), codec_encode(reenc, codec_ulaw, codec_decode(dec, codec_alaw, alaw, false)));
    // A block with audio adds nothing to the silence count, nor does it reset the count.
    EXPECT_EQ(b.silent_frames, 2);
}

TEST_F(LegMediaTest, TwoSourcesAreMixedAndClipped) {
    call_port& a = leg("mix-a");
    call_port& c = leg("mix-c");
    call_port& b = leg("mix-b");
    b.claim_media_slot(a.index, media_slot_rtp);
    b.claim_media_slot(c.index, media_slot_rtp);
    str loud;
    for (int i = 0; i < 80; i++) {
        // Two sources at -30000 sum to -60000, which does not fit in 16 bits. The mixer must clip,
        // because a wrapped sum would turn into a loud positive sample. The limit is -32767,
        // symmetric to the positive end.
        int16_t v = -30000;
        loud.append(&v, 2);
    }
    media_slot_insert(b, a.index, 0, codec_linear, 0, loud);
    media_slot_insert(b, c.index, 0, codec_linear, 0, loud);
    str block = b.next_media_block(codec_linear);
    ASSERT_EQ(block.length(), 160);
    int16_t first;
    std::memcpy(&first, block.data(), 2);
    EXPECT_EQ(first, -32767);
}

TEST_F(LegMediaTest, PlayListPostsDialogEofAtItsEnd) {
    call_port& b = leg("play");
    b.state_code = 180;   // early media: plays from the second block
    b.play_alert = 1;
    b.set_playfile(str("space1 space1"), false);
    int blocks = 0;
    std::vector<std::string> events;
    for (; blocks < 40; blocks++) {
        b.next_media_block(codec_ulaw);
        // The queue is read after every block, so the loop stops at the very block that posted the
        // end. The break comes before the increment: blocks is the index of that call, and 21 is
        // the 22nd.
        std::vector<std::string> e = link_test::take_ctrl_queue();
        events.insert(events.end(), e.begin(), e.end());
        if (!events.empty()) break;
    }
    ASSERT_EQ(link_test::count_messages(events, "DialogEOF"), 1);
    auto values = link_test::message_values(events, "DialogEOF");
    EXPECT_EQ(values["File"], "space1 space1");
    // The message names the leg by its index in the table, not by the call id text.
    EXPECT_EQ(values["Call-ID"], std::to_string(b.index));
    // 1 block waits for media_started, 2 x 10 blocks of audio, then the end.
    EXPECT_EQ(blocks, 21);
    EXPECT_TRUE(b.play_text.empty());
    EXPECT_FALSE(b.player.is_open());
}

TEST_F(LegMediaTest, PlayListWithLoopReportsEveryEnd) {
    call_port& b = leg("loop");
    b.state_code = 180;
    b.play_alert = 1;
    b.play_loop = 1;
    b.set_playfile(str("space1"), false);
    int eofs = 0;
    // One block waits for the start and 30 carry audio. The last call is the one that meets the
    // third end; with one call fewer only two would be reported.
    for (int i = 0; i < 2 + 3 * 10; i++) {
        b.next_media_block(codec_ulaw);
        eofs += link_test::count_messages(link_test::take_ctrl_queue(), "DialogEOF");
    }
    EXPECT_EQ(eofs, 3);
    // With the loop set, the list survives its end. Without it, play_text is cleared.
    EXPECT_EQ(b.play_text, str("space1"));
}

TEST_F(LegMediaTest, AnsweredCallWaitsForMediaBeforePlaying) {
    call_port& b = leg("wait");
    b.state_code = 200;
    b.set_playfile(str("space1"), false);
    for (int i = 0; i < 5; i++) b.next_media_block(codec_ulaw);
    EXPECT_FALSE(b.media_started);
    // Set by hand, since next_media_block() only builds blocks and sends nothing. An answered call
    // holds its file back until enough packets have gone out, so that the start isn't lost.
    b.tx_packets = 51;
    b.next_media_block(codec_ulaw);
    EXPECT_TRUE(b.media_started);
}

// ---------------------------------------------------------------- send

TEST_F(LegMediaTest, PacketsEveryPacketTimeWithMarkerAndTimestamps) {
    call_port& a = leg("send-a");
    call_port& b = leg("send-b");
    b.claim_media_slot(a.index, media_slot_rtp);
    peer_socket peer;
    point_at(b, peer);
    b.tx_seq = 30000;
    b.tx_timestamp = 8000;
    for (int i = 0; i < 8; i++) media_slot_insert(b, a.index, 0, codec_ulaw, 80 * i, bytes(80, (char)('a' + i)));
    b.sending_active = 1;
    // The batch: 10 ms steps; with 20 ms a packet every second step.
    for (int step = 0; step < 8; step++) {
        // The first step brings batch_ms to 10 and nothing is sent; the second brings it to 20,
        // which resets it and sends. Eight steps make four packets.
        b.batch_ms += 10;
        if (b.batch_ms >= b.packet_size) {
            b.batch_ms = 0;
            b.send_next_packet();
        }
    }
    for (int i = 0; i < 4; i++) {
        str got = peer.next();
        ASSERT_EQ(got.length(), 12 + 160) << i;
        // The marker bit is set on the first packet of a talk spurt only; the ones after it
        // continue the same spurt.
        EXPECT_EQ(got.at(1), i == 0 ? 0x80u : 0u);
        EXPECT_EQ(read_be16(got, 2), 30000 + i);
        EXPECT_EQ(read_be32(got, 4), 8000u + 160u * i);
        // Each packet takes two frames in order: a and b, then c and d, up to g and h.
        EXPECT_EQ(got.substr(12, 80), bytes(80, (char)('a' + 2 * i)));
    }
    EXPECT_TRUE(peer.quiet());
    EXPECT_EQ(b.frame_octets, 160);
}

TEST_F(LegMediaTest, ThirtyMillisecondPacketTime) {
    call_port& b = leg("send30");
    peer_socket peer;
    point_at(b, peer);
    b.packet_size = 30;
    // 50 is the count after which one silent packet may pass. Sending it starts the count again,
    // so it is set again before the second packet.
    b.suppressed_packets = 50;   // let silence out at once
    b.tx_timestamp = 0;
    b.send_next_packet();
    b.suppressed_packets = 50;
    b.send_next_packet();
    str one = peer.next(), two = peer.next();
    // PCMU takes 8 bytes per millisecond, so 30 ms are 240 bytes. The time stamp steps by the same
    // number, one per sample.
    ASSERT_EQ(one.length(), 12 + 240);
    EXPECT_EQ(read_be32(two, 4) - read_be32(one, 4), 240u);
}

TEST_F(LegMediaTest, SilenceOfTheSingleSourceSendsOnePacketIn51) {
    call_port& a = leg("sil-a");
    call_port& b = leg("sil-b");
    b.claim_media_slot(a.index, media_slot_rtp);
    peer_socket peer;
    point_at(b, peer);
    b.tx_timestamp = 1000;
    // Nothing is ever queued, so each interval is silent: 50 are held back, the 51st is sent, and
    // the same repeats up to the 102nd.
    for (int i = 0; i < 102; i++) b.send_next_packet();
    std::vector<uint32_t> stamps;
    for (str got = peer.next(); !got.empty(); got = peer.next()) stamps.push_back(read_be32(got, 4));
    ASSERT_EQ(stamps.size(), 2u);
    EXPECT_EQ(b.tx_packets, 2u);
    // The suppressed intervals still count on the sampling clock: the
    // packets are the 51st and the 102nd.
    EXPECT_EQ(stamps[0], 1000u + 50 * 160);
    EXPECT_EQ(stamps[1], 1000u + 101 * 160);
    EXPECT_EQ(b.tx_timestamp, 1000u + 102 * 160);
}

TEST_F(LegMediaTest, HoldSendsComfortNoiseEvery100Intervals) {
    call_port& b = leg("hold");
    peer_socket peer;
    point_at(b, peer);
    b.on_hold = 1;
    // Set so that the check at the end can see the comfort noise packet clear it.
    b.talkspurt = 1;
    b.tx_timestamp = 1000;
    for (int i = 0; i < 99; i++) b.send_next_packet();
    EXPECT_TRUE(peer.quiet());
    // Each interval on hold moves the time stamp by 80, even though nothing is sent.
    EXPECT_EQ(b.tx_timestamp, 1000u + 99 * 80);
    b.send_next_packet();
    str cn = peer.next();
    ASSERT_EQ(cn.length(), 12 + 32);
    EXPECT_EQ(cn.at(1), 0x80u | 13u);   // marker bit, payload 13
    // The stamp already includes the step of the 100th interval: 1000 + 8000 = 9000. Silent audio
    // differs here, as its 51st packet carries only 50 steps.
    EXPECT_EQ(read_be32(cn, 4), 1000u + 100 * 80);
    EXPECT_EQ(cn.substr(12), comfort_noise_payload());
    EXPECT_FALSE(b.talkspurt);   // the next audio packet carries the marker bit too
}

TEST_F(LegMediaTest, PassThroughKeepAliveAtTheRtcpTick) {
    call_port& b = leg("keep");
    peer_socket peer;
    point_at(b, peer);
    // Marks the leg as one that relays packets, which is what the keep-alive depends on here.
    b.relay_offsets_set = 1;
    // The tick compares with the real clock, so the two ages, 5400 and 5600 ms, stay well apart
    // from the limit between them to allow for a slow run.
    b.last_send_time = rtimestamp::now() - rtimestamp::from_ms(5400);
    call_port::send_rtcp_update(b.index);
    EXPECT_TRUE(peer.quiet());
    b.last_send_time = rtimestamp::now() - rtimestamp::from_ms(5600);
    call_port::send_rtcp_update(b.index);
    str cn = peer.next();
    EXPECT_EQ(cn.length(), 12 + 32);
    // The keep-alive must leave the relay offsets in place, so that the next relayed packet
    // continues the same numbering.
    EXPECT_TRUE(b.relay_offsets_set);
    // The tick starts its own timer again; otherwise the keep-alive would happen only once.
    EXPECT_TRUE(b.rtcp_timer.is_running());
    call_port::send_rtcp_update(-1);   // no leg: nothing
    call_port::send_rtcp_update(512);
}

TEST_F(LegMediaTest, DestinationChoiceAndFamilies) {
    call_port& b = leg("dest");
    // Both families start enabled, so the checks below show that choosing an address switches the
    // other one off.
    b.use_ipv4 = b.use_ipv6 = 1;
    b.sdp_media_address = ip_address(parse_ip_address(str("0.0.0.0")), 4000);
    EXPECT_FALSE(b.update_rtp_destination());   // all zero: not usable
    b.sdp_media_address = loop(4000);
    EXPECT_TRUE(b.update_rtp_destination());
    EXPECT_EQ(b.rtp_destination, loop(4000));
    EXPECT_TRUE(b.use_ipv4);
    EXPECT_FALSE(b.use_ipv6);
    // Symmetric RTP prefers the learned source.
    b.symmetric_rtp = 1;
    // The SDP address stays set to port 4000, so port 5000 proves a preference and not a lack of
    // choice.
    b.learned_source = loop(5000);
    EXPECT_TRUE(b.update_rtp_destination());
    EXPECT_EQ(b.rtp_destination, loop(5000));
    // IPv6: the IPv4 pair is closed.
    b.learned_source = ip_address(parse_ip_address(str("::1")), 5002);
    EXPECT_TRUE(b.update_rtp_destination());
    EXPECT_FALSE(b.use_ipv4);
    EXPECT_TRUE(b.use_ipv6);
    EXPECT_FALSE(b.rtp_socket4.is_open());
    EXPECT_FALSE(b.rtcp_socket4.is_open());
}

TEST_F(LegMediaTest, NothingGoesToAnAllZeroAddress) {
    call_port& b = leg("zero");
    // Written directly, because update_rtp_destination() refuses such an address. The three ways
    // of sending must each check it themselves.
    b.rtp_destination = ip_address(parse_ip_address(str("0.0.0.0")), 4000);
    // At 50 the next silent packet is due, so suppression can't be what keeps it from leaving.
    b.suppressed_packets = 50;
    b.send_next_packet();
    b.send_rtp_packet(bytes(160, 0), 0);
    b.send_relayed_packet(bytes(160, 0), false, 0, rtimestamp::now());
    EXPECT_EQ(b.tx_packets, 0u);
}

TEST_F(LegMediaTest, MulticastLeavesThroughEveryConfiguredInterface) {
    str old = get_setting(s_mcast_addresses);
    // The same address twice gives two ports on a machine with only loopback. The double blank
    // between them must not produce an empty third entry.
    set_setting_raw(s_mcast_addresses, str("127.0.0.1  127.0.0.1"));
    init_multicast_ports();
    // Restored right after init_multicast_ports(), before the asserts, so that a failure can't
    // leave the changed setting to other tests.
    set_setting_raw(s_mcast_addresses, old);
    ASSERT_EQ(multicast_ports4.size(), 2u);
    EXPECT_TRUE(multicast_ports6.empty());
    call_port& b = leg("mcast");
    peer_socket peer;
    b.use_ipv4 = b.use_ipv6 = 0;
    b.multicast = 1;
    // A unicast loopback address stands in for a group, so that an ordinary socket can receive the
    // copies.
    b.rtp_destination = loop(peer.port());
    b.send_rtp_packet(bytes(160, 'm'), 0);
    // One copy through each interface's socket.
    EXPECT_EQ(peer.next().length(), 172);
    EXPECT_EQ(peer.next().length(), 172);
    EXPECT_TRUE(peer.quiet());
    // The copies carry the same packet, so it counts once, however many interfaces it leaves
    // through.
    EXPECT_EQ(b.tx_packets, 1u);
    // The fixture does not clear the multicast ports, so the test has to do it.
    multicast_ports4.clear();
}
