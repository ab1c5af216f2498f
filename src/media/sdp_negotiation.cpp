// Codec negotiation: the leg's codec lists, its audio media lines, the
// processing of every description it receives, and the choice of the message
// that carries a changed description.
#include "media/sdp_negotiation.h"

#include <bitset>
#include <set>
#include <string_view>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/log.h"
#include "core/text.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/sdp_lines.h"

static const str lws_chars(" \t\r\n");

// One "a=rtpmap" line: the payload number (0 to 127) and the codec of its
// name. The first number given for a codec wins, a static one included.
// Read in place: it runs for every rtpmap line of every description.
// Only payload numbers of the line's format list count: an answer never
// holds a format the offer did not list.
static void enter_rtpmap(codec_mapping& map, const str& line, const std::bitset<128>& listed) {
    // The view borrows the text of line, so the codec name is copied into a str only for the
    // lookup at the end.
    std::string_view v = line.view();
    size_t i = v.find(':');
    if (i == std::string_view::npos) return;
    i++;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < v.size() && blank(v[i])) i++;
    size_t digits = i;
    int payload = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - digits < 4) payload = payload * 10 + (v[i++] - '0');
    // The scan stops after four digits, so payload cannot overflow, and a fourth digit marks the
    // number as too long: "101" passes, "128" fails the range and "0101" the length. The number
    // must also end at a blank or the end of the line. The range check has to come before
    // listed.test, which throws for a position above 127.
    if (i == digits || i - digits > 3 || payload > 127 || (i < v.size() && !blank(v[i]))) return;
    if (!listed.test(payload)) return;
    while (i < v.size() && blank(v[i])) i++;
    size_t name_start = i;
    while (i < v.size() && !blank(v[i])) i++;
    if (i == name_start) return;
    std::string_view name = v.substr(name_start, i - name_start);
    // The usual line names the codec its static number already stands for:
    // nothing to enter, and no lookup of the name.
    int known = map.get_codec(payload);
    // Only the received name is lowered for the comparison. A table name that holds capitals
    // therefore just misses this shortcut and takes the lookup below.
    if (known > 0) {
        str known_name = get_codec_name(known);
        std::string_view k = known_name.view();
        bool same = k.size() == name.size();
        for (size_t j = 0; same && j < k.size(); j++) {
            char c = name[j];
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
            same = c == k[j];
        }
        if (same) return;
    }
    int codec = get_codec_id(str(name.data(), (int)name.size()));
    // A codec that already has a number keeps it. If 8 was entered for a codec from the format
    // list, a later rtpmap of 96 with the same codec changes nothing.
    if (map.get_payload(codec) < 0) map.add(payload, codec);
}

void set_codecs(call_port& leg, const str& codecs, bool lock) {
    str text = codecs.trim(lws_chars);
    if (!text.empty()) {
        leg.codec_preference.clear();
        for (int i = 0;; i++) {
            str word = text.word(i, lws_chars);
            if (word.empty()) break;
            int codec = parse_codec_name(word);
            // A whole rtpmap name ("pcma/8000") names a codec known by that
            // name; asking for it never registers a new one.
            int slash = word.find("/");
            // Reached only when the whole word is unknown. For "pcma/8000" the part "pcma" is
            // looked up, and its codec is taken only if its full name equals the word in lower
            // case, so another clock rate after the slash is skipped as unknown.
            if (codec <= 0 && slash > 0) {
                int by_encoding = parse_codec_name(word.left(slash));
                if (by_encoding > 0 && get_codec_name(by_encoding) == word.to_lower()) codec = by_encoding;
            }
            if (codec > 0) leg.codec_preference.push_back(codec);
        }
        // Added even when no word was recognised. The preference then holds telephone-event alone,
        // from which update_codecs makes an empty list.
        leg.codec_preference.push_back(codec_dtmf);
    } else {
        leg.codec_preference = local_codec_maping.preference;
    }
    leg.codec_lock = lock;
    if (log_enabled(LOG_MEDIA, 7))
        write_log(LOG_MEDIA, 7,
                  str::format("set_codecs: for %s codecs \"%s\", codec_preference count %d", leg.call_id, codecs,
                              (int)leg.codec_preference.size()),
                  str::null);
}

