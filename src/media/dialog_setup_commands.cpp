#include "media/dialog_setup_commands.h"

#include <utility>
#include <vector>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/random.h"
#include "link/dialog_setup_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/server_notices.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_operations.h"
#include "sip/constants.h"
#include "sip/packet.h"

namespace {

// A flag is true when its text is "true" in any mix of case.
bool read_flag(const str& text) { return text.equals_nocase("true"); }

// The leg a command names when it is in use; null otherwise.
call_port* commanded_leg(const str& call_id) { return used_call_port(find_call_port(call_id)); }

// The display name and URI of a header address, without tag or parameters.
sip_address party_of(const str& text, const str& tag) {
    sip_address given(text);
    sip_address party;
    party.set_uri(given.uri());
    if (!given.display_name().empty()) party.set_display_name(given.display_name());
    if (!tag.empty()) party.set_tag(tag);
    return party;
}

// The decimal value of a text; 0 for anything else.
int decimal_or_zero(const str& text) {
    str t = text.trim(str::lws);
    return t.is_integer() ? t.to_int() : 0;
}

// No leg was free for a new dialog. The call objects made a leg row for it
// and wait for its events; without any the row, and the call object with
// it, would stay for good. They learn it as they learn an INVITE refused at
// once: a 503 final answer ends that branch (the call's type tries its
// other branches or ends the call), and the hang-up that follows removes
// the row. There is no leg number to name: the row takes the Call-ID
// itself as its link name (UpdateCID to itself), and the events name it so.
// A command later sent by that name finds no leg and is dropped.
void report_no_free_leg(const str& call_id) {
    if (call_id.empty()) return;
    ctrl_update_cid(call_id, call_id);
    str response("<sns:DialogResponse>");
    add_link_element(response, "Call-ID", call_id);
    response += "<CSeq>1</CSeq><Code>503</Code>";
    add_link_element(response, "Method", m_invite);
    add_link_element(response, "State", str("sendrecv"));
    add_link_element(response, "Redirect", str());
    add_link_element(response, "Explanation", c_service_unavailable);
    add_link_element(response, "HasSdp", str("false"));
    response += "</sns:DialogResponse>";
    send_ctrl_soap(response);
    str hangup("<sns:DialogHangup>");
    add_link_element(hangup, "Call-ID", call_id);
    add_link_element(hangup, "Reason", str());
    add_link_element(hangup, "Report", str());
    hangup += "</sns:DialogHangup>";
    send_ctrl_soap(hangup);
}

}  // namespace

int media_dialog_timeout() {
    int seconds = decimal_or_zero(get_setting(s_timeout_conference));
    return seconds < 10 ? 10 : seconds;
}

