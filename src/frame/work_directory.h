// Guards of the working directory: one process per directory, the first
// configuration applied whole or again, and the writes that failed (a full
// disk) tried again until they reach the disk.
//
// Everything here runs on the main thread during start-up, except
// storage_retry_timer, which runs on the http_thread_queue worker with
// main_mutex held.
#pragma once

#include "core/str.h"

// The lock file in the working directory. Its lock (flock) is held for the
// life of the process, passes into the daemon child with the descriptor and
// is released by the kernel when the holder ends, however it ends.
extern const char working_directory_lock_name[];   // ".lock"

// Takes the lock of the current working directory. Empty on success; else
// the reason, naming the process that holds it when it is known. Nothing
// else in the directory is read or written before this.
str lock_working_directory();
// Writes the pid into the lock file, so a second start can name the holder.
void note_lock_owner(int pid);

// The marker of a first configuration being applied. It lists the row
// files that were there before, and is removed only when every row of the
// first configuration is on the disk.
extern const char first_configuration_marker[];   // "first-configuration.pending"

// Before the configuration load: when a first configuration was cut off
// (the marker is there), removes the row files it had written so far, so
// that the start finds no domain and applies it again. True when something
// was cleared.
bool clear_interrupted_first_configuration();
// Around ensure_default_domain: begin_first_configuration writes the
// marker when the tables hold no domain (true then); end_first_configuration
// removes it when every row and the settings file are written, otherwise the
// retry removes it once they are.
bool begin_first_configuration();
void end_first_configuration();
// True while a first configuration is not wholly on the disk.
bool first_configuration_pending();

// One pass of writing again what could not be written (table rows,
// "index.txt", the settings file); true when nothing is left.
bool retry_unsaved_files();
// Arms the periodic retry (every 5 seconds) on http_thread_queue.
void start_storage_retry();
