// Recordings: the delay rule and the append blocks, the sizes written at
// the end, FileWritten, GSM blocks, appending to a file, renaming, joining
// two files, and the cache kept true after a file changed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "codecs/wav_reader.h"
#include "codecs/wav_writer.h"
#include "file_written_util.h"

using namespace audio_test;
using test_support::marked_log;
using test_support::scratch_dir;

namespace {

// Records sound through wav_writer, then checks the bytes on disk, the queued requests and the
// FileWritten events. The writer queues requests and the file changes when run_audio_requests()
// carries them out, so a test calls that before it reads a recording. Audio state and events are
// global and are reset before and after each test, so that nothing queued by one reaches the next.
// The scratch directory is a member: it is made before SetUp and goes after TearDown.
class WavWriter : public ::testing::Test {
protected:
    void SetUp() override { reset_audio_and_events(); }
    void TearDown() override { reset_audio_and_events(); }
    scratch_dir dir;
};

// Frame i of a recording: 160 bytes that tell it apart.
std::string frame(int i) {
    std::string f(160, '\0');
    // Byte k is (7i + k) modulo 256, so frame 1 starts with 7 and frame 2 with 14. Frames repeat
    // after 256, so a shift by exactly that many would not show.
    for (int k = 0; k < 160; k++) f[k] = char((i * 7 + k) & 0xff);
    return f;
}

// Copies the queue under its mutex and leaves it as it is, so a later run_audio_requests() still
// carries out the same requests.
std::vector<audio_request> take_requests() {
    mutex_holder h(audio_mutex);
    std::vector<audio_request> out(audio_requests.begin(), audio_requests.end());
    return out;
}

}  // namespace

TEST_F(WavWriter, DelayDropsTheFirstTwoAndLastTwelveFrames) {
    wav_writer w;
    w.open(str("rec.wav"), wav_pcm, 600, false);
    std::string expected;
    for (int i = 0; i < 1000; i++) {
        w.write(B(frame(i)));
        // Frames 0, 1 and 988 to 999 are dropped, which leaves 986 frames or 157760 bytes.
        if (i >= 2 && i < 988) expected += frame(i);
    }
    w.release();
    std::vector<audio_request> q = take_requests();
    // A block goes out at 401 frames: 986 = 401 + 401 + 184, the last part being what release()
    // sends.
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].data.length(), 401 * 160);
    EXPECT_EQ(q[1].data.length(), 401 * 160);
    EXPECT_EQ(q[2].data.length(), 184 * 160);
    EXPECT_TRUE(q[0].flag);
    EXPECT_FALSE(q[1].flag || q[2].flag);
    EXPECT_FALSE(q[0].final || q[1].final);
    EXPECT_TRUE(q[2].final);
    EXPECT_EQ(q[2].length, 986 * 160);
    run_audio_requests();
    std::string file = read_raw("rec.wav");
    ASSERT_EQ(file.size(), 44u + 986u * 160u);
    std::string header = S(wav_recording_header(wav_pcm));
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36 header bytes plus the
    // sound data.
    header.replace(4, 4, le32(986 * 160 + 36));
    header.replace(40, 4, le32(986 * 160));
    EXPECT_EQ(file.substr(0, 44), header);
    EXPECT_TRUE(file.substr(44) == expected);
    EXPECT_EQ(take_file_written(), std::vector<std::string>{"rec.wav"});
    struct stat st;
    ASSERT_EQ(stat("rec.wav", &st), 0);
    EXPECT_TRUE(is_valid_wav(B(file)));
}

