// One received session description as a leg takes it: offer or answer,
// over TLS or not, on a leg alone and on a leg connected to another; then
// the codec choice, the leg's own media lines and the sent answer.
#include <cstddef>
#include <cstdint>

#include "codecs/codec_table.h"
#include "core/random.h"
#include "media/call_port.h"
#include "media/sdp_negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    register_codecs();
    if (local_codec_maping.preference.empty()) parse_codec_preference(str("0 8 9 18 2 3"), local_codec_maping.preference);
    uint8_t flags = size > 0 ? data[0] : 0;
    str text(data + (size > 0 ? 1 : 0), (int)(size > 0 ? size - 1 : 0));
    call_port& leg = call_ports[0];
    call_port& other = call_ports[1];
    for (int i : {0, 1}) {
        call_port& p = call_ports[i];
        p.index = i;
        p.call_id = "fuzz";
        p.local_sdp.clear();
        m_line m;
        m.media_type = "audio";
        m.port = "50000";
        m.protocol = "RTP/AVP";
        p.local_sdp.media.push_back(m);
        p.rx_codecs.clear();
        p.codec_preference = local_codec_maping.preference;
        p.local_key = random_bytes(30);
        p.remote_key = str();
        p.crypto_suite = "AES_CM_128_HMAC_SHA1_32";
        p.relay_mode = 0;
        p.rtp_destinations.clear();
        p.passthrough_streams.clear();
    }
    leg.sdp_state = (flags & 1) ? sdp_offer_sent : sdp_none;
    if (flags & 4) {
        // Connected: a non-audio description is relayed; the other leg
        // sends nothing while it has no state code.
        leg.rtp_destinations = {1};
        other.rtp_destinations = {0};
        leg.other_side = 1;
    }
    leg.apply_remote_sdp(sdp(text), (flags & 2) != 0);
    update_codecs(leg);
    if (!leg.available_codecs.empty()) leg.write_media_lines();
    leg.apply_sent_answer();
    leg.local_sdp.print(true);
    other.relayed_sdp();
    for (int i : {0, 1}) {
        for (auto& s : call_ports[i].passthrough_streams) s.second.socket.close();
        call_ports[i].passthrough_streams.clear();
        call_ports[i].rtp_destinations.clear();
        call_ports[i].relay_sdp.clear();
    }
    return 0;
}
