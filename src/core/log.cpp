// The process-wide log.
//
// write_log only compares, copies and posts; the writer thread does every
// piece of output (file, standard error, syslog). log_mutex guards the repeat
// state, the two lists and the file pattern, and is held only to file a
// record or to take the queued records out: threads that log while holding
// srv_run_mutex or main_mutex never wait for the disk. The output side (the
// file, its name, the old-file removal and syslog) belongs to whoever holds
// log_output_lock: the writer thread, log_write_pending, clear_log. It is
// taken before log_mutex, never the other way round, and one batch is written
// whole before the next is taken, so records keep the order they were filed
// in. The ALERT lines of misused locks cannot take either lock (they come
// from inside the lock code), so the open and close of the log file and the
// alert writes share a small private lock that never calls into the lock
// code.
#include "core/log.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "core/file.h"
#include "core/mutex.h"
#include "core/syslog.h"
#include "core/timer.h"

bool log_up = false;

namespace {

std::atomic<int> global_log_level{0};
std::atomic<bool> log_facility_on[15] = {true};   // only "general" before the settings apply
std::atomic<int> log_max_entries{100};
std::atomic<bool> log_to_stderr{false};

str log_file_pattern;
FILE* log_file = nullptr;
str log_current_file;

str last_log_text;
str last_log_context;
int log_repeat_count = 0;
int log_repeat_level = 0;

std::deque<log_record> log_queue;
semaphore log_wakeup;
// Records filed so far (under log_mutex) and records written out so far.
uint64_t records_filed = 0;
std::atomic<uint64_t> records_written{0};

// Held while a batch is written; guards log_current_file and the opening,
// writing and closing of log_file (with log_file_guard for the alerts).
std::mutex log_output_lock;

// records_written only grows (reset_log_state may already have counted a
// batch that is still being written).
void mark_written(uint64_t filed) {
    uint64_t cur = records_written.load(std::memory_order_relaxed);
    while (cur < filed && !records_written.compare_exchange_weak(cur, filed, std::memory_order_release)) {
    }
}

// Guards log_file against an alert writing while the writer opens or closes it.
pthread_mutex_t log_file_guard = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> writer_running{false};
std::atomic<bool> writer_stop{false};
std::atomic<uint64_t (*)()> log_time_source{nullptr};

timestamp log_now() {
    uint64_t (*fn)() = log_time_source.load();
    return fn ? timestamp(fn()) : timestamp::now();
}

void local_time_of(timestamp t, struct tm& out) {
    time_t secs = (time_t)t.to_seconds();
    localtime_r(&secs, &out);
}

void append_log_record_nolock(int level, const str& text, const str& context) {
    assert_locked(log_mutex, "append_log_record");
    log_record r{level, log_now(), text, context};
    log_entries.push_back(r);
    int max = log_max_entries.load(std::memory_order_relaxed);
    while (max >= 0 && (int)log_entries.size() > max) log_entries.pop_front();
    log_queue.push_back(r);
    records_filed++;
    log_wakeup.post();
}

void set_log_file_nolock(FILE* f) {
    pthread_mutex_lock(&log_file_guard);
    log_file = f;
    pthread_mutex_unlock(&log_file_guard);
}

void close_log_file_nolock() {
    pthread_mutex_lock(&log_file_guard);
    FILE* f = log_file;
    log_file = nullptr;
    pthread_mutex_unlock(&log_file_guard);
    if (f) fclose(f);
}

// The log may hold whole SIP and SOAP messages, which can carry credentials,
// so the file is readable by the owner only.
FILE* open_log_file(const str& name) {
    str path = name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // A line cut by a full disk or a crash is ended first, so the next
    // record starts a line of its own.
    struct stat st;
    char last = '\n';
    if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n' &&
        write(fd, "\n", 1) != 1) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "ab");
    if (!f) close(fd);
    return f;
}

