// Playback sources: music-on-hold streams (the ring, the listener's start
// and drift check, the followed sender, datagrams that are not RTP or lie
// about their lengths), files that loop in step with the program clock,
// and silence.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "codecs/audio_source.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/codec_start.h"
#include "codecs/moh_rtp.h"
#include "core/ip.h"
#include "config/process_options.h"

using namespace audio_test;
using test_support::scratch_dir;

namespace {

class MohStream : public ::testing::Test {
protected:
    void SetUp() override {
        reset_audio();
        // The ring rules need no socket; the sockets are the media thread's.
        old4 = system_ipv4;
        old6 = system_ipv6;
        system_ipv4 = system_ipv6 = false;
        register_codecs();
    }
    void TearDown() override {
        system_ipv4 = old4;
        system_ipv6 = old6;
        reset_audio();
    }
    bool old4 = true, old6 = true;
};

// An RTP datagram: version 2, payload type, SSRC, payload.
std::string rtp(const std::string& payload, uint32_t ssrc = 0x11223344, int pt = 0, int csrc = 0,
                const std::string& extension = std::string()) {
    std::string h(12, '\0');
    h[0] = char(0x80 | (extension.empty() ? 0 : 0x10) | csrc);
    h[1] = char(pt);
    for (int i = 0; i < 4; i++) h[8 + i] = char((ssrc >> (24 - 8 * i)) & 0xff);
    return h + std::string(4 * csrc, 'c') + extension + payload;
}

// A mu-law payload of n samples whose bytes count up from start, so every
// block of the ring can be recognised.
std::string counting_mulaw(int n, int start) {
    std::string s(n, '\0');
    for (int i = 0; i < n; i++) s[i] = char((start + i) % 256);
    return s;
}

rtimestamp ms(int v) { return rtimestamp::from_ms(1000000 + v); }

}  // namespace

TEST_F(MohStream, TwoSourcesShareOnePortAndStartHalfARingAway) {
    audio_source a, b;
    a.set(str("rtp:6000"));
    EXPECT_EQ(a.kind, audio_source::kind_stream);
    EXPECT_EQ(a.port, 6000);
    ASSERT_EQ(moh_rtps.count(6000), 1u);
    moh_rtp& s = moh_rtps[6000];
    for (int i = 0; i < 3; i++) s.receive_at(B(rtp(counting_mulaw(80, i * 80))), ms(10 * i));
    EXPECT_EQ(s.write_position(), 240);
    b.set(str("rtp:6000"));
    EXPECT_EQ(moh_rtps.size(), 1u);
    EXPECT_EQ(moh_rtps_size(), (int)moh_rtps.size());
    EXPECT_EQ(b.position, 240 + 640);
    // b reads the block 640 samples from the writer, a from 640 past 0.
    str rb = b.read(160), ra = a.read(160);
    EXPECT_EQ(S(ra), S(s.read(640, 80)));
    EXPECT_EQ(S(rb), S(s.read(880, 80)));
}

TEST_F(MohStream, RingIsWrittenInBlocksOfEighty) {
    audio_source a;
    a.set(str("rtp:6001"));
    moh_rtp& s = moh_rtps[6001];
    s.receive_at(B(rtp(counting_mulaw(100, 0))), ms(0));  // the last 20 samples are dropped
    EXPECT_EQ(s.write_position(), 80);
    s.receive_at(B(rtp(counting_mulaw(40, 0))), ms(20));  // less than a block: nothing
    EXPECT_EQ(s.write_position(), 80);
    str block = s.read(0, 80);
    for (int i = 0; i < 80; i++) ASSERT_EQ(sample_at(block, i), ulaw_decode((uint8_t)i)) << i;
    // 17 blocks wrap round the 16 of the ring.
    s.receive_at(B(rtp(counting_mulaw(80 * 16, 0))), ms(40));
    EXPECT_EQ(s.write_position(), 80);
    // Comfort noise leaves the ring alone.
    s.receive_at(B(rtp(std::string(1, '\x40'), 0x11223344, 13)), ms(60));
    EXPECT_EQ(s.write_position(), 80);
    // A read of 90 samples: one block, ten silent samples.
    str r = s.read(0, 90);
    ASSERT_EQ(r.length(), 180);
    for (int i = 80; i < 90; i++) EXPECT_EQ(sample_at(r, i), 0);
    // A block that would pass the end of the ring starts at 0.
    EXPECT_EQ(S(s.read(1240, 80)), S(s.read(0, 80)));
}

