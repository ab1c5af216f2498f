// Stand-in for the media path until it is built: the play list, the send start and the fixed destination are only stored.
#include "media/call_port.h"
#include "codecs/codec_table.h"
#include "media/leg_hooks.h"

void leg_set_playfile(call_port& leg, const str& list, bool cache) {
    leg.play_text = list;
    leg.play_cache = cache;
}

void leg_start_rtp(call_port& leg) {}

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