// Gives a meaningful result only between apply_remote_sdp and send_media_update: the latter moves
// sdp_state on and, through apply_sent_answer, replaces the offer's mapping in rx_codecs with that
// of the answer.
bool offer_lacks_common_codec(const call_port& leg) {
    if (leg.sdp_state != sdp_offer_received || leg.relay_mode != 0 || leg.t38.active()) return false;
    bool rtp_audio = false;
    for (const m_line& m : leg.remote_sdp.media)
        if (m.media_type == m_line::m_audio && (m.protocol == "RTP/AVP" || m.protocol == "RTP/SAVP")) rtp_audio = true;
    if (!rtp_audio) return false;
    for (int codec : leg.codec_preference)
        if (codec != codec_dtmf && leg.rx_codecs.get_payload(codec) >= 0) return false;
    return true;
}

// Works in two passes over the preference: the first takes at most one codec shared with the other
// leg's peer, the second takes the rest in order. With preference A, B, C and telephone-event, an
// offer mapping all but A, and another peer that maps only C, the result is C, B, telephone-event.
// In an offer of this leg it would be C, A, B, telephone-event.
void update_codecs(call_port& leg) {
    const std::vector<int>& preference = leg.codec_preference;
    const codec_mapping& remote = leg.rx_codecs;
    bool logging = log_enabled(LOG_MEDIA, 9);
    leg.available_codecs.clear();
    // Keeps the second pass from adding the codec of the first one again, and drops repeats, which
    // the preference may hold.
    std::set<int> taken;
    bool telephone_event = false;

    // In an answer only what the offer mapped may be used.
    bool answering = leg.sdp_state == sdp_offer_received;
    auto unsupported = [&](int codec) {
        if (!answering || remote.get_payload(codec) >= 0) return false;
        if (logging)
            write_log(LOG_MEDIA, 9,
                      str::format("update_codecs for %s: Other side does not support codec %s", leg.call_id,
                                  get_codec_name(codec)),
                      str::null);
        return true;
    };
    auto take = [&](int codec) {
        // Telephone-event is only noted here, wherever it stands in the preference, so that it can
        // be appended after the last audio codec.
        if (codec == codec_dtmf) {
            telephone_event = true;
        } else {
            leg.available_codecs.push_back(codec);
            if (logging)
                write_log(LOG_MEDIA, 9,
                          str::format("update_codecs for %s: adding codec %s to available list", leg.call_id,
                                      get_codec_name(codec)),
                          str::null);
        }
        taken.insert(codec);
    };

    // First the codec that the other leg's peer speaks too, so that the
    // media can pass between the two legs without transcoding.
    if (leg.other_side >= 0 && leg.other_side < call_port_count) {
        const codec_mapping& other = call_ports[leg.other_side].rx_codecs;
        for (int codec : preference) {
            if (unsupported(codec)) continue;
            if (other.get_payload(codec) >= 0) {
                take(codec);
                break;
            }
        }
    }
    for (int codec : preference) {
        if (unsupported(codec)) continue;
        if (!taken.count(codec)) take(codec);
    }
    // Telephone events never stand alone: without an audio codec there is
    // nothing to answer with.
    if (telephone_event && !leg.available_codecs.empty()) leg.available_codecs.push_back(codec_dtmf);
    if (logging)
        write_log(LOG_MEDIA, 9,
                  str::format("update_codecs for %s: codec_preference size %d, available codecs size %d",
                              leg.call_id, (int)preference.size(), (int)leg.available_codecs.size()),
                  str::null);
}

