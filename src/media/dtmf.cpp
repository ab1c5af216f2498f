#include "media/dtmf.h"

void dtmf_generator::reset() {}

void dtmf_detector::reset() {}
