/*
 * Runs file work for audio on a thread of its own: posters push requests onto a queue under
 * audio_mutex and wake the thread, which pops them in order and hands each to a handler. The
 * handlers are entered and left with the lock held; those that touch files give it up meanwhile,
 * so what they knew of the cache must be looked up again afterwards. Reads and read closes raise
 * and lower an entry's refcount, which decides when its content may go. Recordings are appended
 * block by block, and the last block also fills in the header's sizes.
 */
#include "codecs/wav_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "codecs/audio_file_events.h"
#include "codecs/wav_format.h"
#include "config/process_options.h"
#include "core/file.h"
#include "core/log.h"

mutex& audio_mutex = *new mutex;
semaphore& audio_sema = *new semaphore;
std::deque<audio_request>& audio_requests = *new std::deque<audio_request>;
std::map<str, wav_cache_entry>& wav_cache = *new std::map<str, wav_cache_entry>;
// Constant initialization has the list ready before any dynamic initializer elsewhere could add a
// listener.
constinit listeners<void(const str& name)> recording_written_listeners;

namespace {

// The semaphore is posted after the inner block has released audio_mutex, so the woken thread does
// not run straight into a lock still held here.
void queue_request(audio_request&& r, bool wake) {
    {
        mutex_holder h(audio_mutex);
        audio_requests.push_back(std::move(r));
    }
    if (wake) audio_sema.post();
}

// The whole content of a regular file below 2 GiB; false when it cannot be
// opened, measured or read whole. O_NONBLOCK keeps a FIFO from stalling
// the thread; only regular files are read.
bool read_whole_file(const str& name, str& out) {
    str path = name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    // The checks use the open descriptor, so they describe the very file that is read. The size
    // bound also lets st_size fit the int below.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= wav_max_file_size) {
        close(fd);
        return false;
    }
    int size = (int)st.st_size;
    str content(nullptr, size);
    // An empty file needs no buffer: the loop does not run and the result is an empty text with
    // true.
    char* p = size > 0 ? content.writable_data() : nullptr;
    int got = 0;
    while (got < size) {
        ssize_t r = read(fd, p + got, (size_t)(size - got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += (int)r;
    }
    close(fd);
    // A short read (the file shrank meanwhile) leaves the content empty.
    out = got == size ? content : str();
    return true;
}

// Counts one more reader, loading the file first when it is not cached. The keep flag is only ever
// raised here, so a later read without it does not undo an earlier one.
void do_read_nolock(audio_request& r) {
    auto it = wav_cache.find(r.name);
    if (it != wav_cache.end()) {
        it->second.refcount++;
        if (r.flag) it->second.keep = true;
        return;
    }
    str content;
    audio_mutex.unlock();
    bool opened = read_whole_file(r.name, content);
    if (!opened) log_media(3, str::format("Could not open WAV file %s", r.name));
    audio_mutex.lock();
    // The entry is made even when the file could not be opened. Its empty data tells a waiting
    // wav_reader that loading is over; with no entry it would go on returning silence.
    wav_cache_entry& e = wav_cache[r.name];
    e.refcount++;
    if (r.flag) e.keep = true;
    e.data = content;
}

void do_read_close_nolock(const audio_request& r) {
    auto it = wav_cache.find(r.name);
    if (it == wav_cache.end()) return;
    // With two readers the first close leaves 1 and the entry stays; the second brings 0 and lets
    // it go.
    if (--it->second.refcount > 0) return;
    it->second.refcount = 0;
    // A kept entry stays cached with no readers, and while flash_operation is set no entry is
    // dropped here.
    if (!it->second.keep && !flash_operation) wav_cache.erase(it);
}

// One write may take fewer bytes than asked, so the loop goes on from where it stopped; an
// interrupted call is repeated.
bool write_all(int fd, const char* p, int n) {
    while (n > 0) {
        ssize_t w = write(fd, p, (size_t)n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (int)w;
    }
    return true;
}

// One block of a recording, without the lock.
void append_block(const audio_request& r) {
    str path = r.name;
    if (r.flag) make_directories(path);
    // Only the first block may create or empty the file. A later block finds no file to open if it
    // was removed meanwhile, and does not start a headerless one. Reading is needed too, for the
    // header walk on the last block.
    int flags = O_RDWR | O_CLOEXEC | (r.flag ? O_CREAT | O_TRUNC : 0);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) return;  // the block is lost; the recording goes on
    const int header = r.format == wav_gsm ? wav_gsm_header_size : wav_pcm_header_size;
    // The seek yields the current size and also places the following writes at the end.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0 || end + (int64_t)r.data.length() + (r.flag ? header : 0) >= wav_max_file_size) {
        // The sizes of a WAV file are 32-bit and ours are int: a recording
        // stops growing before 2 GiB.
        log_media(3, str::format("WAV: File %s is full", r.name));
    } else {
        if (r.flag) write_all(fd, wav_recording_header(r.format).data(), header);
        if (!r.data.empty()) write_all(fd, r.data.data(), r.data.length());
    }
    // Runs for a full file as well, so its header still gets sizes that match what was stored.
    if (r.final) {
        off_t len = lseek(fd, 0, SEEK_END);
        if (len >= 8) {
            // A file the recording was appended to may have a header of
            // another layout (a fact or LIST chunk before the data): its
            // size field is where its own data chunk begins.
            int data_at = header;
            // The walk sees only the first 512 bytes. When no data chunk starts there, data_at
            // keeps the header size of the recording's own format.
            char head[512];
            ssize_t got = pread(fd, head, sizeof head, 0);
            if (got > 12) {
                str h(head, (int)got);
                int offset = 12;
                wav_chunk c;
                while (wav_next_chunk(h, offset, c))
                    if (c.id == "data") {
                        data_at = c.offset;
                        break;
                    }
            }
            char b[4];
            // For 16000 bytes of PCM behind a 44-byte header, len is 16044: the RIFF size at 4
            // becomes 16036 and the data size at 40 becomes 16000.
            put_le32(b, (uint32_t)(len - 8));
            (void)!pwrite(fd, b, 4, 4);
            put_le32(b, (uint32_t)(len > data_at ? len - data_at : 0));
            (void)!pwrite(fd, b, 4, data_at - 4);
        }
    }
    close(fd);
}

// Reads a cached file anew (without the lock) and stores the content, so
// that readers never play a stale copy of a file that changed.
void refresh_entry_nolock(const str& name) {
    if (wav_cache.find(name) == wav_cache.end()) return;
    str content;
    audio_mutex.unlock();
    read_whole_file(name, content);
    audio_mutex.lock();
    // Looked up again because the lock was released during the read; an entry that has gone by now
    // is not brought back. A failed read stores empty content, while refcount and keep stay as
    // they were.
    auto it = wav_cache.find(name);
    if (it != wav_cache.end()) it->second.data = content;
}

void do_append_nolock(const audio_request& r) {
    audio_mutex.unlock();
    append_block(r);
    audio_mutex.lock();
    refresh_entry_nolock(r.name);
    if (r.final) {
        // Listeners run without the lock, so they can post requests of their own, and after the
        // sizes are written and a cached copy is renewed.
        audio_mutex.unlock();
        recording_written_listeners.notify(r.name);
        audio_mutex.lock();
    }
}

// The entry goes whatever its refcount. Readers still playing the file get false from
// wav_cache_read, and their later close requests find no entry and do nothing.
void do_delete_nolock(const audio_request& r) {
    wav_cache.erase(r.name);
    audio_mutex.unlock();
    remove_file(r.name, true);
    audio_mutex.lock();
}

void do_rename_nolock(const audio_request& r) {
    wav_cache.erase(r.name);
    audio_mutex.unlock();
    // The target's directories must exist before the rename, which does not create them.
    make_directories(r.data);
    rename_file(r.name, r.data);
    audio_mutex.lock();
}

}  // namespace

