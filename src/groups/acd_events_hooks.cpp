// Stand-in for the events of a queued call until agent selection and the waiting-call events are built: each is logged, no agent is rung.
#include "groups/acd.h"
#include "groups/group_handler_standin.h"

void acd::on_eof() { group_standin_event("acd", "end of playback", cobj); }
void acd::on_timeout(const str&) { group_standin_event("acd", "timeout", cobj); }
void acd::on_dtmf(const str&) { group_standin_event("acd", "key", cobj); }
void acd::on_hangup(bool) { group_standin_event("acd", "hang-up", cobj); }
void acd::on_alerting() { group_standin_event("acd", "ringing", cobj); }
bool acd::on_connected(const str&) { return group_standin_event("acd", "answer", cobj), false; }
void acd::on_leg_failure(int, const str&) { group_standin_event("acd", "failure", cobj); }
void acd::on_segment_closed() { group_standin_event("acd", "offer of the next waiting call", cobj); }
