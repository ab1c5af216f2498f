// What the switch to T.38 asks of the leg's dialog: its re-INVITE offering
// T.38 with local_sdp. Run under srv_run_mutex.
#pragma once

class call_port;

// The re-INVITE with local_sdp (call_port::send_invite).
void send_t38_reinvite(call_port& leg);