TEST_F(WavWriter, MulawRecordsSixteenBitPcmAndStopsAtItsMaximum) {
    wav_writer w;
    w.delay = false;
    w.open(str("m.wav"), wav_mulaw, 1, false);  // 100 frames
    // One second is 16000 bytes, or 100 frames of 160; the 50 frames after that are dropped.
    for (int i = 0; i < 150; i++) w.write(B(frame(i)));
    w.release();
    run_audio_requests();
    std::string file = read_raw("m.wav");
    ASSERT_EQ(file.size(), 44u + 100u * 160u);
    // Format tag 1 is PCM; mu-law would be 7.
    EXPECT_EQ(file.substr(20, 2), le16(1));
    EXPECT_EQ(file.substr(40, 4), le32(16000));

    wav_writer none;
    // A maximum of zero seconds still gives a file with a bare header, and its FileWritten.
    none.open(str("zero.wav"), wav_pcm, 0, false);
    none.write(B(frame(0)));
    none.release();
    run_audio_requests();
    EXPECT_EQ(read_raw("zero.wav").size(), 44u);
    EXPECT_EQ(take_file_written(), (std::vector<std::string>{"m.wav", "zero.wav"}));
}

// A frame of 320 bytes holds 160 samples of 16 bits and a 65-byte GSM block takes 320 samples, so
// two writes make one block: 20 frames give 10 blocks, 650 bytes.
TEST_F(WavWriter, GsmMakesOneBlockPerSecondFrame) {
    wav_writer w;
    w.delay = false;
    w.open(str("g.wav"), wav_gsm, 60, false);
    std::string t = tone(320 * 10);
    for (int i = 0; i < 20; i++) w.write(B(t.substr(320 * i, 320)));
    w.release();
    run_audio_requests();
    std::string file = read_raw("g.wav");
    ASSERT_EQ(file.size(), 60u + 10u * 65u);
    std::string header = S(wav_recording_header(wav_gsm));
    header.replace(4, 4, le32(60 + 650 - 8));
    header.replace(56, 4, le32(650));
    EXPECT_EQ(file.substr(0, 60), header);
    EXPECT_TRUE(is_valid_wav(B(file)));
}

// The first pass finds no file and creates it, the second adds to it: 2 * 10 * 160 = 3200 bytes
// behind one header, whose sizes count old and new sound.
TEST_F(WavWriter, AppendToAnExistingFileWritesNoSecondHeader) {
    for (int pass = 0; pass < 2; pass++) {
        wav_writer w;
        w.delay = false;
        w.open(str("msg.wav"), wav_pcm, 60, true);
        for (int i = 0; i < 10; i++) w.write(B(frame(i)));
        w.release();
        run_audio_requests();
    }
    std::string file = read_raw("msg.wav");
    ASSERT_EQ(file.size(), 44u + 3200u);
    EXPECT_EQ(file.substr(4, 4), le32(3200 + 36));
    EXPECT_EQ(file.substr(40, 4), le32(3200));
    EXPECT_EQ(file.find("RIFF", 4), std::string::npos);
}

TEST_F(WavWriter, AppendFindsTheDataChunkOfAnotherLayout) {
    // The LIST chunk moves the data chunk from its usual place, so a writer that took byte 40 for
    // the data size would damage the header. The RIFF size starts as 0 and must be set as well.
    std::string head = "RIFF" + le32(0) + "WAVE" + chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("LIST", "INFOabcd");
    write_raw("greeting.wav", head + "data" + le32(320) + pattern(320));
    wav_writer w;
    w.delay = false;
    w.open(str("greeting.wav"), wav_pcm, 60, true);
    w.write(B(frame(1)));
    w.release();
    run_audio_requests();
    std::string file = read_raw("greeting.wav");
    ASSERT_EQ(file.size(), head.size() + 8 + 480);
    EXPECT_EQ(file.substr(4, 4), le32(file.size() - 8));
    EXPECT_EQ(file.substr(head.size() + 4, 4), le32(480));
    EXPECT_EQ(file.substr(0, head.size()).substr(8), head.substr(8));  // the rest of the header is untouched
    EXPECT_TRUE(file.substr(head.size() + 8) == pattern(320) + frame(1));
}

