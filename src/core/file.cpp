#include "core/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/log.h"

// Provided by the string pool: calls fn for every pool block that a str ring
// uses, with the block's address, payload and capacity, the ring's member
// count and its lowest start and highest end offsets. The caller holds the
// str lock; fn must not allocate (the pool serves operator new too).
typedef void (*str_pool_block_fn)(void* arg, const void* block, const void* payload, int capacity, int members,
                                  int lowest_start, int highest_end);
void str_pool_walk_nolock(str_pool_block_fn fn, void* arg);

namespace {

const mode_t directory_mode = 0755;
// Files read whole but whose size the system does not report (such as
// those under /proc) are read in pieces up to this limit.
const size_t piecewise_read_limit = 64u * 1024 * 1024;

// A path as a C string; false when it holds a NUL byte, which would make
// the system open a different file than the one named.
bool c_path(const str& path, std::string& out) {
    out = path.to_string();
    return out.find('\0') == std::string::npos;
}

std::atomic<unsigned> temp_counter{0};
std::atomic<int> quick_dump_counter{1};

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

// Failed writes already reported, by path, with the error that was
// reported: a file that keeps failing for the same cause (a full disk) is
// logged once, not at every attempt.
std::mutex write_failures_lock;
std::map<std::string, int>& write_failures() {
    static std::map<std::string, int> m;
    return m;
}

// The directory part of a path ("." for a bare name).
std::string directory_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool sync_fd(int fd) {
    while (fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // Some file systems cannot sync a directory; that is no failure of
        // the write.
        return errno == EINVAL || errno == EROFS;
    }
    return true;
}

void sync_fd_of_directory(const std::string& path) {
    int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    sync_fd(fd);
    close(fd);
}

void make_directories_of(const str& normalized) {
    std::string path;
    if (!c_path(normalized, path)) return;
    std::string acc = (!path.empty() && path[0] == '/') ? "/" : "";
    size_t i = 0, n = path.size();
    for (;;) {
        while (i < n && path[i] == '/') i++;
        if (i >= n) break;   // the first empty component ends the walk
        size_t j = i;
        while (j < n && path[j] != '/') j++;
        if (!acc.empty() && acc != "/") mkdir(acc.c_str(), directory_mode);
        if (!acc.empty() && acc != "/") acc += '/';
        acc.append(path, i, j - i);
        i = j;
    }
}

}  // namespace

bool sync_directory(const str& dir) {
    std::string d;
    if (!c_path(normalize_path(dir), d)) return false;
    if (d.empty()) d = ".";
    int fd = open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = sync_fd(fd);
    close(fd);
    return ok;
}

bool sync_directory_of(const str& path) {
    std::string p;
    if (!c_path(normalize_path(path), p)) return false;
    return sync_directory(str(directory_of(p).c_str()));
}

bool sync_open_file(int fd) { return sync_fd(fd); }

void log_write_failure(const char* what, const str& path, int error) {
    std::string key = path.to_string();
    {
        std::lock_guard<std::mutex> g(write_failures_lock);
        auto it = write_failures().find(key);
        if (it != write_failures().end() && it->second == error) return;
        write_failures()[key] = error;
    }
    str text = str::format(what, path);
    if (error) {
        text += ": ";
        text += strerror(error);
    }
    log_general(0, text);
}

void log_write_success(const str& path) {
    std::string key = path.to_string();
    bool was_failing;
    {
        std::lock_guard<std::mutex> g(write_failures_lock);
        was_failing = write_failures().erase(key) != 0;
    }
    if (was_failing) log_general(0, str::format("Wrote %s again", path));
}

int pending_write_failures() {
    std::lock_guard<std::mutex> g(write_failures_lock);
    return (int)write_failures().size();
}

str normalize_path(const str& path) {
    if (!path.contains('\\')) return path;
    str out = path;
    char* p = out.writable_data();
    for (int i = 0; i < out.length(); i++)
        if (p[i] == '\\') p[i] = '/';
    return out;
}

