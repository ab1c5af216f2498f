// The WAV cache and the audio file thread.
//
// Every blocking file operation on audio files (reading a prompt, appending
// a block of a recording, deleting, renaming) is a request queued for the
// audio file thread; the media path only reads file contents that the
// thread has put into the cache.
//
// Locking: audio_mutex guards audio_requests and wav_cache with its entries.
// The audio file thread holds it except while it waits on audio_sema and
// while it touches files. Functions ending in _nolock expect the caller to
// hold audio_mutex; the others take it themselves. A str crosses to the
// thread only inside a request queued under the lock.
#pragma once

#include <deque>
#include <map>

#include "core/mutex.h"
#include "core/str.h"
#include "core/timer.h"

struct wav_cache_entry {
    int refcount = 0;   // readers that use the file
    bool keep = false;  // stays when refcount falls to 0
    str data;           // the whole file; empty when it could not be read
};

enum audio_request_kind {
    audio_read = 0,
    audio_read_close = 1,
    audio_append = 2,
    audio_delete = 3,
    audio_rename = 4,
    // Reads a cached file anew after something else rewrote it; nothing
    // when the file is not cached.
    audio_reload = 5
};

struct audio_request {
    int kind = audio_read;
    str name;
    str data;           // bytes to append; the new name of a rename
    int format = 0;     // format code of an append
    bool flag = false;  // keep for a read; new file for an append
    bool final = false; // last append of a recording
    int length = 0;     // data bytes of the recording so far
};

// The audio file thread never ends, so what it waits on and works with is
// never destroyed: it stays valid while the process exits around it.
extern mutex& audio_mutex;
extern semaphore& audio_sema;
extern std::deque<audio_request>& audio_requests;
extern std::map<str, wav_cache_entry>& wav_cache;

// Posters: each queues one request under audio_mutex and posts audio_sema.
// With keep set and the file cached, a read only counts the new reader.
void post_read_request(const str& name, bool keep);
void post_read_close_request(const str& name);
void post_append_request(const str& name, const str& data, int format, bool new_file, bool final, int length);
// Queues without posting audio_sema: the next wake-up carries it out.
void post_rename_request_nolock(const str& name, const str& new_name);
// Queues a reload of a file that was rewritten outside the thread.
void post_reload_request(const str& name);

// DeleteFile of the link: drops the file from the cache and removes it
// (quietly) on the audio file thread. Names from outside that leave the
// working directory are refused.
void delete_audio_file(const str& name);

// Copies count bytes from offset of the cached file into out. False when
// the file is not cached or holds fewer bytes there. With lock set it
// takes audio_mutex, otherwise the caller holds it.
bool wav_cache_read(const str& name, int offset, int count, bool lock, void* out);

// "WAV cache: %d" with the number of entries.
str print_wav_cache();

// Carries out every queued request (one wake-up of the thread). The caller
// does not hold audio_mutex.
void run_audio_requests();
// Body of the audio file thread: waits on audio_sema, then runs the queue;
// never returns.
void audio_file_thread_loop();
