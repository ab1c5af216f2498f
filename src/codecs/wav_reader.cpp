/*
 * Plays a WAV file, or silence made in memory, as 16-bit PCM. Opening only posts a read request;
 * read returns silence until the audio file thread has put the file in the cache, and then
 * parse_header finds the format and the data range. From there read fetches bytes from the cache,
 * converts them by format and moves the position by the speed. Copies of a reader share one
 * counted wav_file, and with it position and speed; the last to let go posts the matching close.
 */
#include "codecs/wav_reader.h"

#include <cstring>

#include "codecs/codec_state.h"
#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "core/log.h"

namespace {

// The decoder's state and the PCM left over from the last block go together; otherwise a restart
// would first play the rest of the old place.
void fresh_gsm(wav_file* f) {
    f->gsm.reset();
    f->decoded = str();
}

// "space" followed by a decimal number of at least 1; 0 otherwise.
int space_tenths(const str& name) {
    if (name.length() <= 5 || name.substr(0, 5) != "space") return 0;
    str digits = name.substr(5);
    int64_t n = 0;
    for (int i = 0; i < digits.length(); i++) {
        unsigned c = digits.at(i);
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
        // Longer than any int of bytes would hold.
        if (n > wav_max_file_size / 1600) return 0;
    }
    // "space0" yields 0 like a name that does not match, so open treats it as a file name.
    return (int)n;
}

str zeros(int n) { return n > 0 ? str('\0', n) : str(); }

}  // namespace

wav_reader::wav_reader(const wav_reader& o) : file(o.file), speed(o.speed) {
    if (file) file->refcount++;
}

wav_reader& wav_reader::operator=(const wav_reader& o) {
    if (this == &o) return *this;
    // When both readers already share one file the count goes 2, 3, 2: nothing is freed and no
    // close request is posted.
    if (o.file) o.file->refcount++;
    release();
    file = o.file;
    speed = o.speed;
    return *this;
}

wav_reader::~wav_reader() { release(); }

void wav_reader::release() {
    if (!file) return;
    wav_file* f = file;
    file = nullptr;
    if (--f->refcount > 0) return;
    // Only a file with a name had a read request posted, so silence and refused names must not
    // post a close.
    if (!f->name.empty()) post_read_close_request(f->name);
    delete f;
}

void wav_reader::open(const str& name, bool keep) {
    release();
    if (name.empty()) {
        log_media(1, str("Trying to open file without filename"));
        return;
    }
    file = new wav_file;
    file->swap = is_big_endian();
    int tenths = space_tenths(name);
    if (tenths > 0) {
        file->loaded = true;
        file->format = wav_silence;
        // 1600 bytes are 800 samples, 100 ms: "space5" gives 8000 bytes or half a second.
        file->data_size = file->length = tenths * 1600;
        return;
    }
    if (!audio_name_allowed(name)) {
        // Plays as a file that could not be read: nothing, at once.
        log_media(2, str::format("WAV: Refusing file name %s", name));
        file->loaded = true;
        return;
    }
    // Set only now, past the early returns: a name here means that a read was posted and a close
    // is owed.
    file->name = name;
    post_read_request(name, keep);
}

