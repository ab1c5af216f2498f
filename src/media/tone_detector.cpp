#include "media/tone_detector.h"

void tone_detector::reset() {
    last_class = 'n';
    run_blocks = 0;
    bursts = 0;
    hangup_tone = 0;
}