TEST_F(WavWriter, FileWrittenAlsoWhenTheFileDoesNotOpen) {
    // A plain file named blocker keeps blocker/rec.wav from being created, yet the end of the
    // recording is still reported.
    write_raw("blocker", "a file where a directory should be");
    wav_writer w;
    w.delay = false;
    w.open(str("blocker/rec.wav"), wav_pcm, 60, false);
    w.write(B(frame(0)));
    w.release();
    run_audio_requests();
    EXPECT_EQ(take_file_written(), std::vector<std::string>{"blocker/rec.wav"});
    wav_writer copy_holder;
    {
        wav_writer a;
        a.delay = false;
        a.open(str("two.wav"), wav_pcm, 60, false);
        copy_holder = a;  // the last of the two handles ends the recording
    }
    run_audio_requests();
    // The handle a is gone and the requests have run, but copy_holder still holds the same
    // recording, so no end may be reported yet.
    EXPECT_TRUE(take_file_written().empty());
    copy_holder.release();
    run_audio_requests();
    EXPECT_EQ(take_file_written(), std::vector<std::string>{"two.wav"});
}

TEST_F(WavWriter, RecordingStopsGrowingBefore2GiB) {
    marked_log log(true);
    write_raw("long.wav", S(wav_recording_header(wav_pcm)));
    // 100 bytes short of 2^31, so a frame of 160 would cross the limit; it is refused whole and
    // the size stays. The cast comes before the shift because 2^31 does not fit a 32-bit int.
    const off_t near_limit = ((off_t)1 << 31) - 100;
    ASSERT_EQ(truncate("long.wav", near_limit), 0);
    wav_writer w;
    w.delay = false;
    w.open(str("long.wav"), wav_pcm, 60, true);
    w.write(B(frame(0)));
    w.release();
    run_audio_requests();
    EXPECT_EQ(log.count("WAV: File long.wav is full"), 1);
    struct stat st;
    ASSERT_EQ(stat("long.wav", &st), 0);
    EXPECT_EQ(st.st_size, near_limit);
    EXPECT_EQ(take_file_written(), std::vector<std::string>{"long.wav"});
}

TEST_F(WavWriter, RenameSendsLaterBlocksToTheNewName) {
    wav_writer w;
    w.delay = false;
    w.open(str("tmp.wav"), wav_pcm, 600, false);
    // 401 of the 500 frames leave as a block; the other 99 wait in the writer and go out with the
    // next 10, after the rename.
    for (int i = 0; i < 500; i++) w.write(B(frame(i)));  // one block sent
    w.rename(str("recordings/2026/final.wav"));
    // The rename waits for the next wake-up, queued before later blocks.
    for (int i = 0; i < 10; i++) w.write(B(frame(i)));
    w.release();
    run_audio_requests();
    std::string file = read_raw("recordings/2026/final.wav");
    EXPECT_EQ(file.size(), 44u + 510u * 160u);
    EXPECT_EQ(file.substr(40, 4), le32(510 * 160));
    EXPECT_TRUE(read_raw("tmp.wav").empty());
    EXPECT_EQ(take_file_written(), std::vector<std::string>{"recordings/2026/final.wav"});
}

TEST_F(WavWriter, NamesLeavingTheDirectoryAreRefused) {
    marked_log log(true);
    wav_writer w;
    w.open(str("../escape.wav"), wav_pcm, 60, false);
    EXPECT_FALSE(w.is_open());
    w.open(str("ok.wav"), wav_pcm, 60, false);
    // A refused rename does not end the recording: it stays ok.wav, with a bare header because no
    // frame was written.
    w.rename(str("/tmp/escape.wav"));
    w.release();
    run_audio_requests();
    EXPECT_EQ(read_raw("ok.wav").size(), 44u);
    EXPECT_EQ(log.count("WAV: Refusing file name ../escape.wav"), 1);
    EXPECT_EQ(log.count("WAV: Refusing file name /tmp/escape.wav"), 1);
    delete_audio_file(str("../ok.wav"));
    // The run above emptied the queue, so 0 shows that the refused name was stopped before
    // anything was queued.
    EXPECT_EQ(queued_requests(), 0);
    EXPECT_FALSE(append_wav_file(str("/tmp/x.wav"), str("ok.wav"), str("ok.wav")));
}

