// A playable audio file: prompts, music, messages. Reads come from the WAV
// cache in memory; a file that is still loading plays as silence.
//
// Threads: a handle and the file object it shares with its copies are used
// by one owner at a time (the leg or mixer that holds it, on the media
// path); only the cache, under audio_mutex, is shared with the audio file
// thread.
#pragma once

#include "codecs/gsm_coder.h"
#include "core/str.h"

// The content of a WAV file as a browser can play it: a GSM file (format
// 49, what the mailbox records) decoded to 16-bit PCM of 8000 Hz with a
// header of its own; any other content comes back as it is. Whole GSM
// blocks only; a cut last block is left out. No state, no lock.
str wav_as_pcm(const str& content);

// The object that handles share.
struct wav_file {
    int refcount = 1;
    str name;            // empty for silence
    bool loaded = false; // header parsed
    int data_size = 0;   // bytes of the data chunk present in the file
    int data_start = 0;  // file offset of the data
    int position = 0;    // bytes from the data start
    int length = 0;      // bytes that may be played
    int speed = 1;       // 1 plays, 0 pauses, >1 skips ahead, <0 backwards
    int format = 1;
    str decoded;         // GSM samples decoded but not yet played
    bool swap = false;   // big-endian host
    gsm_coder gsm;       // WAV49 decoder
};

class wav_reader {
public:
    wav_reader() = default;
    wav_reader(const wav_reader& o);
    wav_reader& operator=(const wav_reader& o);
    ~wav_reader();

    // Opens a file (the handle is released first). "spaceN" (N >= 1) is N
    // tenths of a second of silence; keep leaves the file in the cache after
    // its last reader. A name that leaves the working directory is refused
    // and plays as an empty file.
    void open(const str& name, bool keep);
    // The next n bytes of 16-bit PCM: n zero bytes while loading, paused or
    // closed; empty at the end (fewer than n bytes left) or when the file
    // could not be read.
    str read(int n);
    void seek(int ms);
    int duration() const;
    void rewind();
    void set_speed(int speed);
    bool is_open() const { return file != nullptr; }
    bool is_loaded() const { return file && file->loaded; }
    void release();

    // Parses the header once the file is cached; takes audio_mutex.
    void parse_header();

private:
    wav_file* file = nullptr;
    int speed = 1;
};
