// What the media path gives the conference mixer. Runs on the media thread
// under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "media/relay_packet.h"

class call_port;

// Whether the leg is a conference member whose received audio the mixer
// needs decoded.
bool conference_wants_audio(const call_port& leg);
// The leg's received packet and its decoded audio for the conference.
void conference_receive(call_port& leg, const relay_packet& packet, const str& pcm);