void post_read_request(const str& name, bool keep) {
    // This shortcut overtakes requests still in the queue. A close waiting there cannot drop the
    // entry, because keep is set before it runs: a count of 1 becomes 2 here and 1 after that
    // close.
    if (keep) {
        mutex_holder h(audio_mutex);
        auto it = wav_cache.find(name);
        if (it != wav_cache.end()) {
            it->second.refcount++;
            it->second.keep = true;
            return;
        }
    }
    audio_request r;
    r.kind = audio_read;
    r.name = name;
    r.flag = keep;
    queue_request(std::move(r), true);
}

void post_read_close_request(const str& name) {
    audio_request r;
    r.kind = audio_read_close;
    r.name = name;
    queue_request(std::move(r), true);
}

void post_append_request(const str& name, const str& data, int format, bool new_file, bool final, int length) {
    audio_request r;
    r.kind = audio_append;
    r.name = name;
    r.data = data;
    r.format = format;
    r.flag = new_file;
    r.final = final;
    r.length = length;
    queue_request(std::move(r), true);
}

// Pushes directly rather than through queue_request, which would take the audio_mutex the caller
// already holds.
void post_rename_request_nolock(const str& name, const str& new_name) {
    assert_locked(audio_mutex, "post_rename_request_nolock");
    audio_request r;
    r.kind = audio_rename;
    r.name = name;
    r.data = new_name;
    audio_requests.push_back(std::move(r));
}