TEST_F(MohStream, SenderAtTheListenersPaceNeedsNoCorrection) {
    audio_source a;
    a.set(str("rtp:6002"));
    moh_rtp& s = moh_rtps[6002];
    for (int i = 0; i < 200; i++) {
        s.receive_at(B(rtp(counting_mulaw(80, i))), ms(10 * i));
        a.read(160);
        int distance = (s.write_position() - a.position + 2 * moh_ring_size) % moh_ring_size;
        ASSERT_EQ(distance, 640) << i;
    }
}

TEST_F(MohStream, DriftCheckOnReadsOneSeventeenThirtyThree) {
    // A sender a little faster (an extra block every 32 reads) and one a
    // little slower (a block missing every 32 reads) than the listener: the
    // check on reads 1, 17, 33, ... moves the reader by 80 samples whenever
    // the distance to the writer leaves 320..960, and only then.
    for (int extra : {1, -1}) {
        int p = extra > 0 ? 6003 : 6013;
        audio_source a;
        a.set(str::format("rtp:%d", p));
        moh_rtp& s = moh_rtps[p];
        std::vector<int> corrected;
        for (int i = 0; i < 600; i++) {
            int blocks = 1 + (i % 32 == 31 ? extra : 0);
            if (blocks > 0) s.receive_at(B(rtp(counting_mulaw(80 * blocks, i))), ms(10 * i));
            int before = a.position;
            a.read(160);
            int moved = ((a.position - before) % moh_ring_size + moh_ring_size) % moh_ring_size;
            if (moved != 80) {
                EXPECT_EQ(moved, extra > 0 ? 160 : 0) << i;
                corrected.push_back(i + 1);  // read number, from 1
            }
            int distance = (s.write_position() - a.position + 2 * moh_ring_size) % moh_ring_size;
            ASSERT_GE(distance, 320 - 80 - 80) << i;
            ASSERT_LE(distance, 960 + 80 + 80) << i;
        }
        ASSERT_FALSE(corrected.empty()) << extra;
        for (int n : corrected) EXPECT_EQ(n % 16, 1) << n;
    }
}

TEST_F(MohStream, SecondSenderOnlyAfterMoreThan99Ms) {
    audio_source a;
    a.set(str("rtp:6004"));
    moh_rtp& s = moh_rtps[6004];
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xaaaa)), ms(0));
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xbbbb)), ms(20));   // first one still sends
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xaaaa)), ms(20));
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xbbbb)), ms(119));  // 99 ms: still dropped
    EXPECT_EQ(s.write_position(), 160);
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xbbbb)), ms(121));  // now followed
    EXPECT_EQ(s.write_position(), 240);
    s.receive_at(B(rtp(counting_mulaw(80, 0), 0xaaaa)), ms(140));  // the first one is the stranger now
    EXPECT_EQ(s.write_position(), 240);
}

TEST_F(MohStream, DatagramsThatAreNotRtpOrLieAboutLengths) {
    audio_source a;
    a.set(str("rtp:6005"));
    moh_rtp& s = moh_rtps[6005];
    std::string good = rtp(counting_mulaw(80, 0));
    std::string ext_ok = std::string("\x00\x01\x00\x01", 4) + "abcd";
    struct row {
        const char* what;
        std::string datagram;
        int written;  // samples the ring takes
    };
    std::string v1 = good;
    v1[0] = char(0x40);
    std::string zero = good, one = good;
    zero[0] = 0;
    one[0] = 1;
    const row rows[] = {
        {"eleven bytes", good.substr(0, 11), 0},
        {"first byte 0", zero, 0},
        {"first byte 1", one, 0},
        {"version 1", v1, 0},
        {"15 CSRCs past the end", rtp("", 0x11223344, 0, 15), 0},
        {"extension header past the end", rtp("", 0x11223344, 0, 0, "\x00\x01"), 0},
        {"extension length past the end", rtp(counting_mulaw(80, 0), 0x11223344, 0, 0, std::string("\x00\x01\xff\xff", 4)), 0},
        {"CSRC and extension within", rtp(counting_mulaw(80, 0), 0x11223344, 0, 2, ext_ok), 80},
        {"plain", good, 80},
    };
    int t = 0;
    for (const row& r : rows) {
        int before = s.write_position();
        s.receive_at(B(r.datagram), ms(t += 10));
        EXPECT_EQ((s.write_position() - before + moh_ring_size) % moh_ring_size, r.written) << r.what;
    }
}

