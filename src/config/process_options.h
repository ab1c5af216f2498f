// The process-wide values that the command line and start-up set, read by
// the subsystems they govern (the audio file thread, the SIP and web port
// openers, the music-on-hold loops, the web file lookup). All are written
// on the main thread before any other thread exists and only read
// afterwards.
#pragma once

#include <atomic>

#include "core/str.h"
#include "core/time.h"

// Cleared by "--no-daemon": the process stays in the foreground and copies
// its log lines to standard error.
extern bool run_as_daemon;
// Set by "--flash": the audio file thread treats the file system as slow.
extern bool flash_operation;
// The web override directory ("--http-dir", default "html/"): files found
// there replace the stored files. Always ends in "/" or "\".
extern str http_override_directory;
// The monotonic time at which start-up finished (uptime reference).
extern rtimestamp start_time;
// Cleared by "--no-check-ports": a web or SIP port that cannot be opened
// during start-up ends the process.
extern bool check_ports;

// The web connection threads started and not yet ended (the frame's main
// loop counts them): unlike the values above it changes while the exchange
// runs, only under main_mutex, and is read without it (the status page, the
// maintenance e-mail).
extern std::atomic<int> http_thread_count;
int get_http_thread_count();
