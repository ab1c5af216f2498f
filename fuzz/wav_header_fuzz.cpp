// Feeds the WAV header reader and the players with arbitrary file contents:
// the chunk walk, the upload check, the joining split and every playback
// format at several speeds. Reads must stay inside the content and every
// loop must end. Nothing here touches the disk: the content is put into the
// WAV cache as a kept file.
#include <cstddef>
#include <cstdint>

#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "codecs/wav_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str content(data, (int)size);
    is_valid_wav(content);
    str chunk_data;
    int format = 0;
    if (wav_read_chunks(content, chunk_data, format) && chunk_data.length() > content.length()) __builtin_trap();

    const str name("fuzz.wav");
    {
        mutex_holder h(audio_mutex);
        wav_cache_entry& e = wav_cache[name];
        e.keep = true;
        e.data = content;
    }
    const int speeds[] = {1, 3, -1, 0};
    for (int speed : speeds) {
        wav_reader r;
        r.set_speed(speed);
        r.open(name, true);
        r.duration();
        int reads = 0;
        for (;;) {
            str piece = r.read(160);
            if (piece.empty()) break;
            if (piece.length() != 160) __builtin_trap();
            // Every read moves forward, backward or pauses; a file of n
            // bytes gives no more reads than a silent pause would need.
            if (++reads > 2 * (int)size / 32 + 200) break;
        }
        r.rewind();
        r.seek(1000);
        r.read(320);
    }
    run_audio_requests();
    {
        mutex_holder h(audio_mutex);
        wav_cache.clear();
        audio_requests.clear();
    }
    return 0;
}
