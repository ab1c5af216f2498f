// Playback of WAV files through the cache: loading, the end of the data,
// mu-law and GSM, speed, seek and duration, crafted headers, shared and kept
// cache entries. The requests are carried out on the test's own thread.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "codecs/wav_reader.h"
#include "codecs/wav_writer.h"
#include "config/process_options.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

using namespace audio_test;
using test_support::marked_log;
using test_support::scratch_dir;

namespace {

class WavReader : public ::testing::Test {
protected:
    void SetUp() override { reset_audio(); }
    void TearDown() override { reset_audio(); }
    scratch_dir dir;
};

// Opens and loads a file: the read before the thread ran is silence.
void open_loaded(wav_reader& r, const std::string& name, bool keep = false) {
    r.open(B(name), keep);
    str first = r.read(160);
    ASSERT_EQ(S(first), std::string(160, '\0'));
    run_audio_requests();
}

}  // namespace

TEST_F(WavReader, SpaceIsSilenceWithoutAFile) {
    wav_reader r;
    r.open(str("space5"), true);
    EXPECT_EQ(queued_requests(), 0);
    EXPECT_TRUE(r.is_loaded());
    EXPECT_EQ(r.duration(), 500);
    std::string all;
    for (int i = 0; i < 50; i++) all += S(r.read(160));
    EXPECT_EQ(all, std::string(8000, '\0'));
    EXPECT_TRUE(r.read(160).empty());
    r.release();
    EXPECT_EQ(queued_requests(), 0);
}

TEST_F(WavReader, LoadsThenPlaysToTheEnd) {
    write_raw("a.wav", pcm_wav(pattern(1000)));
    wav_reader r;
    open_loaded(r, "a.wav");
    EXPECT_FALSE(r.is_loaded());  // the header is parsed by the next read
    std::string p = pattern(1000);
    for (int i = 0; i < 6; i++) EXPECT_EQ(S(r.read(160)), p.substr(160 * i, 160)) << i;
    EXPECT_TRUE(r.read(160).empty());  // 40 bytes left
    EXPECT_EQ(r.duration(), 60);
    r.rewind();
    EXPECT_EQ(S(r.read(160)), p.substr(0, 160));
}

TEST_F(WavReader, ClosedAndPausedGiveSilence) {
    wav_reader r;
    EXPECT_EQ(S(r.read(160)), std::string(160, '\0'));
    EXPECT_EQ(r.duration(), 0);
    marked_log log(true);
    r.open(str(), false);
    EXPECT_FALSE(r.is_open());
    EXPECT_EQ(log.count("Trying to open file without filename"), 1);
    write_raw("a.wav", pcm_wav(pattern(1000)));
    open_loaded(r, "a.wav");
    r.set_speed(0);
    EXPECT_EQ(S(r.read(160)), std::string(160, '\0'));
    r.set_speed(1);
    EXPECT_EQ(S(r.read(160)), pattern(160));  // the pause did not move it
}

TEST_F(WavReader, BackwardsThenPausesAtTheStart) {
    write_raw("a.wav", pcm_wav(pattern(800)));
    wav_reader r;
    open_loaded(r, "a.wav");
    std::string p = pattern(800);
    EXPECT_EQ(S(r.read(160)), p.substr(0, 160));  // loads the header
    r.seek(20);  // 320 bytes further: 480
    r.set_speed(-1);
    for (int at : {480, 320, 160, 0}) EXPECT_EQ(S(r.read(160)), p.substr(at, 160)) << at;
    // Below the start: position 0 and paused.
    EXPECT_EQ(S(r.read(160)), std::string(160, '\0'));
    r.set_speed(1);
    EXPECT_EQ(S(r.read(160)), p.substr(0, 160));
}

TEST_F(WavReader, SkipsAheadWithSpeedTwo) {
    write_raw("a.wav", pcm_wav(pattern(800)));
    wav_reader r;
    r.set_speed(2);
    open_loaded(r, "a.wav");
    std::string p = pattern(800);
    EXPECT_EQ(S(r.read(160)), p.substr(0, 160));
    EXPECT_EQ(S(r.read(160)), p.substr(320, 160));
    EXPECT_EQ(S(r.read(160)), p.substr(640, 160));
    EXPECT_TRUE(r.read(160).empty());
}

TEST_F(WavReader, MulawExpands) {
    std::string data(80, '\x7f');
    data[0] = '\x00';
    data[1] = '\x80';
    write_raw("u.wav", mulaw_wav(data));
    wav_reader r;
    open_loaded(r, "u.wav");
    str pcm = r.read(160);
    ASSERT_EQ(pcm.length(), 160);
    EXPECT_EQ(sample_at(pcm, 0), -32124);
    EXPECT_EQ(sample_at(pcm, 1), 32124);
    EXPECT_EQ(sample_at(pcm, 2), 0);
    EXPECT_TRUE(r.read(160).empty());
    EXPECT_EQ(r.duration(), 10);
}