// Rebuilds every audio line of local_sdp from the current fields and leaves lines of other media
// as they are. Formats and attributes are emptied first, so repeated calls do not pile up entries.
// It reads available_codecs, so update_codecs has to run before it.
void call_port::write_media_lines() {
    for (m_line& m : local_sdp.media) {
        if (m.media_type != m_line::m_audio) continue;
        m.formats.clear();
        m.attributes.clear();
        // media_profile is the profile of the peer's line whose key was accepted in
        // apply_remote_crypto, so the answer repeats the profile the peer used.
        if (!local_key.empty()) {
            m.attributes.push_back(crypto_line(crypto_tag, crypto_suite, local_key));
            m.protocol = media_profile;
        } else if (m.protocol == "RTP/SAVP") {
            // A line without a key never claims the secure profile.
            m.protocol = "RTP/AVP";
        }
        for (int codec : available_codecs) {
            // The peer's own number for a codec goes first, so an answer uses the numbers of the
            // offer: telephone-event offered as 101 is answered as 101 whatever the local number
            // is. The local number serves codecs the peer has not mapped, as in a first offer. A
            // codec with neither is left out.
            int payload = rx_codecs.get_payload(codec);
            if (payload < 0) payload = get_local_payload(codec);
            if (payload < 0) continue;
            m.attributes.push_back(str::format("a=rtpmap:%d %s", payload, get_codec_name(codec)));
            // Formats follow the order of available_codecs. The first one matters most, because
            // apply_sent_answer derives send_codec from it.
            m.formats.push_back(str(payload, 0));
            if (codec == codec_dtmf) m.attributes.push_back(str::format("a=fmtp:%d 0-16", payload));
            else if (codec == codec_g729) m.attributes.push_back(str::format("a=fmtp:%d annexb=no", payload));
        }
        // The peer's packet time, kept as text by apply_remote_sdp, is echoed and takes
        // precedence. The configured size is announced only if the setting asks for it.
        if (!remote_ptime.empty()) {
            m.attributes.push_back(str("a=ptime:") + remote_ptime);
        } else if (get_setting(s_always_send_ptime) == "true") {
            str setting = get_setting(s_packet_size);
            if (!setting.empty()) m.attributes.push_back(str("a=ptime:") + setting);
        }
        str xr = rtcp_xr_line(rtcp_xr_flags);
        if (!xr.empty()) m.attributes.push_back(xr);
        // The last one-way or inactive line of the peer decides; a peer on
        // hold gets the mirror direction.
        const char* direction = "sendrecv";
        // A line without one of these three directions leaves the result of an earlier line
        // standing: "a=sendonly" followed by a plain line still gives "recvonly".
        for (const m_line& r : remote_sdp.media) {
            if (r.direction == "a=sendonly") direction = "recvonly";
            else if (r.direction == "a=recvonly") direction = "sendonly";
            else if (r.direction == "a=inactive") direction = "inactive";
        }
        // The printer writes attribute lines only; the direction field
        // keeps the value for the readers of the leg's own description.
        m.direction = str("a=") + direction;
        m.attributes.push_back(m.direction);
    }
}

// Swaps the key in lines that are already written, without renegotiating codecs or direction. Only
// the first crypto attribute of each audio line is replaced, in place, and a line without one gets
// none.
void call_port::replace_crypto_line() {
    for (m_line& m : local_sdp.media) {
        if (m.media_type != m_line::m_audio) continue;
        for (str& a : m.attributes) {
            if (a.left(9) == "a=crypto:") {
                a = crypto_line(crypto_tag, crypto_suite, local_key);
                break;
            }
        }
    }
}

// Reads the peer's keys from the crypto values of its RTP line: the first
// value with a known suite and a usable key wins.
void call_port::apply_remote_crypto(const m_line& line) {
    // When no value is usable, the loop ends with all fields as they were.
    for (const str& value : line.get_attribute_values(str("crypto"))) {
        crypto_offer offer;
        if (!parse_crypto_value(value, offer)) continue;
        crypto_suite = offer.suite;
        media_profile = line.protocol;
        crypto_tag = offer.tag;
        // A repeated description with the same key leaves srtp_in alone, so the running context is
        // not initialised again in mid-stream. The first 16 bytes are the master key and the next
        // 14 the salt.
        if (offer.key != remote_key) {
            remote_key = offer.key;
            srtp_in.init(remote_key.left(16), remote_key.substr(16, 14), str(byte(0), byte(0), byte(0), byte(0)));
        }
        // Set outside the key comparison, since the peer may change the suite, and with it the tag
        // length, while keeping the key.
        srtp_out.tag_length = offer.tag_length;
        srtp_in.tag_length = offer.tag_length;
        return;
    }
}

