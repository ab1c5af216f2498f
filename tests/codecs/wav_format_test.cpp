// The WAV layout: the two recording headers byte for byte, the mu-law
// table, the chunk walk on crafted sizes, the upload check and the names
// from outside.
#include <gtest/gtest.h>

#include "audio_test_util.h"
#include "codecs/wav_format.h"

using namespace audio_test;

TEST(WavFormat, RecordingHeadersByteForByte) {
    std::string pcm = "RIFF" + le32(0) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
                      le16(2) + le16(16) + "data" + le32(0);
    ASSERT_EQ(pcm.size(), 44u);
    EXPECT_EQ(S(wav_recording_header(wav_pcm)), pcm);
    // Every format but GSM records 16-bit PCM with tag 1 (mu-law included).
    EXPECT_EQ(S(wav_recording_header(wav_mulaw)), pcm);
    std::string gsm = "RIFF" + le32(0) + "WAVEfmt " + le32(20) + le16(49) + le16(1) + le32(8000) + le32(1625) +
                      le16(65) + le16(0) + le16(2) + le16(320) + "fact" + le32(4) + le32(0) + "data" + le32(0);
    ASSERT_EQ(gsm.size(), 60u);
    EXPECT_EQ(S(wav_recording_header(wav_gsm)), gsm);
}

TEST(WavFormat, LittleEndianReadsStayInside) {
    str s = B(std::string("\x01\x02\x03\x84", 4));
    EXPECT_EQ(read_le32(s, 0), 0x84030201u);
    EXPECT_EQ(read_le32(s, 2), 0x8403u);  // bytes past the end read as 0
    EXPECT_EQ(read_le16(s, 3), 0x84u);
    EXPECT_EQ(read_le32(s, -4), 0u);
}

TEST(WavFormat, ChunkWalkIsBoundedByTheContent) {
    // A data chunk that declares 4 GiB - 1 bytes (read as a negative size
    // by a signed reader) and an odd-sized chunk with its pad byte.
    std::string body = chunk("LIST", "abc") + std::string(1, '\0') + chunk("fmt ", fmt_body(1, 1, 8000, 16)) +
                       chunk("data", pattern(100), 0xffffffffu);
    str content = B(riff(body));
    int offset = 12, n = 0;
    wav_chunk c;
    std::vector<std::string> ids;
    while (wav_next_chunk(content, offset, c)) {
        ids.push_back(S(c.id));
        ASSERT_LE(c.offset + c.available, content.length());
        ASSERT_LT(++n, 10);
    }
    ASSERT_EQ(ids, (std::vector<std::string>{"LIST", "fmt ", "data"}));
    str data;
    int format = 0;
    ASSERT_TRUE(wav_read_chunks(content, data, format));
    EXPECT_EQ(format, 1);
    EXPECT_EQ(S(data), pattern(100));
}

TEST(WavFormat, ValidUploads) {
    struct row {
        const char* what;
        std::string content;
        bool valid;
    };
    std::string pcm_fmt = fmt_body(1, 1, 8000, 16);
    const row rows[] = {
        {"16-bit PCM", pcm_wav(pattern(320)), true},
        {"a recording's own header", S(wav_recording_header(wav_gsm)), true},
        {"GSM", riff(chunk("fmt ", le16(49) + le16(1) + le32(8000) + le32(1625) + le16(65) + le16(0) + le16(2) + le16(320)) +
                     chunk("data", std::string(65, 'x'))), true},
        {"16 kHz", pcm_wav(pattern(320), 16000), false},
        {"stereo", pcm_wav(pattern(320), 8000, 2), false},
        {"mu-law", mulaw_wav(pattern(80)), false},
        {"no RIFF", "RIFX" + pcm_wav(pattern(10)).substr(4), false},
        {"no WAVE", "RIFF" + le32(4) + "AVI ", false},
        {"short", "RIFF", false},
        {"fmt cut short", riff(chunk("fmt ", pcm_fmt.substr(0, 8))), false},
        // The size a signed reader takes for -1 ended its walk with "valid".
        {"chunk of 4 GiB - 1 before the fmt", riff(chunk("junk", "", 0xffffffffu) + chunk("fmt ", fmt_body(1, 1, 16000, 16))), false},
        {"fmt past the end", riff(chunk("fmt ", pcm_fmt, 1000)), false},
        {"data cut short", riff(chunk("fmt ", pcm_fmt) + chunk("data", pattern(10), 1000)), true},
    };
    for (const row& r : rows) EXPECT_EQ(is_valid_wav(B(r.content)), r.valid) << r.what;
}

TEST(WavFormat, NamesFromOutside) {
    const char* allowed[] = {"space5", "rtp:6000", "audio_en/welcome.wav", "recordings/17-1234.wav",
                             "audio_moh/jazz.wav", "a..b.wav", "dir/..x/y.wav"};
    const char* refused[] = {"", "/etc/passwd", "\\etc\\passwd", "../pbx.xml", "audio_en/../../etc/shadow",
                             "recordings/..", "a\\..\\b.wav"};
    for (const char* n : allowed) EXPECT_TRUE(audio_name_allowed(str(n))) << n;
    for (const char* n : refused) EXPECT_FALSE(audio_name_allowed(str(n))) << n;
    EXPECT_FALSE(audio_name_allowed(B(std::string("a\0b.wav", 7))));
}
