/*
 * Stores a recording as a WAV file. PCM passes through write, which may hold some of it back in
 * the delay line, to add_samples, which encodes it into a buffer. A full buffer goes to the audio
 * file thread as an append request, and the release of the last handle sends the closing one.
 * Copies of a handle share one counted recording, including its buffer and its limit.
 * append_wav_file stands apart: it joins two finished files directly.
 */
#include "codecs/wav_writer.h"

#include <cstring>

#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "core/file.h"
#include "core/log.h"

namespace {

// A recording is sent in blocks once this much is buffered.
constexpr int append_block_size = 64000;
// With delay set: bytes dropped at the start, and the bytes held back.
constexpr int delay_start_bytes = 410;
constexpr int delay_line_bytes = 2050;

}  // namespace

wav_writer::wav_writer(const wav_writer& o) : delay(o.delay), rec(o.rec) {
    if (rec) rec->refcount++;
}

wav_writer& wav_writer::operator=(const wav_writer& o) {
    if (this == &o) return *this;
    if (o.rec) o.rec->refcount++;
    // Sends the final request of the recording held so far if this was its last handle.
    release();
    rec = o.rec;
    delay = o.delay;
    return *this;
}

wav_writer::~wav_writer() { release(); }

void wav_writer::open(const str& name, int format, int seconds, bool append) {
    release();
    if (!audio_name_allowed(name)) {
        log_media(2, str::format("WAV: Refusing file name %s", name));
        return;
    }
    rec = new wav_recording;
    rec->name = name;
    rec->format = format;
    // The limit in 10 ms frames: 60 seconds give 6000. The cap keeps seconds * 100 inside an int.
    // Zero or negative seconds give a limit of 0, with which add_samples stores nothing.
    rec->max_frames = seconds > 0 ? (seconds > 20000000 ? 2000000000 : seconds * 100) : 0;
    rec->swap = is_big_endian();
    rec->new_file = !append || !file_not_empty(name);
    if (format == wav_gsm) rec->gsm.reset();
}

void wav_writer::write(const str& pcm) {
    if (!rec) return;
    rec->received += pcm.length();
    if (!delay) {
        add_samples(pcm);
        return;
    }
    if (rec->received <= delay_start_bytes) return;
    rec->delay_line.push_back(pcm);
    // Estimates the line as if each block had the size of this one. With 320-byte blocks the
    // seventh makes 2240 and pushes out the oldest, so six blocks (120 ms) stay behind. release
    // drops them, which trims the end of the recording.
    if ((int64_t)pcm.length() * (int64_t)rec->delay_line.size() > delay_line_bytes) {
        str oldest = rec->delay_line.front();
        rec->delay_line.pop_front();
        add_samples(oldest);
    }
}

void wav_writer::add_samples(const str& pcm) {
    wav_recording* r = rec;
    if (r->frames >= r->max_frames) return;
    if (r->format != wav_gsm) {
        r->frames += pcm.length() / 160;
        if (r->swap) {
            str copy = pcm;
            swap_sample_bytes(copy.writable_data(), copy.length());
            r->buffer += copy;
        } else {
            r->buffer += pcm;
        }
        r->written += pcm.length();
    } else {
        r->gsm_input += pcm;
        // The encoder takes 320 samples (640 bytes) at a time, so with 320-byte blocks every
        // second call yields a GSM block, counted as four frames. A shorter rest is not stored at
        // release.
        if (r->gsm_input.length() < 640 || !r->gsm.valid()) return;
        int16_t samples[gsm_coder::pair_samples];
        memcpy(samples, r->gsm_input.data(), sizeof samples);
        r->gsm_input = r->gsm_input.substr(640);
        uint8_t block[wav_gsm_block];
        r->gsm.encode_pair(samples, block);
        r->buffer.append(block, wav_gsm_block);
        r->frames += 4;
        r->written += wav_gsm_block;
    }
    if (r->buffer.length() > append_block_size) {
        post_append_request(r->name, r->buffer, r->format, r->new_file, false, r->written);
        r->new_file = false;
        r->buffer = str();
    }
}

void wav_writer::rename(const str& new_name) {
    if (!rec) return;
    if (!audio_name_allowed(new_name)) {
        log_media(2, str::format("WAV: Refusing file name %s", new_name));
        return;
    }
    mutex_holder h(audio_mutex);
    // The request needs the old name, so rec->name changes after it. The nolock call relies on
    // audio_mutex being held here.
    post_rename_request_nolock(rec->name, new_name);
    rec->name = new_name;
}

void wav_writer::release() {
    if (!rec) return;
    wav_recording* r = rec;
    rec = nullptr;
    if (--r->refcount > 0) return;
    // Posted even when the buffer is empty, because the true marks the end of the recording.
    post_append_request(r->name, r->buffer, r->format, r->new_file, true, r->written);
    delete r;
}

bool append_wav_file(const str& target, const str& first, const str& second) {
    for (const str* name : {&target, &first, &second}) {
        if (!audio_name_allowed(*name)) {
            log_media(2, str::format("WAV: Refusing file name %s", *name));
            return false;
        }
    }
    // Both files are in memory before the target is written, so target may be the same file as
    // first or second.
    str a = read_file(first, true), b = read_file(second, true);
    str data_a, data_b;
    int format_a = -1, format_b = -1;
    if (a.length() >= wav_max_file_size || b.length() >= wav_max_file_size) return false;
    bool ok_a = wav_read_chunks(a, data_a, format_a);
    bool ok_b = wav_read_chunks(b, data_b, format_b);
    if (format_a != format_b) {
        log_media(3, str::format("Cannot append %s to %s: Different codec", first, second));
        return false;
    }
    if (!ok_a || !ok_b) {
        log_media(3, str::format("Cannot append %s to %s: No audio data", first, second));
        return false;
    }
    str header;
    if (format_a == wav_pcm)
        header = wav_recording_header(wav_pcm);
    else if (format_a == wav_gsm)
        header = wav_recording_header(wav_gsm);
    else if (format_a == wav_mulaw)
        header = wav_mulaw_header();
    else {
        log_media(3, str::format("Cannot append %s to %s: Unsupported codec", first, second));
        return false;
    }
    int64_t data_size = (int64_t)data_a.length() + data_b.length();
    if (data_size + header.length() >= wav_max_file_size) return false;
    char* h = header.writable_data();
    // The RIFF size leaves out its own first 8 bytes: a 44-byte header with 3200 data bytes would
    // get 3236 here and 3200 in its last four bytes.
    put_le32(h + 4, (uint32_t)(data_size + header.length() - 8));
    put_le32(h + header.length() - 4, (uint32_t)data_size);
    if (format_a == wav_gsm) put_le32(h + 48, 12800);
    str out = header;
    out += data_a;
    out += data_b;
    if (!write_file(out, target)) return false;
    // A player of the old content would otherwise go on with a stale copy.
    post_reload_request(target);
    return true;
}