int call_port::apply_remote_sdp(const sdp& description, bool over_tls) {
    // The description counts as an answer only while the leg's own offer is open; in any other
    // state it is a new offer. This is settled before the branches, so it holds for relayed and
    // T.38 descriptions too.
    sdp_state = sdp_state == sdp_offer_sent ? sdp_answer_received : sdp_offer_received;

    if (t38.active()) {
        apply_t38_answer(description);
        return 1;
    }

    bool holds_t38 = false;
    size_t audio_lines = 0;
    for (const m_line& m : description.media) {
        if (m.media_type == m_line::m_image && m.protocol == "udptl") holds_t38 = true;
        if (m.media_type == m_line::m_audio) audio_lines++;
    }
    // With the search setting on, one audio line is enough; otherwise every line must be audio.
    // One audio and one video line give 1 of 2, which is audio only in the first case. A
    // description without media lines is audio only in the second case (0 equals 0).
    bool audio = get_setting(s_search_audio) == "true" ? audio_lines > 0 : audio_lines == description.media.size();

    // The call to answer_t38_offer stands last in the condition because it acts on the offer: it
    // must not run before the other tests hold. If it declines, processing goes on below.
    if (invite_done && holds_t38 && rtp_destinations.empty() && answer_t38_offer(description)) {
        ctrl_dialog_dtmf(index, str("F"));
        return 1;
    }

    // While a relayed offer is open, its answer is passed on even when it is plain audio, as the
    // leg that made the offer is waiting for it.
    if ((!audio || relay_mode == relay_offer) && !rtp_destinations.empty()) {
        relay_description(description);
        return 1;
    }

    remote_sdp = description;
    rx_codecs.clear();
    sdp_media_address.address = connection_address_bytes(description.connection_address);

    str rtcp_port_text, rtcp_address;
    bool rtcp_address_given = false;
    // Points into remote_sdp.media, so that list must not be replaced or resized while line is in
    // use.
    const m_line* line = nullptr;
    for (const m_line& m : remote_sdp.media) {
        if (m.protocol == "RTP/AVP" || m.protocol == "RTP/SAVP") {
            line = &m;
            break;
        }
    }
    if (line) {
        // Without TLS the crypto values are not read. If no key is held from before, local_key is
        // then emptied, which makes write_media_lines omit the crypto line and name RTP/AVP.
        if (over_tls) apply_remote_crypto(*line);
        // SRTP only after a peer sent its key over TLS.
        if (remote_key.empty()) local_key = str();

        int port = line->port.to_int();
        sdp_media_address.port = port > 0 && port < 65536 ? port : 0;

        std::bitset<128> listed;
        for (const str& format : line->formats) {
            int payload = payload_number(format);
            if (payload < 0) continue;
            // Marked before dynamic numbers are skipped, because enter_rtpmap accepts only marked
            // ones. With formats "8 101", 8 can be mapped at once, while 101 means nothing until
            // its rtpmap line is read.
            listed.set(payload);
            if (payload > 95) continue;
            int codec = get_local_codec(payload);
            if (codec > 0) rx_codecs.add(payload, codec);
        }

        static const str blanks(" \t");
        for (const str& a : line->attributes) {
            if (a.empty()) continue;
            // A connection line of the media section overrides the session's address; one that
            // cannot be parsed leaves the session's address in force.
            if (a.at(0) == 'c') {
                str address = connection_address_bytes(a.word(2, blanks));
                if (!address.empty()) sdp_media_address.address = address;
                continue;
            }
            if (a.at(0) != 'a') continue;
            if (attribute_is(a, "rtpmap")) {
                enter_rtpmap(rx_codecs, a, listed);
                continue;
            }
            if (attribute_is(a, "ptime")) {
                str value = attribute_value(a);
                str ptime = value.trim(lws_chars);
                int ms = ptime.is_integer() ? ptime.to_int() : 0;
                if (usable_ptime(ms)) {
                    remote_ptime = ptime;
                    packet_size = ms;
                    if (log_enabled(LOG_MEDIA, 7))
                        write_log(LOG_MEDIA, 7, str::format("Set packet length to %d", ms), str::null);
                } else {
                    if (log_enabled(LOG_MEDIA, 4))
                        write_log(LOG_MEDIA, 4, str::format("Cannot process ptime %s", ptime), str::null);
                    // An unusable value also discards a packet time stored earlier, so that
                    // write_media_lines does not echo it. A description without any ptime line
                    // does not get here and keeps both fields.
                    packet_size = get_setting(s_packet_size).to_int();
                    remote_ptime = str();
                }
            } else if (attribute_is(a, "rtcp-xr")) {
                rtcp_stats.parse_xr_attribute(attribute_value(a).trim(lws_chars));
            } else if (attribute_is(a, "rtcp")) {
                str v = attribute_value(a).trim(lws_chars);
                rtcp_port_text = v.word(0, blanks);
                str network = v.word(1, blanks), type = v.word(2, blanks);
                // The address part is optional. A value holding only a port leaves
                // rtcp_address_given false, and the RTP address is used below.
                if (network.equals_nocase("IN") && (type.equals_nocase("IP4") || type.equals_nocase("IP6"))) {
                    rtcp_address = connection_address_bytes(v.word(3, blanks));
                    rtcp_address_given = !rtcp_address.empty();
                }
            }
        }

        // A separate pass, because the mapping was not filled in the peer's order: for formats "96
        // 8" the static 8 is entered before the rtpmap of 96 is read. Listed numbers without a
        // codec are skipped.
        for (const str& format : line->formats) {
            int payload = payload_number(format);
            if (payload < 0) continue;
            int codec = rx_codecs.get_codec(payload);
            if (codec < 0) continue;
            bool known = false;
            for (int c : rx_codecs.preference) known = known || c == codec;
            if (!known) rx_codecs.preference.push_back(codec);
        }

        if (rx_codecs.get_payload(codec_dtmf) >= 0) inband_decoding = false;

        // Only an answer settles the sending codec here. For an offer, apply_sent_answer picks it
        // once the leg's own answer is written.
        if (sdp_state == sdp_answer_received && !rx_codecs.preference.empty()) {
            send_codec = rx_codecs.preference.front();
            if (log_enabled(LOG_MEDIA, 6))
                write_log(LOG_MEDIA, 6,
                          str::format("Codec %s is chosen for call id %s", get_codec_name(send_codec), call_id),
                          str::null);
        }
    }

    // The old hold form: a peer at 0.0.0.0 only sends.
    if (sdp_media_address.address == c_0_0_0_0) remote_sdp.set_audio_direction(str("sendonly"));

    // Done after all attributes are read, since a connection line may follow the rtcp one. A
    // missing or invalid port becomes the one after RTP, such as 4001 for 4000.
    int rtcp_port = rtcp_port_text.is_integer() ? rtcp_port_text.to_int() : 0;
    if (rtcp_port <= 0 || rtcp_port > 65535) rtcp_port = sdp_media_address.port + 1;
    rtcp_destination = ip_address(rtcp_address_given ? rtcp_address : sdp_media_address.address, rtcp_port);

    update_rtp_destination();
    return 1;
}

