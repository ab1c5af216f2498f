// The command line of tolvard and the usage text. The process-wide values
// the options set (run_as_daemon, flash_operation, http_override_directory,
// start_time, check_ports) live in config/process_options.h, below the
// subsystems that read them.
#pragma once

#include "config/process_options.h"
#include "core/str.h"
#include "core/time.h"

// What the command line asks for besides the process-wide values
// (config/process_options.h) and the settings and default file names
// (config/settings.h).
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