void post_reload_request(const str& name) {
    audio_request r;
    r.kind = audio_reload;
    r.name = name;
    queue_request(std::move(r), true);
}

void delete_audio_file(const str& name) {
    if (!audio_name_allowed(name)) {
        log_media(2, str::format("WAV: Refusing file name %s", name));
        return;
    }
    audio_request r;
    r.kind = audio_delete;
    r.name = name;
    queue_request(std::move(r), true);
}

bool wav_cache_read(const str& name, int offset, int count, bool lock, void* out) {
    if (lock) audio_mutex.lock();
    bool ok = false;
    auto it = wav_cache.find(name);
    // The sum is taken in 64 bits so that a large offset plus count cannot wrap past the check.
    // With 100 bytes cached, offset 60 and count 40 succeed, count 41 fails.
    if (it != wav_cache.end() && offset >= 0 && count >= 0 && (int64_t)offset + count <= it->second.data.length()) {
        if (count > 0) memcpy(out, it->second.data.data() + offset, (size_t)count);
        ok = true;
    }
    if (lock) audio_mutex.unlock();
    return ok;
}

str print_wav_cache() {
    mutex_holder h(audio_mutex);
    return str::format("WAV cache: %d", (int)wav_cache.size());
}

void run_audio_requests() {
    mutex_holder h(audio_mutex);
    while (!audio_requests.empty()) {
        // The request is moved out before its handler runs, because handlers release the lock and
        // posters may then change the queue. The loop looks at the queue anew each time, so
        // requests posted meanwhile are served in the same pass.
        audio_request r = std::move(audio_requests.front());
        audio_requests.pop_front();
        switch (r.kind) {
            case audio_read: do_read_nolock(r); break;
            case audio_read_close: do_read_close_nolock(r); break;
            case audio_append: do_append_nolock(r); break;
            case audio_delete: do_delete_nolock(r); break;
            case audio_rename: do_rename_nolock(r); break;
            case audio_reload: refresh_entry_nolock(r.name); break;
            default: break;
        }
    }
}

void audio_file_thread_loop() {
    for (;;) {
        // Requests already served in an earlier pass leave their counts on the semaphore; such a
        // wake-up just finds the queue empty.
        audio_sema.wait();
        run_audio_requests();
    }
}
