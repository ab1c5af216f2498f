// Stand-in until the CSTA server work: answer-call only sends the "talk" NOTIFY request to the SIP server.
#include "cti/answer_call.h"
#include "link/message_commands.h"

void csta_answer_call(const str& leg_call_id) { srv_send_notify_talk(leg_call_id, str("talk")); }
