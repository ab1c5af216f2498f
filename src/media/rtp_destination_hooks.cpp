// Stand-in for choosing the RTP destination until the send path is built: the destination stays.
#include "media/rtp_destination_hooks.h"

void leg_update_rtp_destination(call_port&) {}
