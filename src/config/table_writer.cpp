// The table files' writer thread and its queue (see table_writer.h).
#include "config/table_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/file.h"
#include "core/log.h"

size_t table_write_queue_bytes = 8u << 20;

namespace {

const char temp_prefix = '~';
const char temp_suffix[] = ".tmp";

// Creates every directory on the way to (and including) dir.
void make_dir_path(const std::string& dir) {
    std::string acc;
    size_t i = 0;
    if (!dir.empty() && dir[0] == '/') acc = "/", i = 1;
    while (i <= dir.size()) {
        size_t j = dir.find('/', i);
        if (j == std::string::npos) j = dir.size();
        if (j > i) {
            if (!acc.empty() && acc != "/") acc += '/';
            acc.append(dir, i, j - i);
            mkdir(acc.c_str(), 0777);
        }
        i = j + 1;
    }
}

// Writes data to dir/name through a temporary file in dir and a rename.
// With sync the temporary file reaches the disk before the rename; the
// directory is synced by the caller (once for a whole batch), so a power cut
// leaves the old file or the new one, never an empty one. Row files may hold
// passwords and keys: they are readable by the owner only. Failures are
// logged once per file and reason. *new_directory tells that dir was made.
bool write_whole_file(const std::string& d, const std::string& name, std::string_view v, bool sync,
                      bool* new_directory) {
    std::string path = d + "/" + name;
    std::string tmp = d + "/" + temp_prefix + name + temp_suffix;
    str shown(path.c_str());
    *new_directory = false;
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {   // first file of the table
        make_dir_path(d);
        *new_directory = true;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        log_write_failure("Could not open %s for writing", shown, errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < v.size()) {
        ssize_t n = write(fd, v.data() + done, v.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += (size_t)n;
    }
    if (ok && sync && !sync_open_file(fd)) ok = false;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        log_write_failure("Could not write %s", shown, error);
        unlink(tmp.c_str());
        return false;
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        log_write_failure("Could not write %s", shown, errno);
        unlink(tmp.c_str());
        return false;
    }
    log_write_success(shown);
    return true;
}

// Removes a file; a missing file is silent, any other failure is logged
// because the row would come back at the next start. True when the file is
// gone.
bool remove_whole_file(const std::string& d, const std::string& name) {
    std::string p = d + "/" + name;
    if (unlink(p.c_str()) != 0) {
        if (errno == ENOENT) return true;
        log_general(1, str::format("Cannot remove file %S", p.c_str()));
        return false;
    }
    return true;
}

// Directories to sync after files were renamed into them; a directory made
// on the way must itself be in its parent.
struct directory_syncs {
    std::map<std::string, bool> dirs;   // directory -> made just now
    void add(const std::string& d, bool made) { dirs[d] = dirs[d] || made; }
    void run() {
        for (auto& d : dirs) {
            str dir(d.first.c_str());
            sync_directory(dir);
            if (d.second) sync_directory_of(dir);
        }
        dirs.clear();
    }
};

struct job {
    std::string dir, name, data;
    bool remove = false;
    bool sync = false;
    uint64_t seq = 0;
    std::string key() const { return dir + "/" + name; }
    size_t bytes() const { return dir.size() + name.size() + data.size(); }
};

// One job done by whoever does it (the writer or a caller): true when done.
bool run_job(const job& j, directory_syncs& syncs) {
    if (j.remove) return remove_whole_file(j.dir, j.name);
    bool made = false;
    bool ok = write_whole_file(j.dir, j.name, j.data, j.sync, &made);
    if (ok && j.sync) syncs.add(j.dir, made);
    else if (made && j.sync) syncs.add(j.dir, true);
    return ok;
}

// --- the queue (all under lock) -----------------------------------------------------

std::mutex lock;
std::condition_variable work_ready;   // the writer waits for jobs
std::condition_variable work_done;    // flushes and callers wait for the writer
std::list<job> queue;                 // in order of seq
std::unordered_map<std::string, std::list<job>::iterator> queued_by_file;
// Files being written right now, by the writer (its batch) or by a caller
// (a job that did not fit): nobody else touches them meanwhile.
std::unordered_set<std::string> busy;
std::set<std::pair<std::string, std::string>> failed;
size_t held_bytes = 0;
uint64_t next_seq = 1;
uint64_t batch_first_seq = 0;   // 0: no batch running
bool running = false;
bool stopping = false;
bool paused = false;
uint64_t files_written = 0, batches = 0, caller_writes = 0;
std::thread* writer = nullptr;
thread_local uint64_t own_last_seq = 0;

// Every job with a seq up to the result is done.
uint64_t settled_seq_nolock() {
    uint64_t s = next_seq - 1;
    if (!queue.empty()) s = std::min(s, queue.front().seq - 1);
    if (batch_first_seq) s = std::min(s, batch_first_seq - 1);
    return s;
}

bool has_takeable_nolock() {
    for (const job& j : queue)
        if (!busy.count(j.key())) return true;
    return false;
}

void note_result_nolock(const job& j, bool ok) {
    auto f = std::make_pair(j.dir, j.name);
    if (ok) failed.erase(f);
    else failed.insert(f);
}

void writer_main() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
        work_ready.wait(g, [] { return (stopping && queue.empty()) || ((!paused || stopping) && has_takeable_nolock()); });
        if (stopping && queue.empty()) break;
        std::list<job> batch;
        for (auto it = queue.begin(); it != queue.end();) {
            auto next = std::next(it);
            std::string key = it->key();
            if (!busy.count(key)) {
                queued_by_file.erase(key);
                busy.insert(key);
                batch.splice(batch.end(), queue, it);
            }
            it = next;
        }
        batch_first_seq = batch.front().seq;
        g.unlock();
        directory_syncs syncs;
        std::vector<bool> results;
        results.reserve(batch.size());
        for (const job& j : batch) results.push_back(run_job(j, syncs));
        syncs.run();
        g.lock();
        size_t i = 0;
        for (const job& j : batch) {
            busy.erase(j.key());
            held_bytes -= j.bytes();
            note_result_nolock(j, results[i++]);
            files_written++;
        }
        batches++;
        batch_first_seq = 0;
        work_done.notify_all();
    }
    running = false;
    stopping = false;
    work_done.notify_all();
}

