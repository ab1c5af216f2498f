/*
 * Sets up the codec registry and preference under srv_run_mutex, and runs the audio file loop for
 * its thread.
 */
#include "codecs/codec_start.h"

#include <unistd.h>

#include "codecs/codec_table.h"
#include "codecs/wav_cache.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/server_lock.h"

void init_codecs() {
    mutex_holder h(srv_run_mutex);
    register_codecs();
    load_codec_preference();
}

void run_audio_file_thread() { audio_file_thread_loop(); }
