// Stand-in until the conference mixer is built: no leg is a member.
#include "media/conference_feed_hooks.h"

bool conference_wants_audio(const call_port&) { return false; }
void conference_receive(call_port&, const relay_packet&, const str&) {}
