// Digits in the audio: the tone generator that turns telephone events into
// in-band DTMF, and the in-band DTMF detector of received audio.
//
// Used under srv_run_mutex like the leg that holds them.
#pragma once

struct dtmf_generator {
    // Stops the tone and forgets the event.
    void reset();
};

struct dtmf_detector {
    // Forgets what was heard so far.
    void reset();
};
