// Whole-file operations on str values, directory listings and the
// diagnostic dumps of the string buffer pool.
//
// Paths are str; every operation except rename_file and remove_file accepts
// "\" as well as "/" as the separator. Failures are reported by the result
// (empty str, false, 0) and, where noted, a log line at facility 0.
// No state and no lock: callers serialise access to shared files.
//
// write_file never leaves a truncated file behind: the data goes to a
// temporary file in the same directory, which is then renamed over the old
// one. Files that can hold passwords, PINs or keys are written with
// file_private (mode 0600); directories are created with mode 0755.
#pragma once

#include "core/str.h"

enum file_access {
    file_public = 0,    // 0644 after the usual umask (requested 0666)
    file_private = 1,   // 0600: readable and writable by the owner only
};

// Every "\" replaced by "/".
str normalize_path(const str& path);

// The whole content; empty for an empty path, a missing or unreadable file
// or a short read. "Could not fstat %s" is logged (unless quiet) when the
// file's status cannot be read. Files whose status shows size 0 (such as
// those under /proc) are read in pieces until the end.
str read_file(const str& path, bool quiet = false);

// Replaces the file atomically (temporary file + rename), creating missing
// directories. The temporary file is synced before the rename and the
// directory after it, so the new content is on the disk before the old
// file goes. A file that already exists keeps its permission bits unless
// file_private asks for 0600. True on success.
//
// A failed write logs "Could not open %s for writing" or "Could not write %s"
// followed by ": " and the system's reason, once per file and reason: a file
// that keeps failing the same way (a full disk) is not logged again until
// it has been written ("Wrote %s again") or fails for another reason.
bool write_file(const str& data, const str& path, file_access access = file_public);
// Appends, creating the file (and its directories) when missing. An append
// that cannot be written whole is taken back (the file is cut to its old
// length), so no half record stays for the next append to continue.
bool append_file(const str& data, const str& path, file_access access = file_public);

// Durability helpers for writers that manage their own temporary files:
// sync an open file, a directory, or the directory that holds a path.
// False when the system refused (a file system that cannot sync a
// directory counts as success).
bool sync_open_file(int fd);
bool sync_directory(const str& dir);
bool sync_directory_of(const str& path);
// The once-per-file-and-reason reporting of write_file, for such writers:
// what is the log text with one %s for the path; error is the errno value
// (0: no reason to add). log_write_success ends the path's failure state.
void log_write_failure(const char* what, const str& path, int error);
void log_write_success(const str& path);
// Number of paths whose last write failed.
int pending_write_failures();

void rename_file(const str& from, const str& to);
void remove_file(const str& path, bool quiet = false);
int64_t file_size(const str& path);
bool file_not_empty(const str& path);

// Creates every directory on the way to the last component (not the last
// component itself): "a/b/c" creates "a" and "a/b".
void make_directories(const str& path);

// One CR LF terminated line per entry ("." and ".." left out), in the order
// the system lists them; with detail: name, " ", "dir" or "file", " ", size.
str list_directory(const str& path, bool detail);

// True when a file name that came from outside (a form, a request, an
// archive member, a table cell) stays below the working directory: not
// empty, not absolute, no "." or ".." component, no NUL, no backslash, and
// still inside once the symbolic links on its way are resolved.
bool is_safe_relative_path(const str& path);
// True when the path, with every symbolic link along the part of it that
// exists resolved, lies inside the current working directory (or is it).
bool stays_in_working_directory(const str& path);

// Dumps below "dump" (mode 0600: buffer contents may hold secrets).
void quick_dump();        // "dump/quickinfo_%d.txt": the pool statistics line
void dump_everything();   // "dump/info.txt" and one ".bin" file per pool block in use