TEST_F(WavWriter, AppendWavFileJoinsTwoFilesOfOneCodec) {
    write_raw("a.wav", pcm_wav(pattern(320)));
    write_raw("b.wav", riff(chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("LIST", "info") + chunk("data", pattern(160))));
    // The result's name comes first and is also the first source here, so the old sound of a.wav
    // has to be read before the result replaces it.
    ASSERT_TRUE(append_wav_file(str("a.wav"), str("a.wav"), str("b.wav")));
    std::string header = S(wav_recording_header(wav_pcm));
    header.replace(4, 4, le32(480 + 36));
    header.replace(40, 4, le32(480));
    EXPECT_EQ(read_raw("a.wav"), header + pattern(320) + pattern(160));

    std::string g = S(wav_recording_header(wav_gsm));
    g.replace(56, 4, le32(65));
    write_raw("g.wav", g + std::string(65, 'g'));
    marked_log log(true);
    EXPECT_FALSE(append_wav_file(str("t.wav"), str("a.wav"), str("g.wav")));
    EXPECT_EQ(log.count("Cannot append a.wav to g.wav: Different codec"), 1);
    EXPECT_TRUE(read_raw("t.wav").empty());

    ASSERT_TRUE(append_wav_file(str("gg.wav"), str("g.wav"), str("g.wav")));
    std::string gsm = S(wav_recording_header(wav_gsm));
    gsm.replace(4, 4, le32(60 + 130 - 8));
    gsm.replace(48, 4, le32(12800));
    gsm.replace(56, 4, le32(130));
    EXPECT_EQ(read_raw("gg.wav"), gsm + std::string(130, 'g'));

    // Two mu-law files stay mu-law: the header says what the bytes are.
    write_raw("u.wav", mulaw_wav(std::string(80, '\x11')));
    ASSERT_TRUE(append_wav_file(str("uu.wav"), str("u.wav"), str("u.wav")));
    std::string uu = read_raw("uu.wav");
    EXPECT_EQ(uu.substr(20, 2), le16(7));
    EXPECT_EQ(uu.substr(40, 4), le32(160));
    EXPECT_EQ(uu.size(), 44u + 160u);
}

TEST_F(WavWriter, ChangedFilesAreReadAnewForTheirPlayers) {
    write_raw("a.wav", pcm_wav(pattern(320)));
    write_raw("b.wav", pcm_wav(std::string(160, 'b')));
    wav_reader r;
    r.open(str("a.wav"), true);
    run_audio_requests();
    EXPECT_EQ(S(r.read(160)), pattern(160));
    ASSERT_TRUE(append_wav_file(str("a.wav"), str("a.wav"), str("b.wav")));
    run_audio_requests();
    // The reader goes on at byte 160 of the content read anew; the refresh does not reset its
    // place.
    EXPECT_EQ(S(r.read(160)), pattern(320).substr(160));
    // The reader's length was taken from the old header; a new reader sees all.
    wav_reader fresh;
    fresh.open(str("a.wav"), true);
    EXPECT_EQ(cache_refcount("a.wav"), 2);
    fresh.read(160);
    // seek() moves on from the current place in milliseconds, 16 bytes each: 160 + 10 * 16 = 320,
    // the first byte that came from b.wav.
    fresh.seek(10);
    EXPECT_EQ(S(fresh.read(160)), std::string(160, 'b'));

    // A recording appended to a cached file refreshes it too.
    wav_writer w;
    w.delay = false;
    w.open(str("a.wav"), wav_pcm, 60, true);
    w.write(B(std::string(160, 'c')));
    w.release();
    run_audio_requests();
    wav_reader third;
    third.open(str("a.wav"), true);
    third.read(160);
    // 160 + 20 * 16 = 480, just behind the 320 bytes of a.wav and the 160 of b.wav.
    third.seek(20);
    EXPECT_EQ(S(third.read(160)), std::string(160, 'c'));

    delete_audio_file(str("a.wav"));
    run_audio_requests();
    // -1 means no entry at all, although r, fresh and third are still open.
    EXPECT_EQ(cache_refcount("a.wav"), -1);
    EXPECT_TRUE(read_raw("a.wav").empty());
}
