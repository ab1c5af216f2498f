// Marks a description a leg sends as its offer or as its answer, so the
// leg can tell later answers and counter-offers apart. Caller holds
// srv_run_mutex.
#pragma once

#include "sip/sdp.h"

void mark_sdp_kind(sdp& description, bool offer);