// The caller does the job itself: after a queued job of the same file (which
// it replaces, being newer) and after a running one.
bool run_by_caller(std::unique_lock<std::mutex>& g, job& j) {
    std::string key = j.key();
    auto q = queued_by_file.find(key);
    if (q != queued_by_file.end()) {
        held_bytes -= q->second->bytes();
        queue.erase(q->second);
        queued_by_file.erase(q);
    }
    work_done.wait(g, [&] { return !busy.count(key); });
    busy.insert(key);
    caller_writes++;
    g.unlock();
    directory_syncs syncs;
    bool ok = run_job(j, syncs);
    syncs.run();
    g.lock();
    busy.erase(key);
    // A caller's own failure is reported by its result; the list is for the
    // writer's. It also ends an older failure of the writer for this file.
    note_result_nolock(j, true);
    work_done.notify_all();
    work_ready.notify_one();
    return ok;
}

bool submit(job&& j) {
    std::unique_lock<std::mutex> g(lock);
    if (!running) {
        g.unlock();
        directory_syncs syncs;
        bool ok = run_job(j, syncs);
        syncs.run();
        return ok;
    }
    // While the queue drains for the stop, a new job goes after it.
    if (stopping) return run_by_caller(g, j);
    std::string key = j.key();
    auto q = queued_by_file.find(key);
    if (q != queued_by_file.end()) {
        // Same file still waiting: the newest bytes (or the removal) take
        // its place in the queue.
        job& old = *q->second;
        size_t after = held_bytes - old.bytes() + j.bytes();
        if (after > table_write_queue_bytes) return run_by_caller(g, j);
        held_bytes = after;
        old.data.swap(j.data);
        old.remove = j.remove;
        old.sync = old.sync || j.sync;
        own_last_seq = std::max(own_last_seq, old.seq);
        return true;
    }
    if (held_bytes + j.bytes() > table_write_queue_bytes) return run_by_caller(g, j);
    j.seq = next_seq++;
    own_last_seq = j.seq;
    held_bytes += j.bytes();
    queue.push_back(std::move(j));
    queued_by_file[key] = std::prev(queue.end());
    work_ready.notify_one();
    return true;
}

void wait_settled(uint64_t target) {
    std::unique_lock<std::mutex> g(lock);
    if (!running) return;
    if (target >= next_seq) target = next_seq - 1;
    work_done.wait(g, [&] { return !running || settled_seq_nolock() >= target; });
}

}  // namespace

void start_table_writer() {
    std::lock_guard<std::mutex> g(lock);
    if (running) return;
    running = true;
    stopping = false;
    // Never deleted: the process may end with the thread object in place.
    writer = new std::thread(writer_main);
}

void stop_table_writer() {
    std::thread* t;
    {
        std::unique_lock<std::mutex> g(lock);
        if (!running || !writer) return;
        stopping = true;
        work_ready.notify_all();
        work_done.wait(g, [] { return !running; });
        t = writer;
        writer = nullptr;
    }
    t->join();
    delete t;
}

bool table_writer_running() {
    std::lock_guard<std::mutex> g(lock);
    return running;
}

bool store_table_file(const str& dir, const str& name, const str& data, bool sync) {
    job j;
    j.dir = dir.to_string();
    j.name = name.to_string();
    j.data.assign(data.view());
    j.sync = sync;
    return submit(std::move(j));
}

bool remove_table_file(const str& dir, const str& name) {
    job j;
    j.dir = dir.to_string();
    j.name = name.to_string();
    j.remove = true;
    return submit(std::move(j));
}

void flush_table_writes() {
    uint64_t target;
    {
        std::lock_guard<std::mutex> g(lock);
        target = next_seq - 1;
    }
    wait_settled(target);
}

void flush_own_table_writes() {
    if (own_last_seq) wait_settled(own_last_seq);
}

std::vector<std::pair<std::string, std::string>> take_failed_table_writes() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : failed)
        // A file with a newer job on its way is settled by that job.
        if (!queued_by_file.count(f.first + "/" + f.second) && !busy.count(f.first + "/" + f.second))
            out.push_back(f);
    for (const auto& f : out) failed.erase(f);
    return out;
}

int failed_table_write_count() {
    std::lock_guard<std::mutex> g(lock);
    return (int)failed.size();
}

void pause_table_writer(bool on) {
    std::lock_guard<std::mutex> g(lock);
    paused = on;
    work_ready.notify_all();
}

table_writer_counts get_table_writer_counts() {
    std::lock_guard<std::mutex> g(lock);
    return table_writer_counts{(int)queue.size(), held_bytes, files_written, batches, caller_writes};
}
