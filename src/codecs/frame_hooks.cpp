/*
 * Registers the codecs and loads their preference under one mutex holder; the audio file thread's
 * body just sleeps.
 */
#include "codecs/frame_hooks.h"

#include <unistd.h>

#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/mutex.h"
#include "sipserver/server_lock.h"

void init_codecs() {
    mutex_holder h(srv_run_mutex);
    register_codecs();
    load_codec_preference();
}

int moh_rtps_size() { return 0; }

void run_audio_file_thread() {
    if (log_enabled(LOG_MEDIA, 5)) write_log(LOG_MEDIA, 5, str("Audio: no audio file thread yet"), str::null);
    // Never returns: the calling thread stays here, waking once an hour only to sleep again.
    for (;;) sleep(3600);
}
