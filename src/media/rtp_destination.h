// Chooses again where the leg's RTP goes after a change of its symmetric-RTP
// rule. Caller holds srv_run_mutex.
#pragma once

class call_port;

void leg_update_rtp_destination(call_port& leg);
