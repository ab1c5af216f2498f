// Stand-in until the leg dialog answers INVITEs and sends requests: nothing goes out.
#include "media/invite_answer_hooks.h"

void leg_answer_invite(call_port&, int, const str&) {}
void leg_answer_invite_with_sdp(call_port&, int, const str&, const sdp&) {}
void leg_send_request(call_port&, sip_packet&) {}