TEST_F(WavReader, GsmSeekDurationAndPlayback) {
    // 100 blocks of 65 bytes = 4000 ms, written by our own recorder.
    wav_writer w;
    w.delay = false;
    w.open(str("g.wav"), wav_gsm, 60, false);
    std::string t = tone(32000);
    for (int i = 0; i < 100; i++) w.write(B(t.substr(640 * i, 640)));
    w.release();
    run_audio_requests();
    std::string file = read_raw("g.wav");
    ASSERT_EQ(file.size(), 60u + 6500u);
    wav_reader r;
    open_loaded(r, "g.wav");
    str first = r.read(160);
    ASSERT_EQ(first.length(), 160);
    EXPECT_EQ(r.duration(), 4000);
    // Decoded audio resembles the tone (GSM is lossy): clearly not silence.
    int64_t energy = 0;
    for (int k = 0; k < 20; k++) {
        str pcm = r.read(160);
        ASSERT_EQ(pcm.length(), 160);
        for (int i = 0; i < 80; i++) energy += std::abs(sample_at(pcm, i));
    }
    EXPECT_GT(energy / 1600, 1000);
    r.rewind();
    r.seek(1000);  // 1625 bytes = 25 blocks
    int reads = 0;
    while (!r.read(160).empty()) ASSERT_LT(++reads, 1000);
    // 75 blocks of 640 bytes are left: 300 reads of 160.
    EXPECT_EQ(reads, 300);
}

TEST_F(WavReader, CraftedHeadersStayInsideTheFile) {
    struct row {
        const char* what;
        std::string content;
        int reads;  // full reads of 160 bytes before the end
    };
    std::string fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
    const row rows[] = {
        {"data claims 4 GiB - 1", riff(fmt + chunk("data", pattern(480), 0xffffffffu)), 3},
        {"data claims 2 GiB", riff(fmt + chunk("data", pattern(320), 0x80000000u)), 2},
        {"a chunk claims 4 GiB - 1 before the data", riff(fmt + chunk("junk", pattern(320), 0xfffffff8u)), 0},
        {"odd chunk with pad before the data", riff(chunk("LIST", "abc") + std::string(1, '\0') + fmt + chunk("data", pattern(320))), 2},
        {"data before fmt", riff(chunk("data", pattern(320)) + fmt), 2},
        {"no fmt", riff(chunk("data", pattern(320))), 2},
        {"not RIFF", "JUNK" + pcm_wav(pattern(320)).substr(4), 0},
        {"truncated header", pcm_wav(pattern(320)).substr(0, 30), 0},
        {"empty file", "", 0},
    };
    int i = 0;
    for (const row& r : rows) {
        std::string name = "c" + std::to_string(i++) + ".wav";
        write_raw(name, r.content);
        wav_reader w;
        open_loaded(w, name);
        int reads = 0;
        while (!w.read(160).empty()) ASSERT_LT(++reads, 100) << r.what;
        EXPECT_EQ(reads, r.reads) << r.what;
    }
}

TEST_F(WavReader, OtherRatesAndChannelsPlayWithAMessage) {
    marked_log log(true);
    write_raw("s.wav", pcm_wav(pattern(640), 16000, 2));
    wav_reader r;
    open_loaded(r, "s.wav");
    EXPECT_EQ(r.read(160).length(), 160);
    EXPECT_EQ(log.count("WAV: File s.wav has 2 channels (should be 1)"), 1);
    EXPECT_EQ(log.count("WAV: File s.wav has a sampling rate of 16000 (should be 8000)"), 1);
}

TEST_F(WavReader, MissingFileEndsAtOnce) {
    marked_log log(true);
    wav_reader r;
    open_loaded(r, "nothere.wav");
    EXPECT_EQ(log.count("Could not open WAV file nothere.wav"), 1);
    EXPECT_TRUE(r.read(160).empty());
    EXPECT_EQ(cache_refcount("nothere.wav"), 1);
}

TEST_F(WavReader, HugeFilesAndFifosAreNotRead) {
    marked_log log(true);
    // A sparse file of 2 GiB: sizes and offsets of a WAV file are ints here.
    write_raw("huge.wav", pcm_wav(pattern(320)));
    ASSERT_EQ(truncate("huge.wav", (off_t)1 << 31), 0);
    ASSERT_EQ(mkfifo("fifo.wav", 0600), 0);
    for (const char* name : {"huge.wav", "fifo.wav"}) {
        wav_reader r;
        open_loaded(r, name);  // returns: nothing waits for a writer
        EXPECT_TRUE(r.read(160).empty()) << name;
        EXPECT_EQ(log.count(std::string("Could not open WAV file ") + name), 1);
    }
}

