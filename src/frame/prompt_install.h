// Puts the shipped prompt, tone and music files into the working directory
// at start-up ("--prompts <dir>"; run.sh passes the build's "audio" folder;
// without it the folder beside the executable or of its installation).
// Runs on the main thread before the configuration load, so the settings
// load finds the language folders it scans.
#pragma once

#include <vector>

#include "core/str.h"

// A log line for later: the copy runs before the configuration load, when
// the log file and level are not set yet.
struct prompt_note {
    int level;
    str text;
};

// Copies every "*.wav" file of each folder "audio_<code>" of source into
// the folder of the same name in the working directory, making the folder
// when it is missing. A file that is already there (whatever its content,
// an empty one included) is left alone: a user's own recording always wins.
// Each copy is written to a temporary name, synced and then linked to its
// name, so a cut leaves no half file and an existing name is never
// replaced. Notes what it copied and what failed (log facility general);
// returns the number of files copied.
int install_prompt_files(const str& source, std::vector<prompt_note>& notes);
// Where the prompts are when "--prompts" names no folder: "audio" beside
// the executable (the build's own folder: build/tolvard and build/audio),
// else "../share/tolvard/audio" from the executable's folder (an
// installation: <prefix>/bin/tolvard and <prefix>/share/tolvard/audio). A
// candidate counts only when it holds an "audio_*" folder. Empty, with a
// note naming both places, when neither does. The test-only environment
// variable TOLVARD_TEST_NO_PROMPTS (any value) makes it empty without a
// note: the black-box scripts run with exactly the prompts they made.
str default_prompt_source(std::vector<prompt_note>& notes);
// Writes the notes to the log.
void log_prompt_notes(const std::vector<prompt_note>& notes);
