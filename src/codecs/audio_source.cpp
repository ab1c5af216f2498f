/*
 * Turns a music-on-hold name into a kind of source and then delivers its audio in chunks of
 * exactly the requested size. set picks silence, file or stream once, and read branches on that
 * choice, filling shortfalls with zero samples. Stream reads follow a ring that moh_rtp fills and
 * steer clear of its write position, while file reads first line up with the program clock and
 * then loop.
 */
#include "codecs/audio_source.h"

#include "codecs/moh_rtp.h"
#include "config/process_options.h"
#include "core/log.h"

namespace {

str zeros(int n) { return n > 0 ? str('\0', n) : str(); }

// The port of "rtp:N", 1 to 65535; 0 for anything else.
int stream_port(const str& text) {
    // Five digits at most keep the sum within an int; "70000" gets through here and fails the
    // range test at the end.
    if (text.empty() || text.length() > 5) return 0;
    int port = 0;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') return 0;
        port = port * 10 + (int)(c - '0');
    }
    return port <= 65535 ? port : 0;
}

}  // namespace

void audio_source::set(const str& new_name) {
    name = new_name;
    int colon = new_name.find(":");
    if (colon >= 0 && new_name.left(colon) == "rtp") {
        reader.release();
        int p = stream_port(new_name.substr(colon + 1));
        if (p == 0) {
            if (log_enabled(LOG_MEDIA, 2))
                write_log(LOG_MEDIA, 2, str::format("MOH: Bad music-on-hold stream %s", new_name), str::null);
            kind = kind_silence;
            return;
        }
        kind = kind_stream;
        port = p;
        moh_rtp& stream = moh_rtps[p];
        stream.open(p);
        // Half a ring from the writer leaves equal room for drift either way.
        position = stream.write_position() + moh_ring_size / 2;
        reads = 0;
        return;
    }
    if (new_name.empty()) {
        reader.release();
        kind = kind_silence;
        return;
    }
    kind = kind_file;
    reader.open(new_name, true);
    sync_pending = true;
}

void audio_source::clear() {
    name = str();
    reader.release();
}

str audio_source::read(int n) {
    if (n <= 0) return str();
    if (kind == kind_silence) return zeros(n);
    if (kind == kind_stream) {
        auto it = moh_rtps.find(port);
        if (it == moh_rtps.end()) return zeros(n);
        moh_rtp& stream = it->second;
        // A read longer than the ring gives the whole ring and silence after it.
        int m = n / 2;
        int span = m > moh_ring_size ? moh_ring_size : m;
        position %= moh_ring_size;
        if (position < 0) position += moh_ring_size;
        while (position + span > moh_ring_size) position -= moh_ring_size;
        str out = stream.read(position, m);
        position += span;
        // Every sixteenth read moves one chunk ahead or back when the writer is over three
        // quarters or under a quarter of the ring ahead. The result may lie outside the ring until
        // the next read wraps it.
        if (reads % 16 == 0) {
            mutex_holder h(moh_mutex);
            int distance = stream.write_position_nolock() - position;
            if (distance < 0) distance += moh_ring_size;
            if (distance > moh_ring_size * 3 / 4)
                position += span;
            else if (distance < moh_ring_size / 4)
                position -= span;
        }
        reads++;
        if (out.length() < n) out += zeros(n - out.length());
        return out;
    }
    if (!reader.is_open()) return zeros(n);
    if (sync_pending) {
        if (!reader.is_loaded()) {
            str r = reader.read(n);
            return r.length() == n ? r : zeros(n);
        }
        // Counts in 10 ms steps: 65000 ms after start_time, a 30000 ms file gives 6500 % 3000 =
        // 500, a seek to 5000.
        int d = reader.duration() / 10;
        if (d == 0) return zeros(n);
        int64_t e = rtimestamp::now().ms_since(start_time) / 10;
        if (e < 0) e = 0;
        reader.seek((int)(e % d) * 10);
        sync_pending = false;
    }
    str r = reader.read(n);
    if (r.length() == n) return r;
    // A tail shorter than n is dropped, not joined to the start.
    reader.rewind();
    r = reader.read(n);
    return r.length() == n ? r : zeros(n);
}
