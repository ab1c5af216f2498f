// The audio file thread itself: it loads prompts for readers on other
// threads and writes recordings while they play, all through audio_mutex
// (run under ThreadSanitizer by the thread stage).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "file_written_util.h"
#include "codecs/codec_start.h"
#include "codecs/wav_reader.h"
#include "codecs/wav_writer.h"
// The recording's FileWritten reaches the link through the frame's wiring:
// this test belongs with the frame's tests, where it goes together with its
// entry in the thread tests' list (CMakeLists.txt, TOLVARD_THREAD_TESTS).
#include "link/link_frame.h"

using namespace audio_test;
using test_support::scratch_dir;

namespace {

// The thread never returns, as in the exchange; one per test program.
void start_audio_thread_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Locks are real from here on, as after the exchange's start-up; the
        // thread never ends, so they stay real.
        lock_bypass = false;
        std::thread(run_audio_file_thread).detach();
    });
}

template <typename F>
bool wait_until(F f) {
    for (int i = 0; i < 2000; i++) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(AudioFileThread, LoadsForReadersAndWritesWhileTheyPlay) {
    scratch_dir dir;
    reset_audio_and_events();
    start_audio_thread_once();
    write_raw("prompt.wav", pcm_wav(pattern(16000)));
    std::atomic<int> done{0};
    std::vector<std::thread> players;
    for (int t = 0; t < 4; t++) {
        players.emplace_back([&done] {
            wav_reader r;
            r.open(str("prompt.wav"), true);
            std::string heard;
            // Bounded by time, not by turns: a loaded machine may keep the
            // audio file thread waiting for a while.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (heard.size() < 16000 && std::chrono::steady_clock::now() < deadline) {
                str piece = r.read(160);
                if (!r.is_loaded()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                heard += S(piece);
            }
            if (heard == pattern(16000)) done++;
        });
    }
    // A recording written meanwhile, through the same thread.
    wav_writer w;
    w.delay = false;
    w.open(str("rec.wav"), wav_pcm, 60, false);
    for (int i = 0; i < 1000; i++) w.write(B(pattern(160)));
    w.release();
    for (std::thread& t : players) t.join();
    EXPECT_EQ(done.load(), 4);
    std::vector<std::string> written;
    EXPECT_TRUE(wait_until([&] {
        std::vector<std::string> w2 = take_file_written();
        written.insert(written.end(), w2.begin(), w2.end());
        return !written.empty();
    }));
    EXPECT_EQ(written, std::vector<std::string>{"rec.wav"});
    EXPECT_EQ(read_raw("rec.wav").size(), 44u + 160000u);
    EXPECT_TRUE(wait_until([] { return queued_requests() == 0 && cache_refcount("prompt.wav") == 0; }));
}