str read_file(const str& path, bool quiet) {
    if (path.empty()) return str();
    str p = normalize_path(path);
    std::string cp;
    if (!c_path(p, cp)) return str();
    // Non-blocking open: a FIFO in the way must not hang the caller.
    int fd = open(cp.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return str();
    struct stat st;
    if (fstat(fd, &st) != 0) {
        if (!quiet) log_general(0, str::format("Could not fstat %s", p));
        close(fd);
        return str();
    }
    // Only regular files: a device such as /dev/zero would never end.
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return str();
    }
    if (st.st_size > 0) {
        if (st.st_size > 0x7fffffff) {
            close(fd);
            return str();
        }
        int size = (int)st.st_size;
        str data(nullptr, size);
        char* buf = data.writable_data();
        int got = 0;
        while (got < size) {
            ssize_t r = ::read(fd, buf + got, (size_t)(size - got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += (int)r;
        }
        close(fd);
        if (got < size) return str();
        return data;
    }
    str data;
    char piece[2048];
    size_t total = 0;
    for (;;) {
        ssize_t r = ::read(fd, piece, sizeof piece);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        total += (size_t)r;
        if (total > piecewise_read_limit) break;
        data.append(piece, (int)r);
    }
    close(fd);
    return data;
}

bool write_file(const str& data, const str& path, file_access access) {
    str p = normalize_path(path);
    make_directories_of(p);
    std::string target;
    if (p.empty() || !c_path(p, target)) {
        log_write_failure("Could not open %s for writing", p, 0);
        return false;
    }
    // The new content goes to a temporary file next to the target, reaches
    // the disk, and only then is renamed over the old file (and the rename
    // itself made durable), so a crash or power cut leaves either the old
    // file or the new one, never an empty one.
    mode_t mode = access == file_private ? 0600 : 0666;
    bool keep_mode = false;
    struct stat old;
    if (access != file_private && stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
        keep_mode = true;
    }
    std::string temp = target + ".tmp-" + std::to_string((long)getpid()) + "-" + std::to_string(temp_counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, access == file_private ? 0600 : 0666);
    if (fd < 0) {
        log_write_failure("Could not open %s for writing", p, errno);
        return false;
    }
    if (keep_mode || access == file_private) fchmod(fd, mode);
    std::string_view v = data.view();
    bool ok = write_all(fd, v.data(), v.size());
    if (ok && !sync_fd(fd)) ok = false;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        log_write_failure("Could not write %s", p, error);
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        log_write_failure("Could not write %s", p, errno);
        unlink(temp.c_str());
        return false;
    }
    sync_fd_of_directory(target);
    log_write_success(p);
    return true;
}

bool append_file(const str& data, const str& path, file_access access) {
    str p = normalize_path(path);
    make_directories_of(p);
    std::string target;
    if (p.empty() || !c_path(p, target)) {
        log_general(0, str::format("Could not open %s for writing", p));
        return false;
    }
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, access == file_private ? 0600 : 0666);
    if (fd < 0) {
        log_write_failure("Could not open %s for writing", p, errno);
        return false;
    }
    if (access == file_private) fchmod(fd, 0600);
    struct stat before;
    bool known_size = fstat(fd, &before) == 0;
    std::string_view v = data.view();
    bool ok = write_all(fd, v.data(), v.size());
    int error = errno;
    // A cut append (a full disk) is taken back, so the next append does not
    // continue a half record.
    if (!ok && known_size && ftruncate(fd, before.st_size) != 0)
        log_general(1, str::format("Could not take back the cut end of %s", p));
    close(fd);
    if (!ok) {
        log_write_failure("Could not write %s", p, error);
        return false;
    }
    log_write_success(p);
    return true;
}

void rename_file(const str& from, const str& to) {
    std::string f, t;
    if (!c_path(from, f) || !c_path(to, t) || rename(f.c_str(), t.c_str()) != 0)
        log_general(1, str::format("Cannot rename file %s to %s", from, to));
}

void remove_file(const str& path, bool quiet) {
    std::string p;
    if (!c_path(path, p) || unlink(p.c_str()) != 0) {
        if (!quiet) log_general(1, str::format("Cannot remove file %s", path));
    }
}

