// What the switch to T.38 asks of the leg's dialog: its re-INVITE offering
// T.38, and the 200 "OK" answer to a T.38 offer of the remote side, both
// carrying local_sdp. Run under srv_run_mutex.
#pragma once

class call_port;

// The re-INVITE with local_sdp (call_port::send_invite).
void send_t38_reinvite(call_port& leg);
// 200 "OK" with local_sdp to the open INVITE (call_port::answer_invite_with_sdp).
void answer_t38_invite(call_port& leg);
