// Guards of the working directory (see work_directory.h).
#include "frame/work_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "config/settings.h"
#include "config/table.h"
#include "config/table_writer.h"
#include "core/file.h"
#include "core/log.h"
#include "core/timer.h"

// Lets one process at a time use the directory, through an flock on a small file, and makes the
// first configuration repeatable through a marker that lists the files present before it.
// lock_working_directory comes first, then clear_interrupted_first_configuration, which goes by
// the marker on the disk, and then the begin and end pair around the load. From begin on,
// marker_pending holds that state in memory. end_first_configuration and the timer both finish
// through retry_unsaved_files, which removes the marker once nothing is left to write.
const char working_directory_lock_name[] = ".lock";
const char first_configuration_marker[] = "first-configuration.pending";

namespace {

// -1 until the lock is taken. The descriptor then stays open, because closing it would give the
// lock up.
int lock_fd = -1;
bool marker_pending = false;
timeout storage_retry_timeout;
const int storage_retry_seconds = 5;

// The row files and "index.txt" of one table directory, as "dir/name".
void list_table_files(const char* dir, std::set<std::string>& out) {
    str listing = list_directory(str(dir), false);
    while (!listing.empty()) {
        str name = listing.get_line();
        if (name.empty()) continue;
        // Temporary names count too, so a file that was half written at the cut-off is also found
        // and removed.
        if (is_row_file_name(name, nullptr) || name == "index.txt" || is_temporary_file_name(name))
            out.insert(std::string(dir) + "/" + name.to_string());
    }
}

void remove_marker() {
    // The directory is synced after the removal. Otherwise a power cut could bring the marker
    // back, and the next start would delete the rows of a finished configuration.
    remove_file(str(first_configuration_marker), true);
    sync_directory(str("."));
    marker_pending = false;
}

void storage_retry_timer() {
    retry_unsaved_files();
    // Armed again only after the pass has ended, so a slow pass never overlaps the next one.
    storage_retry_timeout.start(http_thread_queue, rtimestamp::from_seconds(storage_retry_seconds),
                                callback(storage_retry_timer));
}

}  // namespace

str lock_working_directory() {
    // Opened without O_TRUNC: the file may hold the pid of the running holder, which is read below
    // when the lock is refused.
    int fd = open(working_directory_lock_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return str::format("cannot open %S: %S", working_directory_lock_name, strerror(errno));
    // Descriptors 0 to 2 are reopened on /dev/null by the daemon start; the
    // lock must not sit on one of them.
    if (fd <= 2) {
        // Picks the lowest free descriptor from 3 upwards. This happens before flock, so no lock
        // is held yet when the low one is closed.
        int high = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        if (high < 0) return str::format("cannot open %S: %S", working_directory_lock_name, strerror(errno));
        fd = high;
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Saved at once, since pread and close may overwrite errno.
        int error = errno;
        char buf[32];
        ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        close(fd);
        if (error != EWOULDBLOCK) return str::format("cannot lock %S: %S", working_directory_lock_name, strerror(error));
        // "4711\n" becomes "4711" and is named in the answer. An empty file, when the holder has
        // not noted its pid yet, gives the answer without a pid.
        str holder = n > 0 ? str(buf, (int)n).trim(str(" \r\n")) : str();
        if (holder.is_integer()) return str::format("another tolvard (pid %s) is running in it", holder);
        return str("another tolvard is running in it");
    }
    lock_fd = fd;
    return str();
}

void note_lock_owner(int pid) {
    if (lock_fd < 0) return;
    str text(pid, 0);
    std::string_view v = text.view();
    // Emptied before writing: 98 written over 4711 would otherwise read 9811. A failure is only
    // logged, as the lock itself does not depend on the text.
    if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, v.data(), v.size(), 0) != (ssize_t)v.size())
        log_general(1, str::format("Start-up: could not note the pid in %S", working_directory_lock_name));
}

bool clear_interrupted_first_configuration() {
    struct stat st;
    if (stat(first_configuration_marker, &st) != 0) return false;
    str listed = read_file(str(first_configuration_marker), true);
    std::set<std::string> before;
    while (!listed.empty()) {
        str line = listed.get_line();
        if (!line.empty()) before.insert(line.to_string());
    }
    log_general(0, str("Start-up: the first configuration was cut off; removing what it wrote and applying it again"));
    int removed = 0;
    // Removes what is there now but not in the marker's list: with 1 and 2 listed and 1, 2 and 3
    // found, only 3 goes.
    for (const named_table& n : table_registry) {
        std::set<std::string> now;
        list_table_files(n.name, now);
        for (const std::string& path : now) {
            if (before.count(path)) continue;
            remove_file(str(path.c_str()), false);
            removed++;
        }
        if (!now.empty()) sync_directory(str(n.name));
    }
    log_general(0, str::format("Start-up: removed %d files of the cut-off first configuration", removed));
    // Last, after the removals are synced: a crash before this point leaves the marker, and the
    // next start repeats the clearing.
    remove_marker();
    return true;
}

bool begin_first_configuration() {
    if (domains.row_count() > 0) return false;
    flush_table_writes();   // the files there before are the ones on the disk
    std::set<std::string> files;
    for (const named_table& n : table_registry) list_table_files(n.name, files);
    str text;
    for (const std::string& f : files) {
        text += f.c_str();
        text += '\n';
    }
    // Synced before the first row of the configuration is written.
    if (!write_file(text, str(first_configuration_marker), file_private))
        log_general(0, str("Start-up: could not mark the first configuration; a cut-off start cannot be repaired"));
    marker_pending = true;
    return true;
}

void end_first_configuration() {
    if (!marker_pending) return;
    // On failure marker_pending stays true, so a later pass of the timer can still remove the
    // marker.
    if (retry_unsaved_files()) return;   // removed the marker
    log_general(0, str("Start-up: the first configuration is not yet wholly on the disk; trying again"));
}

bool first_configuration_pending() { return marker_pending; }

bool retry_unsaved_files() {
    // The marker goes only once the configuration's files are really on the
    // disk, not merely queued for the table files' writer.
    if (marker_pending) flush_table_writes();
    int left = save_unsaved_rows_of_all_tables();
    if (marker_pending) {
        // The save above may only have queued its rows. This second flush brings them to the disk,
        // and a write that failed there counts as left, so the marker stays.
        flush_table_writes();
        left += failed_table_write_count();
    }
    bool settings_written = save_settings_if_unsaved();
    bool done = left == 0 && settings_written;
    if (done && marker_pending) remove_marker();
    return done;
}

void start_storage_retry() {
    storage_retry_timeout.start(http_thread_queue, rtimestamp::from_seconds(storage_retry_seconds),
                                callback(storage_retry_timer));
}
