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
//       A music-on-hold source "rtp:PORT": datagrams from its sockets go to
//       moh_rtp::receive, the source is read every 10 ms and what it plays
//       is written to standard output; "packets N" on standard error.
#include <poll.h>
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
    source.set(str::format("rtp:%d", port));
    moh_rtp& stream = moh_rtps[port];
    int packets = 0;
    auto next = std::chrono::steady_clock::now();
    auto end = next + std::chrono::seconds(seconds);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd fds[2];
        int n = 0;
        UDP* sockets[2] = {&stream.socket4, &stream.socket6};
        UDP* which[2];
        for (UDP* u : sockets)
            if (u->get_socket() >= 0) {
                fds[n] = {u->get_socket(), POLLIN, 0};
                which[n++] = u;
            }
        int wait = (int)std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now()).count();
        if (poll(fds, (nfds_t)n, wait > 0 ? wait : 0) > 0) {
            for (int i = 0; i < n; i++) {
                if (!(fds[i].revents & POLLIN)) continue;
                str datagram;
                ip_address sender;
                which[i]->receive_from(datagram, sender, buffer, sizeof buffer);
                if (datagram.empty()) continue;
                packets++;
                stream.receive(datagram);
            }
        }
        while (std::chrono::steady_clock::now() >= next) {
            put(source.read(160));
            next += std::chrono::milliseconds(10);
        }
    }
    fprintf(stderr, "packets %d\n", packets);
    return packets > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "play" && argc == 3) return play(argv[2]);
    if (cmd == "record" && argc == 5) return record(argv[2], atoi(argv[3]), argv[4]);
    if (cmd == "join" && argc == 5) return append_wav_file(str(argv[2]), str(argv[3]), str(argv[4])) ? 0 : 1;
    if (cmd == "moh" && argc == 4) return moh(atoi(argv[2]), atoi(argv[3]));
    fprintf(stderr, "usage: audio_file_tool play|record|join|moh ...\n");
    return 2;
}
