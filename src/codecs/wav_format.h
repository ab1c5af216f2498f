// The WAV file layout the exchange reads and writes: little-endian numbers,
// the chunk walk, the two recording headers, the mu-law expansion table,
// the check of uploaded files and of file names that come from outside.
//
// Pure functions of their arguments; no state and no lock.
#pragma once

#include <cstdint>

#include "core/str.h"

// Format codes (the low byte of a file's format tag).
enum wav_format_code {
    wav_pcm = 1,       // 16-bit linear, 160 bytes per 10 ms
    wav_mulaw = 7,     // one byte per sample, 80 bytes per 10 ms
    wav_gsm = 49,      // GSM 06.10, two frames in a 65-byte block per 40 ms
    wav_silence = 255  // silence made in memory ("spaceN")
};

constexpr int wav_pcm_header_size = 44;
constexpr int wav_gsm_header_size = 60;
constexpr int wav_gsm_block = 65;
// Files from this size on are refused: every size and offset of a WAV file
// is kept in an int.
constexpr int64_t wav_max_file_size = 0x7fffffff;

bool is_big_endian();
// Little-endian numbers at an offset of a text; bytes past its end read as 0.
uint32_t read_le32(const str& text, int offset);
unsigned read_le16(const str& text, int offset);
void put_le32(char* p, uint32_t v);
void put_le16(char* p, unsigned v);
// Swaps the two bytes of every 16-bit sample in place (big-endian hosts).
void swap_sample_bytes(char* p, int n);

// One chunk of a RIFF file. The size is the unsigned 32-bit size the file
// declares; available is what of it the file really holds, so a reader
// never goes past the content whatever a file declares.
struct wav_chunk {
    str id;          // four bytes
    uint32_t size;   // declared
    int offset;      // first byte of the chunk's body in the content
    int available;   // bytes of the body present: min(size, rest of content)
    bool whole;      // the declared size fits in the content
};

// True for "RIFF" at 0 and "WAVE" at 8.
bool is_riff_wave(const str& content);
// Reads the chunk header at offset (start with 12) and moves offset past
// the chunk (and its pad byte for an odd size). False when fewer than 8
// header bytes remain. Ends: offset only grows, and a chunk that runs past
// the content puts it at the end.
bool wav_next_chunk(const str& content, int& offset, wav_chunk& chunk);

// The format code of the first "fmt " chunk and the bytes of the first
// "data" chunk of a RIFF/WAVE file (bounded by the content). False when
// the file is no RIFF/WAVE file or lacks one of the two.
bool wav_read_chunks(const str& content, str& data, int& format);

// The header a recording starts with: 44 bytes of 16-bit PCM for any format
// but GSM, 60 bytes for GSM (49). Both sizes are 0 until the recording ends.
str wav_recording_header(int format);
// The header of a mu-law file (tag 7, 8 bits, 8000 bytes a second), 44 bytes.
str wav_mulaw_header();

// An uploaded file: RIFF/WAVE whose "fmt " chunks say format 1 or 49, one
// channel and 8000 samples a second.
bool is_valid_wav(const str& content);

// A file name that came from outside (the link, a form, a table cell) may
// name a file only below the working directory: not empty, not absolute,
// no ".." component, no NUL byte. The exchange's own names ("space5",
// "rtp:6000", "audio_en/...", "recordings/...", "audio_moh/...") pass.
bool audio_name_allowed(const str& name);
