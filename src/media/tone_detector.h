// The call-progress tone detector of a leg's received audio: counts the
// cadence bursts of a tone and raises hangup_tone on a hang-up (busy) tone.
//
// Used under srv_run_mutex like the leg that holds it.
#pragma once

#include <cstdint>

struct tone_detector {
    uint8_t last_class = 'n';   // class of the previous block
    int32_t run_blocks = 0;     // blocks in the current run of one class
    int32_t bursts = 0;         // counted cadence bursts
    uint8_t hangup_tone = 0;    // a hang-up tone was recognised
    int32_t tone_repeat = 5;    // bursts needed
    int32_t tone_thres = 50;    // smallest power of a tone

    // Forgets what was heard; the thresholds stay.
    void reset();
};