// Narrows the leg from what the peer offered to what the answer accepts. send_media_update runs it
// before sending, and it needs the lines from write_media_lines.
void call_port::apply_sent_answer() {
    static const str blanks(" \t");
    for (const m_line& m : local_sdp.media) {
        if (m.media_type != m_line::m_audio) continue;
        if (!m.formats.empty()) {
            int payload = payload_number(m.formats.front());
            // Must be read before rx_codecs is cleared: the number is translated with the mapping
            // held so far.
            send_codec = payload < 0 ? -1 : rx_codecs.get_codec(payload);
            if (log_enabled(LOG_MEDIA, 6))
                write_log(LOG_MEDIA, 6,
                          str::format("Codec %s is chosen for call id %s", get_codec_name(send_codec), call_id),
                          str::null);
        }
        // Rebuilt from the answer's own lines by the same rules as in apply_remote_sdp. If "0 8
        // 101" was offered and "0 101" answered, 8 is no longer mapped.
        rx_codecs.clear();
        std::bitset<128> listed;
        for (const str& format : m.formats) {
            int payload = payload_number(format);
            if (payload < 0) continue;
            listed.set(payload);
            if (payload > 95) continue;
            int codec = get_local_codec(payload);
            if (codec > 0) rx_codecs.add(payload, codec);
        }
        for (const str& a : m.attributes) {
            if (attribute_is(a, "rtpmap")) enter_rtpmap(rx_codecs, a, listed);
        }
    }
}
