// The send path chooses the destination again.
#include "media/rtp_destination.h"

#include "media/call_port.h"

void leg_update_rtp_destination(call_port& leg) { leg.update_rtp_destination(); }