TEST_F(MohStream, ReadsLargerThanTheRingAndBadPorts) {
    audio_source a;
    a.set(str("rtp:6006"));
    moh_rtp& s = moh_rtps[6006];
    s.receive_at(B(rtp(counting_mulaw(1280, 1))), ms(0));
    for (int n : {2560, 4000, 100000, 3}) {
        str r = a.read(n);
        EXPECT_EQ(r.length(), n);
        EXPECT_GE(a.position, -moh_ring_size);
        EXPECT_LT(a.position, 2 * moh_ring_size);
    }
    for (const char* bad : {"rtp:", "rtp:abc", "rtp:0", "rtp:65536", "rtp:-5", "rtp:6000x", "rtp:123456"}) {
        audio_source b;
        size_t streams = moh_rtps.size();
        b.set(str(bad));
        EXPECT_EQ(b.kind, audio_source::kind_silence) << bad;
        EXPECT_EQ(moh_rtps.size(), streams) << bad;
        EXPECT_EQ(S(b.read(160)), std::string(160, '\0'));
    }
    audio_source fresh;
    EXPECT_EQ(S(fresh.read(160)), std::string(160, '\0'));
}

namespace {

class FileSource : public ::testing::Test {
protected:
    void SetUp() override {
        reset_audio();
        saved = start_time;
    }
    void TearDown() override {
        start_time = saved;
        reset_audio();
    }
    scratch_dir dir;
    rtimestamp saved;
};

// Every 160-byte piece of the file tells its own position.
std::string numbered_pcm(int pieces) {
    std::string s;
    for (int i = 0; i < pieces; i++) {
        std::string p(160, '\0');
        memcpy(&p[0], &i, sizeof i);
        s += p;
    }
    return s;
}

int piece_number(const str& r) {
    int i;
    memcpy(&i, r.data(), sizeof i);
    return i;
}

}  // namespace

TEST_F(FileSource, ListenersStartedApartHearTheSameMoment) {
    write_raw("music.wav", pcm_wav(numbered_pcm(1000)));  // 10 s
    // The program started 1 s ago when the first listener starts. The
    // clock goes on while the test runs: a loaded machine may take tens of
    // milliseconds between two steps, so the bounds allow what passed.
    rtimestamp began = rtimestamp::now();
    auto pieces_passed = [&] { return (int)(rtimestamp::now().ms_since(began) / 10); };
    start_time = began - rtimestamp::from_ms(1000);
    audio_source first;
    first.set(str("music.wav"));
    EXPECT_EQ(S(first.read(160)), std::string(160, '\0'));  // loading
    run_audio_requests();
    first.read(160);  // loads the header, 10 ms from the start
    str r = first.read(160);
    int at = piece_number(r);
    EXPECT_GE(at, 101 - 3);
    EXPECT_LE(at, 101 + pieces_passed() + 3);
    for (int i = 0; i < 350; i++) first.read(160);  // 3.5 s
    // The second listener starts 3.5 s later on the program clock.
    start_time = start_time - rtimestamp::from_ms(3500);
    audio_source second;
    second.set(str("music.wav"));
    EXPECT_EQ(queued_requests(), 0);  // kept file: counted at once
    second.read(160);                 // loads the header
    str a = first.read(160), b = second.read(160);
    EXPECT_NEAR(piece_number(a), at + 352, 3);
    // The second hears the first's moment, or later by the time the test
    // itself took since the first started.
    EXPECT_GE(piece_number(b), piece_number(a) - 3);
    EXPECT_LE(piece_number(b), piece_number(a) + pieces_passed() + 3);
}

TEST_F(FileSource, LoopsWithinTheSameReadAndEmptyFilesAreSilence) {
    write_raw("short.wav", pcm_wav(numbered_pcm(3)));
    start_time = rtimestamp::now();
    audio_source s;
    s.set(str("short.wav"));
    run_audio_requests();
    s.read(160);
    std::vector<int> seen;
    for (int i = 0; i < 6; i++) seen.push_back(piece_number(s.read(160)));
    for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i], (seen[i - 1] + 1) % 3) << i;

    write_raw("empty.wav", pcm_wav(""));
    audio_source e;
    e.set(str("empty.wav"));
    run_audio_requests();
    for (int i = 0; i < 3; i++) EXPECT_EQ(S(e.read(160)), std::string(160, '\0'));
    EXPECT_TRUE(e.sync_pending);
    audio_source missing;
    missing.set(str("nothere.wav"));
    run_audio_requests();
    for (int i = 0; i < 3; i++) EXPECT_EQ(S(missing.read(160)), std::string(160, '\0'));
    missing.clear();
    EXPECT_TRUE(missing.name.empty());
    EXPECT_EQ(missing.kind, audio_source::kind_file);
    EXPECT_EQ(S(missing.read(160)), std::string(160, '\0'));
}
