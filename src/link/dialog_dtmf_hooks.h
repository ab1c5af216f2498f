// DialogDTMF, the event with which a leg reports a received digit or fax
// signal. Any thread of the SIP/media half may call it; it only queues.
#pragma once

#include "core/str.h"

// DialogDTMF: Call-ID (the leg's slot number), DTMF (one character).
void ctrl_dialog_dtmf(int leg, const str& dtmf);
