// The media path as the dialog code calls it: the play list, the start of
// sending, and the fixed destination of a media-only leg.
#include "media/call_port.h"
#include "codecs/codec_table.h"
#include "media/leg_operations.h"

void leg_set_playfile(call_port& leg, const str& list, bool cache) { leg.set_playfile(list, cache); }

void leg_start_rtp(call_port& leg) { leg.start_rtp(); }

void leg_set_media_destination(call_port& leg, const ip_address& destination, int payload, const str& cname) {
    leg.use_ipv4 = false;
    leg.use_ipv6 = false;
    leg.multicast = true;
    leg.cname = cname;
    leg.send_codec = get_local_codec(payload);
    // A host that is no address (a name parses to all zero) is no destination.
    if (destination.port == 0 || destination.address.empty() || destination.address == c_0_0_0_0) return;
    leg.rtp_destination = destination;
}
