// Events about audio files that the SIP/media half has finished with. The
// audio file thread calls them; they take only the control queue's mutex.
#pragma once

#include "core/str.h"

// FileWritten: File, the name the recording was opened with, XML-escaped.
// Sent once when a recording's last block has been written and its sizes
// set, also when the file could not be opened.
void ctrl_file_written(const str& name);
