// Stand-in for the offer/answer until it is built: the leg answers with the first offered codec it knows, and telephone events.
#include "codecs/codec_table.h"
#include "media/call_port.h"
#include "media/leg_hooks.h"

namespace {

// The first audio line of a description; null when there is none.
const m_line* first_audio(const sdp& description) {
    for (const m_line& m : description.media)
        if (m.media_type == m_line::m_audio) return &m;
    return nullptr;
}

}  // namespace

bool leg_apply_remote_sdp(call_port& leg, const sdp& remote, bool over_tls) {
    if (!first_audio(remote)) return false;
    leg.remote_sdp = remote;
    leg.available_codecs.clear();
    return true;
}

void leg_update_codecs(call_port& leg) {
    leg.available_codecs.clear();
    const m_line* audio = first_audio(leg.remote_sdp);
    if (!audio) {
        // No offer from the peer: the leg offers its own first codec.
        const std::vector<int>& own =
            leg.codec_preference.empty() ? local_codec_maping.preference : leg.codec_preference;
        for (int codec : own) {
            if (codec <= 0 || codec == codec_dtmf) continue;
            leg.available_codecs.push_back(codec);
            break;
        }
    }
    for (const str& format : audio ? audio->formats : std::vector<str>()) {
        if (!format.is_integer()) continue;
        int codec = get_local_codec(format.to_int());
        if (codec <= 0 || codec == codec_dtmf) continue;
        leg.available_codecs.push_back(codec);
        break;
    }
    if (leg.available_codecs.empty()) return;
    leg.send_codec = leg.available_codecs[0];
    if (codec_dtmf > 0) leg.available_codecs.push_back(codec_dtmf);
}

void leg_write_media_lines(call_port& leg) {
    // The audio line init made keeps its port; only its formats change.
    if (leg.local_sdp.media.empty()) {
        m_line audio;
        audio.media_type = m_line::m_audio;
        audio.port = str("0");
        audio.protocol = leg.media_profile.empty() ? str("RTP/AVP") : leg.media_profile;
        audio.direction = str("a=sendrecv");
        leg.local_sdp.media.push_back(audio);
    }
    m_line& audio = leg.local_sdp.media[0];
    audio.formats.clear();
    audio.attributes.clear();
    for (int codec : leg.available_codecs) {
        int payload = get_local_payload(codec);
        if (payload < 0) continue;
        audio.formats.push_back(str::format("%d", payload));
        str name = get_codec_name(codec);
        if (!name.empty()) audio.attributes.push_back(str::format("a=rtpmap:%d %s", payload, name));
    }
}

void leg_send_media_update(call_port& leg) {
    int code = leg.state_code;
    // The audio line init made has no formats until the first answer.
    if (leg.local_sdp.media.empty() || leg.local_sdp.media[0].formats.empty()) leg_write_media_lines(leg);
    if (code == 100) return;
    if (code >= 180 && code <= 199 && leg.ring180) {
        leg.answer_invite(180, str("Ringing"));
        return;
    }
    leg.answer_invite_with_sdp(code, leg.state_reason, leg.local_sdp);
}

void leg_set_codecs(call_port& leg, const str& codecs, bool lock) {
    leg.codec_lock = lock;
    if (codecs.empty()) return;
    std::vector<int> preference;
    parse_codec_preference(codecs, preference);
    leg.codec_preference = preference;
}

int leg_current_codec(const call_port& leg) {
    if (leg.available_codecs.empty()) return -1;
    return leg.available_codecs[0];
}

str leg_local_direction(const call_port& leg) { return leg.local_sdp.audio_direction(); }
str leg_remote_direction(const call_port& leg) { return leg.remote_sdp.audio_direction(); }
