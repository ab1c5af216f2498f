// Stand-in until telephone events and the tone detectors are built: no event payload is learned, no detector runs, an event interval sends nothing.
#include "media/detector_hooks.h"

void receive_telephone_event(call_port&, const relay_packet&) {}
bool detectors_want_audio(const call_port&) { return false; }
bool is_telephone_event_payload(const call_port&, int) { return false; }
str telephone_event_audio(call_port&, const relay_packet&) { return str(); }
void note_decoded_audio(call_port&) {}
void feed_detectors(call_port&, const str&, relay_packet&) {}
void send_telephone_event(call_port&) {}