// Steps 2 to 8 of the writer for one record; caller holds log_output_lock
// (not log_mutex). pattern is log_file_pattern as it was when the batch was
// taken.
void write_record_nolock(const log_record& r, const str& pattern, int keep) {
    str name = log_file_name_for(pattern, r.time);
    if (!log_current_file.empty() && log_current_file != name) {
        close_log_file_nolock();
        log_current_file = str();
        if (pattern.contains('$') && keep >= 1) {
            timestamp old(r.time.value - (uint64_t)keep * 86400000ull + 3600000ull);
            remove_file(log_file_name_for(pattern, old), true);
        }
    }
    if (!name.empty() && !log_file) {
        set_log_file_nolock(open_log_file(name));
        log_current_file = name;
    }
    bool to_stderr = log_to_stderr.load(std::memory_order_relaxed);
    if (log_file || to_stderr) {
        str line = format_log_line(r);
        line += '\n';
        std::string_view v = line.view();
        if (log_file) {
            bool cut = fwrite(v.data(), 1, v.size(), log_file) != v.size();
            if (fflush(log_file) != 0) cut = true;
            // Reopened by the next record, which then ends the cut line.
            if (cut) close_log_file_nolock();
        }
        if (to_stderr) fwrite(v.data(), 1, v.size(), stderr);
    }
    struct tm lt;
    local_time_of(r.time, lt);
    sl_client.send(r.level, r.text, r.context, lt);
}

// Takes every queued record out under log_mutex and writes them after
// releasing it. Caller holds log_output_lock.
void write_queue_nolock(int keep) {
    std::deque<log_record> batch;
    str pattern;
    uint64_t filed;
    {
        mutex_holder h(log_mutex);
        batch.swap(log_queue);
        pattern = log_file_pattern;
        filed = records_filed;
    }
    for (const log_record& r : batch) write_record_nolock(r, pattern, keep);
    mark_written(filed);
}

// Days of log files to keep (setting log_keep): the frame installs the
// settings' reader at start-up; until then the setting's default, 3.
int default_log_keep() { return 3; }
std::atomic<int (*)()> log_keep_source{default_log_keep};

int read_log_keep() { return log_keep_source.load()(); }

}  // namespace

mutex log_mutex;
std::deque<log_record> log_entries;

bool log_enabled(int facility, int level) {
    if (!log_up) return false;
    if (facility >= 0 && facility <= 14 && !log_facility_on[facility].load(std::memory_order_relaxed)) return false;
    return global_log_level.load(std::memory_order_relaxed) >= level;
}

void write_log(int facility, int level, const str& text, const str& context) {
    (void)facility;
    mutex_holder h(log_mutex);
    if (text == last_log_text && context == last_log_context) {
        log_repeat_count++;
        log_repeat_level = level;
        return;
    }
    last_log_text = text;
    last_log_context = context;
    if (log_repeat_count > 0) {
        append_log_record_nolock(log_repeat_level,
                                 str::format("Last message repeated %d times", log_repeat_count + 1), str());
        log_repeat_count = 0;
    }
    append_log_record_nolock(level, text, context);
}

void write_alert(mutex& m, const char* text) {
    pthread_mutex_lock(&log_file_guard);
    if (log_file) {
        if (m.get_name())
            fprintf(log_file, "ALERT: %s: %s\n", m.get_name(), text);
        else
            fprintf(log_file, "ALERT: %s\n", text);
        fflush(log_file);
    }
    pthread_mutex_unlock(&log_file_guard);
}

int get_log_level() { return global_log_level.load(std::memory_order_relaxed); }
void set_log_level(int level) { global_log_level.store(level, std::memory_order_relaxed); }
void set_log_length(int n) { log_max_entries.store(n, std::memory_order_relaxed); }
void set_log_to_stderr(bool on) { log_to_stderr.store(on, std::memory_order_relaxed); }

void set_log_facility(int facility, bool on) {
    if (facility < 0 || facility > 14) return;
    log_facility_on[facility].store(on, std::memory_order_relaxed);
}

void set_log_file_name(const str& pattern) {
    mutex_holder h(log_mutex);
    log_file_pattern = pattern;
}

void set_syslog_server(const str& address) { sl_client.set_server(address); }

