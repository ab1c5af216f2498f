// The table files' writer: whole-file writes and removals of row files,
// "index.txt" and "table.xml", done by one thread of its own so that the
// threads that change tables (under main_mutex) never wait for the disk.
//
// A caller renders the file's bytes and queues them with store_table_file;
// remove_table_file queues the removal of a file. Jobs for the same file are
// kept in one place in the queue: a newer write or a removal replaces the
// queued one (the newest wins), so a file is written once per batch however
// often its row changed, and a removal is never followed by an older write
// that would bring the row back. Each file is written through a temporary
// name, synced and renamed; each directory that took synced files is synced
// once per batch.
//
// The queue holds at most table_write_queue_bytes (data plus names, queued
// and in progress); a job that does not fit is written at once by its
// caller, after any queued or running job of the same file, so nothing is
// ever dropped. Until start_table_writer runs (start-up, the tools, the unit
// tests) and after stop_table_writer, every job is done by its caller.
//
// A file that could not be written or removed is logged as before (once per
// file and reason) and kept on a list that take_failed_table_writes hands
// to the tables, which write it again (save_unsaved_rows).
//
// Lock: the writer's own mutex, never held during file I/O; none of these
// functions needs or takes main_mutex, and any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/str.h"

// Upper bound of the bytes held by the queue (default 8 MB).
extern size_t table_write_queue_bytes;

// Starts the writer thread (the frame, with the other worker threads).
void start_table_writer();
// Writes everything queued, then ends the thread; later jobs are done by
// their callers. Called on every orderly stop.
void stop_table_writer();
bool table_writer_running();

// Writes data to dir/name (the directory is made when missing); sync: the
// file and its directory reach the disk (false for run-time tables that the
// devices restore themselves). True when the job is queued or was written;
// false when a write done by the caller failed (logged).
bool store_table_file(const str& dir, const str& name, const str& data, bool sync);
// Removes dir/name; a missing file is no failure. True when queued or done.
bool remove_table_file(const str& dir, const str& name);

// Waits until every job queued before the call is done (written, removed or
// failed). For readers of the table directories: the load, the backup and
// restore, the emptying of a directory.
void flush_table_writes();
// Waits until the jobs this thread queued are done: an answer that reports
// a change as made is sent only once the change is on the disk.
void flush_own_table_writes();

// The files whose last write or removal by the writer failed, as
// (directory, name); each is handed out once. A later successful write of
// the same file takes it off the list.
std::vector<std::pair<std::string, std::string>> take_failed_table_writes();
int failed_table_write_count();

// --- for the tests ----------------------------------------------------------------
// While paused the writer takes no new batch (stop_table_writer still
// drains the queue).
void pause_table_writer(bool paused);
struct table_writer_counts {
    int queued_jobs;        // jobs waiting (not yet taken)
    size_t held_bytes;      // bytes queued and in progress
    uint64_t files_written; // by the writer thread
    uint64_t batches;
    uint64_t caller_writes; // jobs done by their callers while the writer ran
};
table_writer_counts get_table_writer_counts();