void wav_reader::parse_header() {
    if (!file || file->loaded || file->name.empty()) return;
    mutex_holder h(audio_mutex);
    auto it = wav_cache.find(file->name);
    // Not in the cache yet: loaded stays false, and the next read tries again.
    if (it == wav_cache.end()) return;
    const str& content = it->second.data;
    // Set before the content is checked, so an empty or foreign file counts as loaded with length
    // 0 and ends at once instead of being waited for.
    file->loaded = true;
    file->data_size = file->length = 0;
    if (!is_riff_wave(content)) return;
    bool have_fmt = false, have_data = false;
    int offset = 12;
    wav_chunk c;
    while (!(have_fmt && have_data) && wav_next_chunk(content, offset, c)) {
        if (c.id == "fmt ") {
            have_fmt = true;
            file->format = (int)content.at(c.offset);
            if (file->format == wav_gsm) fresh_gsm(file);
            unsigned channels = read_le16(content, c.offset + 2);
            unsigned rate = read_le16(content, c.offset + 4);
            // A wrong channel count or rate is only logged; the file still plays, as if it were
            // mono at 8000.
            if (channels != 1)
                log_media(2, str::format("WAV: File %s has %d channels (should be 1)", file->name, (int)channels));
            if (rate != 8000)
                log_media(2, str::format("WAV: File %s has a sampling rate of %d (should be 8000)", file->name, (int)rate));
        } else if (c.id == "data") {
            have_data = true;
            file->data_start = c.offset;
            file->position = 0;
            // Brings in a speed that was set on this reader before the file was there.
            file->speed = speed;
            // The declared size is bounded by what the file holds.
            file->data_size = file->length = c.available;
        }
    }
}

// Returns either n bytes or an empty text. Zeros mean paused or not loaded yet, so the caller goes
// on asking; the empty text means the end, or that the cache no longer holds the bytes. A tail
// shorter than n is not played.
str wav_reader::read(int n) {
    if (n <= 0) return str();
    if (!file || file->speed == 0) return zeros(n);
    if (!file->loaded) {
        parse_header();
        if (!file->loaded) return zeros(n);
    }
    wav_file* f = file;
    str out;
    const int64_t speed_now = f->speed;
    switch (f->format) {
        case wav_gsm: {
            // One block decodes to 640 bytes, so with n = 160 it serves four reads; the rest waits
            // in decoded.
            while (f->decoded.length() < n) {
                if ((int64_t)f->position + wav_gsm_block > f->length || f->position < 0 || !f->gsm.valid()) return str();
                uint8_t block[wav_gsm_block];
                if (!wav_cache_read(f->name, f->data_start + f->position, wav_gsm_block, true, block)) return str();
                // The speed multiplies the step, not the amount read: at 2 every other block is
                // skipped, at -1 the walk goes backwards. From position 0 at -1, next is -65,
                // which is stored as -1 and then turned into position 0 and speed 0.
                int64_t next = f->position + f->speed * (int64_t)wav_gsm_block;
                f->position = next > f->length ? f->length : (int)(next < 0 ? -1 : next);
                if (f->position < 0) {
                    f->position = 0;
                    f->speed = 0;
                }
                int16_t pcm[gsm_coder::pair_samples];
                f->gsm.decode_pair(block, pcm);
                f->decoded.append(pcm, (int)sizeof pcm);
            }
            out = f->decoded.left(n);
            f->decoded = f->decoded.substr(n);
            return out;
        }
        case wav_mulaw: {
            // One file byte becomes one 2-byte sample: n = 160 takes 80 bytes.
            int half = n / 2;
            if ((int64_t)f->position + half > f->length || f->position < 0) return str();
            unsigned char raw[4096];
            // Requests of up to 8192 output bytes use the stack buffer; larger ones get a heap
            // buffer, freed below before a failed read returns.
            unsigned char* bytes = half <= (int)sizeof raw ? raw : new unsigned char[half];
            bool ok = wav_cache_read(f->name, f->data_start + f->position, half, true, bytes);
            if (ok) {
                out = str(nullptr, half * 2);
                int16_t* s = reinterpret_cast<int16_t*>(out.writable_data());
                for (int i = 0; i < half; i++) s[i] = ulaw_decode(bytes[i]);
            }
            if (bytes != raw) delete[] bytes;
            if (!ok) return str();
            // With 80 bytes read at speed 2 the position moves 160. A result before the start is
            // stored as -1, the mark tested after the switch.
            int64_t next = f->position + speed_now * half;
            f->position = next > f->length ? f->length : (int)(next < 0 ? -1 : next);
            break;
        }
        case wav_silence: {
            if ((int64_t)f->position + n > f->length) return str();
            // Silence moves by n at any speed but 0, since all of it sounds alike.
            f->position += n;
            return zeros(n);
        }
        // Takes PCM and also any format code without a case of its own, read as 16-bit linear.
        default: {
            if ((int64_t)f->position + n > f->length || f->position < 0) return str();
            out = str(nullptr, n);
            char* p = out.writable_data();
            if (!wav_cache_read(f->name, f->data_start + f->position, n, true, p)) return str();
            if (f->swap) swap_sample_bytes(p, n);
            int64_t next = f->position + speed_now * n;
            f->position = next > f->length ? f->length : (int)(next < 0 ? -1 : next);
            break;
        }
    }
    if (f->position < 0) {
        // Backwards past the start: the reader stops there and pauses.
        f->position = 0;
        // From here read returns zeros, not the empty text, until set_speed gives another speed.
        f->speed = 0;
    }
    return out;
}

