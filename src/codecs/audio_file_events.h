// What the audio file thread tells the subsystems above it. The link adds
// its FileWritten writer at start-up (frame/wiring.cpp); with nothing added
// a finished recording is only on the disk.
#pragma once

#include "core/listeners.h"
#include "core/str.h"

// A recording is complete: its last block has been written and its sizes
// set, also when the file could not be opened. Called with the name the
// recording was opened with, on the audio file thread, without audio_mutex.
extern constinit listeners<void(const str& name)> recording_written_listeners;
