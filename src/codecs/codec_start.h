// What start-up, the threads and the status dump need of the codecs and
// audio files: the codec preference list, the music-on-hold stream count
// (codecs/moh_rtp.cpp) and the audio file thread.
#pragma once

// Registers the codecs and builds the codec preference from the settings.
void init_codecs();
// Music-on-hold RTP streams; takes srv_run_mutex.
int moh_rtps_size();
// Body of the audio file thread; never returns. Reads flash_operation.
void run_audio_file_thread();
