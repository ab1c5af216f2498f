// What a call leg plays as music on hold: a file that loops in step with
// the program clock (every listener of a file hears the same moment),
// silence, or a music-on-hold RTP stream ("rtp:" and a port).
//
// Locking: a source is used under srv_run_mutex by its leg (set where the
// leg's music-on-hold setting is handled, read on the media path).
#pragma once

#include "codecs/wav_reader.h"
#include "core/str.h"

class audio_source {
public:
    enum source_kind { kind_file = 0, kind_silence = 1, kind_stream = 2 };

    int kind = kind_file;
    str name;
    int position = 0;   // read position in the stream's ring, in samples
    int reads = 0;      // reads from the stream so far
    wav_reader reader;  // the file
    bool sync_pending = false;
    int port = 0;

    // Chooses the kind and opens the file (kept in the WAV cache) or the
    // stream.
    void set(const str& name);
    // The next n bytes of 16-bit PCM; always n bytes.
    str read(int n);
    // Empties the name and releases the file; the kind stays.
    void clear();
};