void clear_log() {
    {
        std::lock_guard<std::mutex> out(log_output_lock);
        close_log_file_nolock();
    }
    mutex_holder h(log_mutex);
    log_entries.clear();
}

int get_log_entry_count() { return (int)log_entries.size(); }

void reset_log_state() {
    mutex_holder h(log_mutex);
    log_entries.clear();
    log_queue.clear();
    mark_written(records_filed);
    last_log_text = str();
    last_log_context = str();
    log_repeat_count = 0;
    log_repeat_level = 0;
}

int get_log_queue_length() {
    mutex_holder h(log_mutex);
    return (int)log_queue.size();
}

str format_log_line(const log_record& r) {
    struct tm lt;
    local_time_of(r.time, lt);
    char head[64];
    int n = snprintf(head, sizeof head, "[%d] %04d%02d%02d%02d%02d%02d: ", r.level, lt.tm_year + 1900,
                     lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    str line(head, n);
    line += log_escape_text(r.text);
    if (!r.context.empty()) {
        line += '\n';
        line += log_escape_context(r.context);
    }
    return line;
}

namespace {

inline bool is_log_control(byte c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Copies s with every byte that keep() refuses written as \x and two
// lower-case hex digits; s itself when nothing needs escaping.
template <typename K>
str escape_controls(const str& s, K keep) {
    int n = s.length();
    int i = 0;
    while (i < n && !(is_log_control(byte(s.at(i))) && !keep(s, i))) i++;
    if (i == n) return s;
    static const char hex[] = "0123456789abcdef";
    str out = s.left(i);
    for (; i < n; i++) {
        byte c = byte(s.at(i));
        if (is_log_control(c) && !keep(s, i)) {
            char e[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out.append(e, 4);
        } else {
            out += char(c);
        }
    }
    return out;
}

}  // namespace

str log_escape_text(const str& text) {
    return escape_controls(text, [](const str&, int) { return false; });
}

str log_escape_context(const str& context) {
    return escape_controls(context, [](const str& s, int i) {
        unsigned c = s.at(i);
        return c == '\n' || (c == '\r' && i + 1 < s.length() && s.at(i + 1) == '\n');
    });
}

str log_file_name_for(const str& pattern, timestamp t) {
    int dollar = pattern.find("$");
    if (dollar < 0) return pattern;
    struct tm lt;
    local_time_of(t, lt);
    char date[32];
    int n = snprintf(date, sizeof date, "%04d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    str name = pattern.left(dollar);
    name += str(date, n);
    name += pattern.substr(dollar + 1);
    return name;
}

void log_write_pending() {
    int keep = read_log_keep();
    std::lock_guard<std::mutex> out(log_output_lock);
    write_queue_nolock(keep);
}

void log_writer_thread() {
    writer_running = true;
    for (;;) {
        log_wakeup.wait_ms(60000);
        // Read before log_mutex is taken: the settings store has its own lock
        // and may itself log while holding it.
        int keep = read_log_keep();
        {
            std::lock_guard<std::mutex> out(log_output_lock);
            write_queue_nolock(keep);
        }
        if (writer_stop.load()) break;
    }
    writer_stop = false;
    writer_running = false;
}

bool log_writer_running() { return writer_running.load(); }

void stop_log_writer() {
    if (!writer_running.load()) return;
    writer_stop = true;
    log_wakeup.post();
    for (int i = 0; i < 10000 && writer_running.load(); i++) usleep(1000);
}

void log_flush() {
    if (!writer_running.load()) {
        log_write_pending();
        return;
    }
    // Records are counted as written only once their whole batch is out.
    uint64_t filed;
    {
        mutex_holder h(log_mutex);
        filed = records_filed;
    }
    log_wakeup.post();
    for (int i = 0; i < 10000; i++) {
        if (records_written.load(std::memory_order_acquire) >= filed) return;
        usleep(1000);
    }
}

void set_log_time_source(uint64_t (*now_ms)()) { log_time_source.store(now_ms); }

void set_log_keep_source(int (*keep_days)()) { log_keep_source.store(keep_days ? keep_days : default_log_keep); }
