// What the media path asks of the telephone-event and digit handling and of
// the tone detectors. All run on the media thread under srv_run_mutex.
#pragma once

#include "core/str.h"
#include "media/relay_packet.h"

class call_port;

// Receive step of every accepted packet that is not a repetition: learning
// the telephone-event payload number, reporting a new event as a digit and
// relaying it by INFO.
void receive_telephone_event(call_port& leg, const relay_packet& packet);
// Whether a detector of the leg (in-band DTMF, busy tone) needs the
// received audio decoded.
bool detectors_want_audio(const call_port& leg);
// Whether the payload number is the leg's learned telephone-event number.
bool is_telephone_event_payload(const call_port& leg, int payload_number);
// The tones that stand for a received telephone-event packet (empty for any
// other packet).
str telephone_event_audio(call_port& leg, const relay_packet& packet);
// A packet of audio was decoded: the receive-side tone generator restarts.
void note_decoded_audio(call_port& leg);
// Feeds the in-band digit and busy-tone detectors with the decoded audio;
// an in-band digit being converted for a destination turns the packet
// into a telephone event.
void feed_detectors(call_port& leg, const str& pcm, relay_packet& packet);
// One packet interval of a telephone event that a media slot holds.
void send_telephone_event(call_port& leg);