void soap_start_dialog(const str& content) {
    str call_id, alert_info, uri, from, to, identity, clip, privacy_style, outbound_proxy, trunk, registration,
        other_side, secure, username, password, diversion, picture, accept_redirect, analyse_dtmf, codec,
        codec_lock, media_destination;
    read_link_values(content, {{"CallID", &call_id},
                               {"AlertInfo", &alert_info},
                               {"URI", &uri},
                               {"From", &from},
                               {"To", &to},
                               {"Identity", &identity},
                               {"CLIP", &clip},
                               {"PrivacyStyle", &privacy_style},
                               {"OutboundProxy", &outbound_proxy},
                               {"Trunk", &trunk},
                               {"Registration", &registration},
                               {"OtherSide", &other_side},
                               {"Secure", &secure},
                               {"Username", &username},
                               {"Password", &password},
                               {"Diversion", &diversion},
                               {"Picture", &picture},
                               {"AcceptRedirect", &accept_redirect},
                               {"AnalyseDTMF", &analyse_dtmf},
                               {"Codec", &codec},
                               {"CodecLock", &codec_lock},
                               {"MediaDestination", &media_destination}});

    str local_tag = str::format("%u", (unsigned)random_number());
    int slot = allocate_call_port(call_id, local_tag);
    if (slot < 0 || slot >= call_port_count) {
        if (log_enabled(LOG_GENERAL, 5))
            write_log(LOG_GENERAL, 5, str::format("Cannot allocate Call-ID %s", call_id), str::null);
        report_no_free_leg(call_id);
        return;
    }
    ctrl_update_cid(call_id, str::format("%d", call_port_link_id(slot)));

    call_port& leg = call_ports[slot];
    leg.init(call_id);
    leg.dialog_known = true;
    leg_set_playfile(leg, str(), false);
    leg.recordings.clear();
    leg.set_conference(0);
    leg.analyse_dtmf = false;
    leg.play_loop = false;
    leg.play_alert = false;
    leg.set_trunk(trunk);
    leg.set_srtp(read_flag(secure) ? 1 : 0);
    if (!alert_info.empty()) leg.alert_info = alert_info;
    leg.diversion = diversion;
    leg.picture = picture;
    leg_set_codecs(leg, codec, read_flag(codec_lock));
    leg.analyse_dtmf = read_flag(analyse_dtmf);
    if (!other_side.empty()) {
        str n_text = other_side.trim(str::lws);
        if (n_text.is_integer()) {
            int n = call_port_of_link_id(n_text);
            if (n >= 0) {
                leg.other_side = n;
                // Related-Call-ID only joins two trunk legs.
                if (!trunk.empty() && !call_ports[n].is_free() && !call_ports[n].trunk_name.empty())
                    leg.related_call_id = call_ports[n].call_id;
            }
        }
    }
    leg.credential_user = username;
    leg.credential_password = password;
    leg.accept_redirect = read_flag(accept_redirect);

    if (media_destination.empty()) {
        std::vector<sip_address> list;
        split_address_list(list, uri);
        if (list.empty()) return;
        leg.local_party = party_of(from, local_tag);
        leg.remote_party = party_of(to, str());
        leg.identity = identity;
        leg.privacy = read_flag(clip);
        leg.privacy_style = privacy_style;
        leg_set_route(leg, list, outbound_proxy, registration);
        leg.set_state_code(100, str("Trying"));
        // Sending the INVITE may have ended the leg (no route, no codec).
        if (leg.is_free() || leg.call_id != call_id) return;
        leg_start_rtp(leg);
        return;
    }

    int colon = media_destination.find(":");
    if (colon < 0 || media_destination.left(colon) != "ip") return;
    str rest = media_destination.substr(colon + 1);
    str host = host_of_address(rest);
    str port_part = port_of_address(rest);
    int port = 0, payload = 0;
    int second = port_part.find(":");
    if (second < 0) {
        port = decimal_or_zero(port_part);
    } else {
        port = decimal_or_zero(port_part.left(second));
        str payload_text = port_part.substr(second + 1);
        int third = payload_text.find(":");
        payload = decimal_or_zero(third < 0 ? payload_text : payload_text.left(third));
    }
    if (port < 0 || port > 65535) port = 0;
    ip_address destination(parse_ip_address(host), port);
    leg.local_key = str();
    leg.remote_key = str();
    str cname = to;
    cname += '\0';
    leg_set_media_destination(leg, destination, payload, cname);
    leg_start_rtp(leg);
    leg.set_rtp_timeout((uint32_t)media_dialog_timeout());
}

void soap_set_dialog_policy(const str& content) {
    str call_id, trusted, realm, username, password, challenge_cancel, challenge_bye, challenge_other, trunk;
    read_link_values(content, {{"CallID", &call_id},
                               {"Trusted", &trusted},
                               {"Realm", &realm},
                               {"Username", &username},
                               {"Password", &password},
                               {"ChallengeCancel", &challenge_cancel},
                               {"ChallengeBye", &challenge_bye},
                               {"ChallengeOther", &challenge_other},
                               {"Trunk", &trunk}});
    call_port* leg = commanded_leg(call_id);
    if (!leg) return;
    leg->trusted = trusted;
    leg->policy_realm = realm;
    leg->credential_user = username;
    leg->credential_password = password;
    leg->challenge_cancel = read_flag(challenge_cancel);
    leg->challenge_bye = read_flag(challenge_bye);
    leg->challenge_other = read_flag(challenge_other);
    leg->policy_known = true;
    if (!read_flag(trunk)) leg->set_trunk(str());

    // Taken out first: a replayed request may end and release the leg, or
    // a later call may take the slot.
    auto waiting = std::move(leg->policy_queue);
    leg->policy_queue.clear();
    int slot = leg->index;
    str id = leg->call_id;
    for (sip_packet& request : waiting) {
        if (leg->is_free() || leg->index != slot || leg->call_id != id) return;
        leg->receive_request(request);
    }
}

void soap_set_dialog_credentials(const str& content) {
    str call_id, username, password;
    read_link_values(content, {{"CallID", &call_id}, {"Username", &username}, {"Password", &password}});
    call_port* leg = commanded_leg(call_id);
    if (!leg) return;
    leg->credential_user = username;
    leg->credential_password = password;
}

void soap_set_codecs(const str& content) {
    str call_id, codec, codec_lock;
    read_link_values(content, {{"CallID", &call_id}, {"Codec", &codec}, {"CodecLock", &codec_lock}});
    call_port* leg = commanded_leg(call_id);
    if (!leg) return;
    leg_set_codecs(*leg, codec, read_flag(codec_lock));
}
