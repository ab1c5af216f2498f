/*
 * Takes WAV files apart and builds their headers, working on texts in memory. The chunk walk is
 * the base: a caller starts at offset 12, behind the RIFF/WAVE mark, and calls wav_next_chunk
 * until it returns false or has what it needs. Chunk sizes come from the file and are cut to the
 * bytes present before they are used to take data. One helper fills the headers for all three
 * formats, and a separate check screens file names.
 */
#include "codecs/wav_format.h"

#include <cstring>

bool is_big_endian() {
    const uint16_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 0;
}

uint32_t read_le32(const str& text, int offset) {
    // The top byte is made unsigned before the shift, so bytes 00 00 00 80 give 0x80000000 and not
    // a negative number.
    return text.at(offset) | (text.at(offset + 1) << 8) | (text.at(offset + 2) << 16) |
           ((uint32_t)text.at(offset + 3) << 24);
}

unsigned read_le16(const str& text, int offset) { return text.at(offset) | (text.at(offset + 1) << 8); }

void put_le32(char* p, uint32_t v) {
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
    p[2] = char((v >> 16) & 0xff);
    p[3] = char((v >> 24) & 0xff);
}

void put_le16(char* p, unsigned v) {
    p[0] = char(v & 0xff);
    p[1] = char((v >> 8) & 0xff);
}

void swap_sample_bytes(char* p, int n) {
    // The last byte of an odd length has no partner and stays as it is.
    for (int i = 0; i + 1 < n; i += 2) {
        char t = p[i];
        p[i] = p[i + 1];
        p[i + 1] = t;
    }
}

bool is_riff_wave(const str& content) {
    return content.length() >= 12 && content.substr(0, 4) == "RIFF" && content.substr(8, 4) == "WAVE";
}

bool wav_next_chunk(const str& content, int& offset, wav_chunk& chunk) {
    const int64_t len = content.length();
    if (offset < 0 || offset + 8LL > len) return false;
    chunk.id = content.substr(offset, 4);
    chunk.size = read_le32(content, offset + 4);
    chunk.offset = offset + 8;
    // In 100 bytes of content, a chunk header at 36 that declares 1000 has its body at 44: rest
    // and available are 56, whole is false, and offset ends at 100. The sums are 64-bit since a
    // declared size may come near 4 GiB.
    const int64_t rest = len - chunk.offset;
    chunk.whole = chunk.size <= rest;
    chunk.available = chunk.whole ? (int)chunk.size : (int)rest;
    // RIFF chunks are word aligned: an odd size is followed by a pad byte.
    int64_t next = (int64_t)chunk.offset + chunk.size + (chunk.size & 1);
    offset = next > len ? (int)len : (int)next;
    return true;
}

// The two chunks may come in either order, and later ones of the same kind are ignored. On false,
// one of the outputs may already have been set.
bool wav_read_chunks(const str& content, str& data, int& format) {
    if (!is_riff_wave(content)) return false;
    bool have_fmt = false, have_data = false;
    int offset = 12;
    wav_chunk c;
    while (!(have_fmt && have_data) && wav_next_chunk(content, offset, c)) {
        if (c.id == "fmt " && !have_fmt) {
            format = (int)content.at(c.offset);
            have_fmt = true;
        } else if (c.id == "data" && !have_data) {
            data = content.substr(c.offset, c.available);
            have_data = true;
        }
    }
    return have_fmt && have_data;
}

namespace {

str header_of(int tag, int fmt_size, unsigned byte_rate, unsigned align, unsigned bits) {
    const bool gsm = tag == wav_gsm;
    // The zero fill matters: the RIFF size, the data size and the fact value are not written below
    // and so start as 0.
    str h('\0', gsm ? wav_gsm_header_size : wav_pcm_header_size);
    char* p = h.writable_data();
    memcpy(p, "RIFF", 4);
    memcpy(p + 8, "WAVEfmt ", 8);
    put_le32(p + 16, (uint32_t)fmt_size);
    put_le16(p + 20, (unsigned)tag);
    put_le16(p + 22, 1);
    put_le32(p + 24, 8000);
    put_le32(p + 28, byte_rate);
    put_le16(p + 32, align);
    put_le16(p + 34, bits);
    if (gsm) {
        // These two fields, an extension of 2 bytes and 320 samples per block, are why fmt_size is
        // 20 for GSM: the body covers 20 to 39 and the fact chunk starts at 40.
        put_le16(p + 36, 2);
        put_le16(p + 38, 320);
        memcpy(p + 40, "fact", 4);
        put_le32(p + 44, 4);
        memcpy(p + 52, "data", 4);
    } else {
        memcpy(p + 36, "data", 4);
    }
    return h;
}

}  // namespace

str wav_recording_header(int format) {
    // 65 bytes hold 320 samples, so 8000 samples a second make 8000 / 320 * 65 = 1625 bytes.
    if (format == wav_gsm) return header_of(wav_gsm, 20, 1625, 65, 0);
    return header_of(wav_pcm, 16, 16000, 2, 16);
}

str wav_mulaw_header() { return header_of(wav_mulaw, 16, 8000, 1, 8); }

bool is_valid_wav(const str& content) {
    if (!is_riff_wave(content)) return false;
    // The walk stays inside both the declared RIFF size and the content.
    int64_t end = (int64_t)read_le32(content, 4) + 8;
    str body = end < content.length() ? content.left((int)end) : content;
    int offset = 12;
    wav_chunk c;
    // The walk does not stop at the first "fmt " chunk, so a second one must pass too. A data
    // chunk cut short is accepted.
    while (wav_next_chunk(body, offset, c)) {
        if (c.id == "fmt ") {
            if (!c.whole || c.size < 16) return false;
            int format = (int)body.at(c.offset);
            if (format != wav_pcm && format != wav_gsm) return false;
            if (read_le16(body, c.offset + 2) != 1) return false;
            if (read_le32(body, c.offset + 4) != 8000) return false;
        } else if (!c.whole && c.id != "data") {
            // A chunk that claims more than the file holds: cut or crafted.
            return false;
        }
    }
    return true;
}

bool audio_name_allowed(const str& name) {
    std::string_view v = name.view();
    if (v.empty() || v[0] == '/' || v[0] == '\\') return false;
    if (v.find('\0') != std::string_view::npos) return false;
    size_t i = 0;
    // Both kinds of slash separate components. "a/../b" is refused at its second component, while
    // "a..b" passes since only a component of exactly two dots counts.
    while (i <= v.size()) {
        size_t j = v.find_first_of("/\\", i);
        if (j == std::string_view::npos) j = v.size();
        if (v.substr(i, j - i) == "..") return false;
        i = j + 1;
    }
    return true;
}
