// What the codec tests need to check against the standard tools (ffmpeg,
// sox): sample buffers, test signals, files in a scratch directory, a
// bounded run of a tool, the data chunk of a WAV file and the SNR.
// A missing tool fails the test that needs it, with the reason.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/str.h"

namespace codec_test {

inline str pcm(const std::vector<int16_t>& v) { return str(v.data(), int(v.size() * 2)); }

inline std::vector<int16_t> samples_of(const str& s) {
    std::vector<int16_t> v(size_t(s.length() / 2));
    if (!v.empty()) std::memcpy(v.data(), s.data(), v.size() * 2);
    return v;
}

inline std::vector<uint8_t> bytes_of(const str& s) {
    std::vector<uint8_t> v(size_t(s.length()));
    if (!v.empty()) std::memcpy(v.data(), s.data(), v.size());
    return v;
}

// A voice-like test signal: two tones with a slow envelope and a little
// deterministic noise, peak about 12000.
inline std::vector<int16_t> speech_like(int n, int seed = 1) {
    std::vector<int16_t> v((size_t)n);
    uint32_t r = uint32_t(seed) * 2654435761u + 1;
    for (int i = 0; i < n; i++) {
        r = r * 1103515245u + 12345u;
        double noise = (double((r >> 16) & 0x7FFF) / 32768.0 - 0.5) * 400.0;
        double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * i / 8000.0);
        double x = env * (7000 * std::sin(2 * M_PI * 440.0 * i / 8000.0) +
                          3500 * std::sin(2 * M_PI * 1230.0 * i / 8000.0 + 0.3)) +
                   noise;
        v[size_t(i)] = int16_t(std::lround(x));
    }
    return v;
}

// Signal-to-noise ratio in dB of b against the reference a, over the
// samples both hold, after skipping `skip` leading samples.
inline double snr_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t skip = 0) {
    size_t n = std::min(a.size(), b.size());
    double s = 0, e = 0;
    for (size_t i = skip; i < n; i++) {
        s += double(a[i]) * a[i];
        double d = double(a[i]) - b[i];
        e += d * d;
    }
    if (e == 0) return 200;
    return 10 * std::log10(s / e);
}

// The SNR over samples [from, to) only.
inline double snr_range_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t from, size_t to) {
    std::vector<int16_t> x(a.begin() + long(from), a.begin() + long(std::min(to, a.size())));
    std::vector<int16_t> y(b.begin() + long(from), b.begin() + long(std::min(to, b.size())));
    return snr_db(x, y);
}

// The best SNR over delays of 0..max_delay samples of b against a (codecs
// with a filter delay).
inline double best_snr_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_delay,
                          size_t skip = 0) {
    double best = -1000;
    for (int d = 0; d <= max_delay; d++) {
        if (size_t(d) >= b.size()) break;
        std::vector<int16_t> shifted(b.begin() + d, b.end());
        best = std::max(best, snr_db(a, shifted, skip));
    }
    return best;
}

// The best SNR of b against a delayed by 0, 0.5, 1, .. max_delay samples
// (a half-sample delay by the mean of two neighbours), after `skip`
// samples; sets *delay_halves to the best delay in half samples.
inline double best_snr_half_db(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int max_delay,
                               size_t skip, int* delay_halves = nullptr) {
    double best = -1000;
    for (int d2 = 0; d2 <= 2 * max_delay; d2++) {
        double s = 0, e = 0;
        for (size_t i = std::max(skip, size_t(max_delay + 1)); i < std::min(a.size(), b.size()); i++) {
            double ref = d2 % 2 == 0 ? a[i - size_t(d2 / 2)]
                                      : (double(a[i - size_t(d2 / 2)]) + a[i - size_t(d2 / 2) - 1]) / 2;
            s += ref * ref;
            e += (ref - b[i]) * (ref - b[i]);
        }
        double snr = e == 0 ? 200 : 10 * std::log10(s / e);
        if (snr > best) {
            best = snr;
            if (delay_halves) *delay_halves = d2;
        }
    }
    return best;
}

inline bool write_file(const std::string& path, const void* p, size_t n) {
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(p), std::streamsize(n));
    return bool(f);
}

inline std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::vector<int16_t> read_samples(const std::string& path) {
    std::vector<uint8_t> b = read_file(path);
    std::vector<int16_t> v(b.size() / 2);
    if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// True when the tool is on the PATH; otherwise records a failure naming it.
inline bool have_tool(const char* name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    if (system(cmd.c_str()) == 0) return true;
    ADD_FAILURE() << name << " is not installed: this check compares with it (Debian package " << name << ")";
    return false;
}

// Runs a shell command for at most 60 seconds; a failure is recorded with
// the command and its error output.
inline bool run(const std::string& command) {
    std::string full = "timeout 60 sh -c '" + command + "' >cmd.out 2>&1";
    int rc = system(full.c_str());
    if (rc == 0) return true;
    std::vector<uint8_t> out = read_file("cmd.out");
    ADD_FAILURE() << "command failed (" << rc << "): " << command << "\n" << std::string(out.begin(), out.end());
    return false;
}

// The bytes of the "data" chunk of a RIFF WAV file; empty when none.
inline std::vector<uint8_t> wav_data(const std::vector<uint8_t>& file) {
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        uint32_t size = uint32_t(file[pos + 4]) | uint32_t(file[pos + 5]) << 8 | uint32_t(file[pos + 6]) << 16 |
                        uint32_t(file[pos + 7]) << 24;
        size_t start = pos + 8;
        if (std::memcmp(&file[pos], "data", 4) == 0) {
            size_t end = std::min(file.size(), start + size);
            return std::vector<uint8_t>(file.begin() + long(start), file.begin() + long(end));
        }
        pos = start + size + (size & 1);
    }
    return {};
}

}  // namespace codec_test