int64_t file_size(const str& path) {
    if (path.empty()) return 0;
    std::string p;
    if (!c_path(normalize_path(path), p)) return 0;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    int64_t size = fstat(fd, &st) == 0 ? (int64_t)st.st_size : 0;
    close(fd);
    return size;
}

bool file_not_empty(const str& path) { return file_size(path) > 0; }

void make_directories(const str& path) { make_directories_of(normalize_path(path)); }

str list_directory(const str& path, bool detail) {
    str p = normalize_path(path);
    if (!p.empty() && p.at(p.length() - 1) == '/') p = p.left(p.length() - 1);
    std::string dir;
    if (p.empty() || !c_path(p, dir)) return str();
    DIR* d = opendir(dir.c_str());
    if (!d) return str();
    str out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        out += name.c_str();
        if (detail) {
            struct stat st;
            std::string full = dir + "/" + name;
            bool is_dir = false;
            long long size = 0;
            if (lstat(full.c_str(), &st) == 0) {
                is_dir = S_ISDIR(st.st_mode);
                size = (long long)st.st_size;
            }
            out += ' ';
            out += is_dir ? str::c_dir : str::c_file;
            out += ' ';
            out += std::to_string(size).c_str();
        }
        out += str::crlf;
    }
    closedir(d);
    return out;
}

bool stays_in_working_directory(const str& path) {
    std::string p;
    if (!c_path(normalize_path(path), p) || p.empty()) return false;
    char buf[PATH_MAX];
    if (!realpath(".", buf)) return false;
    std::string base = buf;
    // The longest leading part of the path that exists is resolved with
    // every symbolic link in it (the last component included); the part
    // that does not exist yet is taken as written and must not climb.
    std::string probe = p, rest;
    std::string resolved;
    for (int guard = 0; guard < 4096; guard++) {
        if (realpath(probe.c_str(), buf)) {
            resolved = buf;
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) return false;
        size_t slash = probe.rfind('/');
        std::string last = slash == std::string::npos ? probe : probe.substr(slash + 1);
        if (last == "..") return false;
        rest = rest.empty() ? last : last + "/" + rest;
        if (slash == std::string::npos) probe = ".";
        else if (slash == 0) probe = "/";
        else probe = probe.substr(0, slash);
    }
    if (resolved.empty()) return false;
    if (resolved != base && (resolved.size() <= base.size() || resolved.compare(0, base.size(), base) != 0 ||
                             (base != "/" && resolved[base.size()] != '/')))
        return false;
    return true;
}

bool is_safe_relative_path(const str& path) {
    std::string_view v = path.view();
    if (v.empty() || v[0] == '/') return false;
    if (v.find('\0') != std::string_view::npos || v.find('\\') != std::string_view::npos) return false;
    size_t i = 0;
    while (i <= v.size()) {
        size_t j = v.find('/', i);
        if (j == std::string_view::npos) j = v.size();
        std::string_view part = v.substr(i, j - i);
        if (part == "." || part == "..") return false;
        i = j + 1;
    }
    // A symbolic link inside the working directory may point anywhere.
    return stays_in_working_directory(path);
}

void quick_dump() {
    str stats = str::memory_statistics();
    int n = quick_dump_counter++;
    write_file(stats, str::format("dump/quickinfo_%d.txt", n), file_private);
}

namespace {

void dump_block(void* arg, const void* block, const void* payload, int capacity, int members, int lo, int hi) {
    (void)arg;
    // Runs under the str lock: no allocation, plain system calls only.
    char name[128];
    snprintf(name, sizeof name, "dump/s%p-%02d-%03d-%03d.bin", block, members, lo, hi);
    int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, static_cast<const char*>(payload), capacity > 0 ? (size_t)capacity : 0);
    close(fd);
}

}  // namespace

void dump_everything() {
    str stats = str::memory_statistics();
    write_file(stats, str("dump/info.txt"), file_private);
    str_lock();
    str_pool_walk_nolock(dump_block, nullptr);
    str_unlock();
}
