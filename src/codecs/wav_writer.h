// A recording: 16-bit PCM or GSM 06.10 WAV files written through the audio
// file thread in blocks of more than 64000 bytes, plus the joining of two
// files for the voicemail side.
//
// Threads: a handle and its recording object are used by one owner at a
// time (the leg or mixer that records); blocks go to the audio file thread
// as append requests. append_wav_file runs on the calling thread and does
// its own file I/O (call-control half).
#pragma once

#include <deque>

#include "codecs/gsm_coder.h"
#include "core/str.h"

struct wav_recording {
    int refcount = 1;
    int received = 0;     // bytes handed to write
    int written = 0;      // data bytes of the file so far
    int max_frames = 0;   // maximum seconds x 100
    int frames = 0;       // 10 ms frames stored
    str name;
    str buffer;           // encoded data not yet sent
    std::deque<str> delay_line;
    int format = 1;       // 49 writes GSM, anything else 16-bit PCM
    bool new_file = true; // the next append starts the file with a header
    bool swap = false;
    str gsm_input;        // PCM waiting to make up 320 samples
    gsm_coder gsm;        // WAV49 encoder
};

class wav_writer {
public:
    wav_writer() = default;
    wav_writer(const wav_writer& o);
    wav_writer& operator=(const wav_writer& o);
    ~wav_writer();

    // Starts a recording (the handle is released first). With append set
    // the file gets no new header when it exists and is not empty. A name
    // that leaves the working directory is refused: the handle stays closed.
    void open(const str& name, int format, int seconds, bool append);
    void write(const str& pcm);
    // Later blocks go to the new name; the file is moved on the audio file
    // thread at its next wake-up.
    void rename(const str& new_name);
    bool is_open() const { return rec != nullptr; }
    // The last handle sends the final block: the file gets its sizes and
    // FileWritten is posted.
    void release();

    // 1 (the default) holds back the first 20 ms and the last 120 ms.
    bool delay = true;

private:
    void add_samples(const str& pcm);
    wav_recording* rec = nullptr;
};

// Writes target as one WAV file with the audio of first followed by that
// of second, when both have the same format code. The file is replaced
// whole (temporary file, sync, rename) and a cached copy is read anew.
bool append_wav_file(const str& target, const str& first, const str& second);