TEST_F(WavReader, NamesLeavingTheDirectoryAreRefused) {
    marked_log log(true);
    write_raw("a.wav", pcm_wav(pattern(320)));
    for (const char* name : {"/etc/passwd", "../a.wav", "x/../../a.wav"}) {
        wav_reader r;
        r.open(str(name), true);
        EXPECT_TRUE(r.is_open());
        EXPECT_TRUE(r.read(160).empty()) << name;  // plays as an empty file, at once
        EXPECT_EQ(log.count(std::string("WAV: Refusing file name ") + name), 1);
    }
    EXPECT_EQ(queued_requests(), 0);
    // The exchange's own names still play.
    ASSERT_EQ(mkdir("audio_moh", 0755), 0);
    write_raw("audio_moh/jazz.wav", pcm_wav(pattern(320)));
    wav_reader r;
    open_loaded(r, "audio_moh/jazz.wav");
    EXPECT_EQ(S(r.read(160)), pattern(160));
}

TEST_F(WavReader, SharedAndKeptEntries) {
    write_raw("k.wav", pcm_wav(pattern(320)));
    write_raw("n.wav", pcm_wav(pattern(320)));
    {
        wav_reader a, b;
        a.open(str("k.wav"), true);
        run_audio_requests();
        bool keep = false;
        EXPECT_EQ(cache_refcount("k.wav", &keep), 1);
        EXPECT_TRUE(keep);
        b.open(str("k.wav"), true);  // counted at once, nothing queued
        EXPECT_EQ(queued_requests(), 0);
        EXPECT_EQ(cache_refcount("k.wav"), 2);
        wav_reader c = a;  // a copy shares the object, not the entry count
        EXPECT_EQ(S(c.read(160)), pattern(160));
        EXPECT_EQ(S(a.read(160)), pattern(320).substr(160));
        EXPECT_EQ(S(b.read(160)), pattern(160));
        wav_reader x, y;
        x.open(str("n.wav"), false);
        y.open(str("n.wav"), false);
        run_audio_requests();
        EXPECT_EQ(cache_refcount("n.wav"), 2);
    }
    run_audio_requests();
    EXPECT_EQ(cache_refcount("k.wav"), 0);   // kept
    EXPECT_EQ(cache_refcount("n.wav"), -1);  // erased
    EXPECT_EQ(S(print_wav_cache()), "WAV cache: 1");
    flash_operation = true;
    {
        wav_reader x;
        x.open(str("n.wav"), false);
        run_audio_requests();
    }
    run_audio_requests();
    flash_operation = false;
    EXPECT_EQ(cache_refcount("n.wav"), 0);  // kept while --flash is on
}

TEST(WavAsPcm, GsmBecomesPcmTheBrowserPlays) {
    // Three blocks of a tone as the mailbox records them, and a cut fourth.
    gsm_coder enc;
    std::string t = tone(3 * gsm_coder::pair_samples), blocks;
    for (int i = 0; i < 3; i++) {
        uint8_t block[gsm_coder::pair_bytes];
        enc.encode_pair((const int16_t*)(t.data() + i * 2 * gsm_coder::pair_samples), block);
        blocks.append((const char*)block, sizeof block);
    }
    blocks += std::string(10, '\x55');
    // The sizes as the recorder writes them when the message ends.
    std::string gsm = S(wav_recording_header(wav_gsm)) + blocks;
    gsm.replace(4, 4, le32(gsm.size() - 8));
    gsm.replace(wav_gsm_header_size - 4, 4, le32(blocks.size()));
    str out = wav_as_pcm(B(gsm));
    ASSERT_TRUE(is_valid_wav(out));
    str data;
    int format = 0;
    ASSERT_TRUE(wav_read_chunks(out, data, format));
    EXPECT_EQ(format, wav_pcm);
    ASSERT_EQ(data.length(), 3 * gsm_coder::pair_samples * 2);
    EXPECT_EQ(read_le32(out, 4), (uint32_t)(out.length() - 8));
    // The same samples the player decodes, and sound, not silence.
    gsm_coder dec;
    int16_t pcm[gsm_coder::pair_samples];
    dec.decode_pair((const uint8_t*)blocks.data(), pcm);
    EXPECT_EQ(memcmp(data.data(), pcm, sizeof pcm), 0);
    int loud = 0;
    for (int i = 0; i < gsm_coder::pair_samples; i++) loud += std::abs(sample_at(data, 320 + i)) > 1000;
    EXPECT_GT(loud, 50);
}

TEST(WavAsPcm, OtherContentStaysAsItIs) {
    for (const std::string& c : {pcm_wav(tone(160)), mulaw_wav(pattern(80)), std::string("not a wav"), std::string()})
        EXPECT_EQ(S(wav_as_pcm(B(c))), c);
    // A GSM header without a block: an empty PCM file.
    str empty = wav_as_pcm(wav_recording_header(wav_gsm));
    EXPECT_EQ(empty.length(), wav_pcm_header_size);
}
