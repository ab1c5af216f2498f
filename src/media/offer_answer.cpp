// The offer/answer operations as the dialog code of the legs calls them.
#include "media/call_port.h"
#include "media/leg_operations.h"
#include "media/sdp_negotiation.h"

// Any nonzero result becomes true, so the caller cannot tell different nonzero values apart.
bool leg_apply_remote_sdp(call_port& leg, const sdp& remote, bool over_tls) {
    return leg.apply_remote_sdp(remote, over_tls) != 0;
}

void leg_update_codecs(call_port& leg) { update_codecs(leg); }

// Without an available codec the existing media lines stay as they are.
void leg_write_media_lines(call_port& leg) {
    if (!leg.available_codecs.empty()) leg.write_media_lines();
}

void leg_send_media_update(call_port& leg) { leg.send_media_update(); }

void leg_set_codecs(call_port& leg, const str& codecs, bool lock) { set_codecs(leg, codecs, lock); }

// A send codec of 0 or more wins; otherwise the first available one stands in, so -1 with a list
// of 8, 0 gives 8.
int leg_current_codec(const call_port& leg) {
    if (leg.send_codec >= 0) return leg.send_codec;
    return leg.available_codecs.empty() ? -1 : leg.available_codecs[0];
}

str leg_local_direction(const call_port& leg) { return leg.local_sdp.audio_direction(); }
str leg_remote_direction(const call_port& leg) { return leg.remote_sdp.audio_direction(); }