// Moves forward only, by whole blocks: 100 ms is two GSM blocks (130 bytes, really 80 ms) but 1600
// bytes of PCM. A seek before the header is parsed is lost, as parse_header sets the position to
// 0.
void wav_reader::seek(int ms) {
    if (!file || ms <= 0) return;
    int64_t bytes;
    if (file->format == wav_gsm)
        bytes = (int64_t)(ms / 40) * wav_gsm_block;
    else if (file->format == wav_mulaw)
        bytes = (int64_t)(ms / 10) * 80;
    else
        bytes = (int64_t)(ms / 10) * 160;
    if (bytes <= 0) return;
    int64_t next = file->position + bytes;
    file->position = next > file->length ? file->length : (int)next;
}

int wav_reader::duration() const {
    if (!file) return 0;
    if (file->format == wav_gsm) return file->length / wav_gsm_block * 40;
    if (file->format == wav_mulaw) return file->length / 80 * 10;
    // Silence is counted like PCM: the 8000 bytes of "space5" give 500 ms.
    return file->length / 160 * 10;
}

void wav_reader::rewind() {
    if (!file) return;
    file->position = 0;
    // GSM frames build on the state left by earlier ones, so the first block needs a fresh
    // decoder.
    if (file->format == wav_gsm) fresh_gsm(file);
}

void wav_reader::set_speed(int s) {
    // Kept in the reader as well, because parse_header copies it into the file once that is
    // loaded.
    speed = s;
    if (file) file->speed = s;
}

// Turns a GSM file into a PCM file; content that is not GSM or cannot be converted comes back
// unchanged. An incomplete last block is dropped.
str wav_as_pcm(const str& content) {
    str data;
    int format = 0;
    if (!wav_read_chunks(content, data, format) || (format & 0xff) != wav_gsm) return content;
    const int blocks = data.length() / wav_gsm_block;
    const int64_t size = (int64_t)blocks * gsm_coder::pair_samples * 2;
    // Ten times the GSM data: a file near the WAV size bound stays as it is.
    if (size + wav_pcm_header_size >= wav_max_file_size) return content;
    str out = wav_recording_header(wav_pcm);
    char* h = out.writable_data();
    // 50 blocks (3250 bytes) give size 32000: the RIFF size is 32036 and the data size, at 40, is
    // 32000. Both are written before the appends below, which may move the buffer h points to.
    put_le32(h + 4, (uint32_t)(size + wav_pcm_header_size - 8));
    put_le32(h + wav_pcm_header_size - 4, (uint32_t)size);
    // One decoder serves all blocks in order, as each depends on the state the previous one left.
    gsm_coder gsm;
    if (!gsm.valid()) return content;
    const bool swap = is_big_endian();
    for (int i = 0; i < blocks; i++) {
        int16_t pcm[gsm_coder::pair_samples];
        gsm.decode_pair((const uint8_t*)data.data() + (int64_t)i * wav_gsm_block, pcm);
        // The decoder gives samples in the host's byte order, while the file needs little-endian.
        if (swap) swap_sample_bytes((char*)pcm, (int)sizeof pcm);
        out.append(pcm, (int)sizeof pcm);
    }
    return out;
}
