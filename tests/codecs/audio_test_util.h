// Helpers of the audio file tests: WAV files built byte by byte and the
// request queue run on the test's own thread. The FileWritten events that
// reach the link are read by tests/frame/file_written_util.h.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "core/file.h"
#include "core/mutex.h"
#include "core/str.h"

namespace audio_test {

inline std::string S(const str& s) { return s.to_string(); }
inline str B(const std::string& s) { return str(s.data(), (int)s.size()); }

inline std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = char((v >> (8 * i)) & 0xff);
    return s;
}
inline std::string le16(unsigned v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; }

// A chunk with its declared size (the size of its body unless given).
inline std::string chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
    return id + le32(declared < 0 ? (uint32_t)body.size() : (uint32_t)declared) + body;
}
inline std::string fmt_body(int tag, int channels, int rate, int bits) {
    return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
           le16(channels * bits / 8) + le16(bits);
}
inline std::string riff(const std::string& chunks) { return "RIFF" + le32(4 + chunks.size()) + "WAVE" + chunks; }
inline std::string pcm_wav(const std::string& data, int rate = 8000, int channels = 1) {
    return riff(chunk("fmt ", fmt_body(1, channels, rate, 16)) + chunk("data", data));
}
inline std::string mulaw_wav(const std::string& data) {
    return riff(chunk("fmt ", fmt_body(7, 1, 8000, 8) + le16(0)) + chunk("fact", le32(data.size())) + chunk("data", data));
}
// Bytes 0, 1, 2, ... (mod 251, so no 160-byte piece repeats an earlier one).
inline std::string pattern(int n) {
    std::string s(n, '\0');
    for (int i = 0; i < n; i++) s[i] = char(i % 251);
    return s;
}
// n samples of a 400 Hz tone, 16-bit host order.
inline std::string tone(int n, int amplitude = 8000) {
    std::string s(2 * n, '\0');
    for (int i = 0; i < n; i++) {
        int16_t v = (int16_t)(amplitude * ((i % 20) < 10 ? ((i % 10) - 5) : (5 - (i % 10))) / 5);
        memcpy(&s[2 * i], &v, 2);
    }
    return s;
}

inline void write_raw(const std::string& path, const std::string& content) {
    ASSERT_TRUE(write_file(B(content), B(path)));
}
inline std::string read_raw(const std::string& path) { return S(read_file(B(path), true)); }

// Empties the request queue and the cache.
inline void reset_audio() {
    {
        mutex_holder h(audio_mutex);
        audio_requests.clear();
        wav_cache.clear();
    }
    // Posts left by earlier tests are not waited for by anyone.
    while (audio_sema.wait_ms(0) == 2) {
    }
}

inline int queued_requests() {
    mutex_holder h(audio_mutex);
    return (int)audio_requests.size();
}

inline int cache_refcount(const std::string& name, bool* keep = nullptr) {
    mutex_holder h(audio_mutex);
    auto it = wav_cache.find(B(name));
    if (it == wav_cache.end()) return -1;
    if (keep) *keep = it->second.keep;
    return it->second.refcount;
}

inline int16_t sample_at(const str& pcm, int i) {
    int16_t v;
    memcpy(&v, pcm.data() + 2 * i, 2);
    return v;
}

}  // namespace audio_test
