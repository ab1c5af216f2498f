// Where the requests of the legs go: send_packet of the SIP server, unless
// a test or a test program takes them. Caller holds srv_run_mutex.
#pragma once

#include "sip/packet.h"

typedef void (*leg_sender)(const sip_packet& message);
// Installs the sender (null: send_packet again); returns the previous one.
leg_sender set_leg_sender(leg_sender sender);
// Sends one completed request of a leg through the current sender.
void leg_send_packet(const sip_packet& message);
