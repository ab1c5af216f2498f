// The command line of tolvard, the usage text, and the process-wide values
// the options set. All are written on the main thread before any other
// thread exists and only read afterwards.
#pragma once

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

// What the command line asks for besides the globals above and the settings
// and default file names (config/settings.h) and check_ports
// (frame/ports.h).
struct command_options {
    int http_port = 0;      // 0: no override
    int https_port = 0;     // 0: no override
    int log_level = -1;     // -1: no override
    str pid_file;           // empty: none
    // "--prompts": the folder whose "audio_*" folders are copied into the
    // working directory at start-up (made absolute when read); empty: none.
    str prompt_source;
    bool ipv4 = true;
    bool ipv6 = true;
    // Set when the process is to end at once: the exit code, and the text
    // to write to standard error first.
    int exit_code = -1;
    str message;
};

// Reads the arguments after the program name. Options match only when an
// argument equals the name exactly; "--dir" changes the working directory at
// once, creating it (mode 0700) when it does not exist; a directory that
// cannot be made or entered ends the parse with exit code 1 and the reason.
// Writes nothing to standard error itself.
command_options parse_command_line(int argc, const char* const* argv);

// Makes the directory (and its missing parents, mode 0700) when it does not
// exist and changes into it; empty on success, else the reason.
str enter_working_directory(const str& dir);

// The usage text: each line followed by CR LF.
str usage_text();
// Writes the usage text to standard error in one piece.
void print_usage();

// Round-robin scheduling at that policy's lowest priority for the calling
// thread; a refusal (no privilege) is logged and the thread runs on as it
// was. Called by the media thread.
void set_media_thread_priority();
// Binds the calling thread to the processors of setting affinity_mask;
// an empty setting, or one that names no processor, leaves the affinity
// unchanged (logged). Called by the media thread.
void set_process_affinity();
// The processor set of a mask text: bits 0 to 31 of its unsigned value, or
// 0 (no processor: leave the affinity as it is) when the text is empty or
// no integer.
unsigned affinity_mask_of(const str& setting);
