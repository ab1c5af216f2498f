// Drives the audio file code for the black-box check against sox, soxi,
// ffprobe and an ffmpeg RTP sender. The requests of the audio file thread
// are carried out on this program's own thread.
//
//   audio_file_tool play FILE
//       Plays FILE through wav_reader and writes the 16-bit PCM to standard
//       output; "format F duration D" on standard error.
//   audio_file_tool record FILE FORMAT RAW
//       Records the 16-bit PCM of RAW (host order) into FILE through
//       wav_writer (FORMAT 1, 7 or 49; no delay), in 160-byte frames.
//   audio_file_tool join TARGET FIRST SECOND
//       append_wav_file; exit 0 when it succeeded.
//   audio_file_tool moh PORT SECONDS
//       A music-on-hold source "rtp:PORT" with the exchange's media thread
//       running: the thread hands the stream's datagrams to
//       moh_rtp::receive, the source is read every 10 ms and what it plays
//       is written to standard output.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "codecs/audio_source.h"
#include "codecs/codec_table.h"
#include "codecs/moh_rtp.h"
#include "codecs/wav_cache.h"
#include "codecs/wav_reader.h"
#include "codecs/wav_writer.h"
#include "core/file.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "sipserver/media_thread.h"
#include "core/server_lock.h"

namespace {

void put(const str& s) {
    if (!s.empty()) fwrite(s.data(), 1, (size_t)s.length(), stdout);
}

int play(const char* file) {
    wav_reader r;
    r.open(str(file), false);
    r.read(160);
    run_audio_requests();
    // Loaded by the first read after the cache has it.
    str first = r.read(160);
    fprintf(stderr, "loaded %d duration %d\n", r.is_loaded() ? 1 : 0, r.duration());
    put(first);
    for (int i = 0; i < 10000000; i++) {
        str piece = r.read(160);
        if (piece.empty()) break;
        put(piece);
    }
    return r.is_loaded() ? 0 : 1;
}

int record(const char* file, int format, const char* raw) {
    str pcm = read_file(str(raw));
    if (pcm.empty()) return 1;
    wav_writer w;
    w.delay = false;
    w.open(str(file), format, 3600, false);
    for (int at = 0; at + 160 <= pcm.length(); at += 160) w.write(pcm.substr(at, 160));
    w.release();
    run_audio_requests();
    return file_not_empty(str(file)) ? 0 : 1;
}

int moh(int port, int seconds) {
    register_codecs();
    audio_source source;
    {
        mutex_holder h(srv_run_mutex);
        source.set(str::format("rtp:%d", port));
    }
    // The exchange's own media thread reads the stream's sockets and hands
    // each datagram to moh_rtp::receive.
    std::thread media(run_pbxsrv_rtp);
    auto next = std::chrono::steady_clock::now();
    auto end = next + std::chrono::seconds(seconds);
    int changes = 0, last = -1;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_until(next);
        next += std::chrono::milliseconds(10);
        mutex_holder h(srv_run_mutex);
        put(source.read(160));
        int w = moh_rtps[port].write_position();
        if (w != last) changes++;
        last = w;
    }
    rtp_thread_queue.request_stop();
    media.join();
    fprintf(stderr, "write position moved %d times\n", changes);
    return changes > 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Two threads in the moh mode: the locks are real, as after start-up.
    lock_bypass = false;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "play" && argc == 3) return play(argv[2]);
    if (cmd == "record" && argc == 5) return record(argv[2], atoi(argv[3]), argv[4]);
    if (cmd == "join" && argc == 5) return append_wav_file(str(argv[2]), str(argv[3]), str(argv[4])) ? 0 : 1;
    if (cmd == "moh" && argc == 4) return moh(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: audio_file_tool play|record|join|moh ...\n");
    return 2;
}
