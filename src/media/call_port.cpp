// The leg table: the 512 slots, taking a free slot round robin, preparing
// it for a call, clearing and releasing it.
#include "media/call_port.h"

#include <sys/resource.h>

#include "config/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "link/dialog_events.h"
#include "media/call_port_map.h"
#include "media/leg_timeout.h"
#include "media/rtp_binding.h"
#include "sip/constants.h"
#include "sipserver/pending_packet.h"

call_port call_ports[call_port_count];
int next_call_port = 0;

call_port* used_call_port(int slot) {
    if (slot < 0 || slot >= call_port_count) return nullptr;
    call_port& leg = call_ports[slot];
    return leg.is_free() ? nullptr : &leg;
}

namespace {
constexpr uint32_t slot_use_modulus = 1u << 22;   // 512 * 2^22 = 2^31 names

// The multiple of 512 in the slot's current name: its use count less one
// (0 also before the first use).
uint32_t name_round(int slot) {
    uint32_t use = call_ports[slot].slot_use;
    return use == 0 ? 0 : use - 1;
}
}  // namespace

int call_port_link_id(int slot) {
    if (slot < 0 || slot >= call_port_count) return slot;
    return slot + call_port_count * (int)name_round(slot);
}

int call_port_of_link_id(int64_t number) {
    if (number < 0 || number >= (int64_t)call_port_count * slot_use_modulus) return -1;
    int slot = (int)(number % call_port_count);
    return name_round(slot) == (uint32_t)(number / call_port_count) ? slot : -1;
}

int call_port_of_link_id(const str& text) {
    str t = text.trim(str::lws);
    int i = 0, n = t.length();
    bool negative = false;
    if (i < n && (t.at(i) == '+' || t.at(i) == '-')) negative = t.at(i++) == '-';
    int64_t number = 0;
    int digits = 0;
    for (; i < n && t.at(i) >= '0' && t.at(i) <= '9'; i++, digits++) {
        if (digits == 10) return -1;
        number = number * 10 + (t.at(i) - '0');
    }
    // No digits at all reads as 0, the rule of the link's leg numbers.
    return negative && number != 0 ? -1 : call_port_of_link_id(number);
}

int allocate_call_port(const str& call_id, const str& local_tag) {
    for (int probe = 0; probe < call_port_count; probe++) {
        int slot = next_call_port;
        next_call_port = next_call_port + 1 >= call_port_count ? 0 : next_call_port + 1;
        call_port& leg = call_ports[slot];
        if (!leg.is_free()) continue;
        call_port_map.emplace(call_id, slot);
        leg.index = slot;
        leg.slot_use = leg.slot_use % slot_use_modulus + 1;
        init_dialog_cseq(call_id, local_tag);
        return slot;
    }
    return -1;
}

namespace {

// Frees the media slot that leg d keeps for (source, kind).
void free_slot_of(call_port& d, int source, int kind) {
    for (media_slot& m : d.media_slots)
        if (m.source == source && m.kind == kind) m.reset();
}

bool setting_true_nocase(int index) { return get_setting(index).equals_nocase("true"); }

}  // namespace

void release_call_port(int slot) {
    if (slot < 0 || slot >= call_port_count) return;
    call_port& leg = call_ports[slot];
    // A second release of the same slot would post a second DialogEND and
    // could remove the map entry of a later call that took the slot.
    if (leg.is_free()) return;
    str call_id = leg.call_id;
    str local_tag = leg.local_party.tag();

    // The legs that monitor this one end with it; each is released later by
    // its own dialog. A copy, since ending one may change the set.
    std::set<int> listeners = leg.listeners;
    for (int l : listeners) {
        if (l < 0 || l >= call_port_count) continue;
        call_port& watcher = call_ports[l];
        if (log_enabled(LOG_MEDIA, 5))
            write_log(LOG_MEDIA, 5, str::format("Monitored call on %s ended", watcher.call_id), str::null);
        leg.listeners.erase(l);
        free_slot_of(watcher, slot, media_slot_listener);
        if (!watcher.is_free()) call_port_disconnect(l, hangup_reason_bye);
    }
    leg.listeners.clear();

    for (int d : leg.rtp_destinations) {
        if (d < 0 || d >= call_port_count || d == slot) continue;
        call_port& dest = call_ports[d];
        free_slot_of(dest, slot, media_slot_rtp);
        dest.rtp_destinations.erase(slot);
        if (!dest.is_free()) dest.update_passthrough_mode();
    }
    leg.rtp_destinations.clear();

    auto range = call_port_map.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == slot) {
            call_port_map.erase(it);
            break;
        }
    }
    leg.reset();
    erase_dialog_cseq(call_id, local_tag);
    ctrl_dialog_end(slot);
}

call_port::~call_port() {
    if (conference_id != 0) set_conference(0);
}

void call_port::init(const str& id) {
    // 1. identity and signalling
    call_id = id;
    use_ipv4 = use_ipv6 = 1;
    multicast = 0;
    trying_sent = 0;
    inbound = 0;
    flow_bound = 0;
    request_source = ip_address();
    request_socket = 0;
    sip_trace = str();
    invite_timeout = (uint32_t)(get_setting(s_max_ring_duration).to_int() + 32);
    peer_callerid = peer_telephone_event = peer_100rel = peer_update = peer_from_change = 0;
    privacy = 0;
    refer_sub = str();
    digest.nc = 1;
    last_final_code = 0;
    last_final_cseq = 0;
    // 2. dialog policy
    policy_known = policy_requested = 0;
    challenge_cancel = challenge_bye = challenge_other = 0;
    accept_redirect = 0;
    dialog_known = state_requested = 0;
    // 3. lifecycle and play-out
    media_watch = 1;
    play_loop = play_alert = play_cache = play_open_failed = 0;
    secure = 0;
    moh_gain = moh_step = moh_target = 0;
    received_audio.read_position = received_audio.write_position = 0;
    state_code = 0;
    state_reason = str();
    invite_done = completed_elsewhere = ring180 = invite_pending = 0;
    disconnecting = 0;
    // 4. media options and counters
    show_gain = setting_true_nocase(s_show_gain) ? 1 : 0;
    tos = get_setting(s_tos_rtp);
    tone_detection = 0;
    rx_packets = tx_packets = rx_octets = tx_octets = 0;
    rx_ext_seq = 32768;
    rx_ext_seq_base = -1;
    silent_frames = suppressed_packets = 0;
    rtcp_stats.reset();
    media_started = talkspurt = event_marker_done = 0;
    srtp_mac_drops = 0;
    passthrough = 0;
    codec_lock = dtmf_to_rfc4733 = 0;
    conv_duration = 0;
    conv_event = -1;
    conv_timestamp = 0;
    on_hold = 0;
    hold_intervals = 0;
    analyse_dtmf = 0;
    rx_event_payload = -1;
    last_event_timestamp = last_event_duration = 0;
    other_side = -1;
    last_arrival_8khz = 0;
    // 5. receive options
    symmetric_rtp = setting_true_nocase(s_symmetrical_rtp) ? 1 : 0;
    jitter_advance = get_setting(s_jitter_advance).equals_nocase("false") ? 0 : 1;
    // 6. codecs
    codec_preference = local_codec_maping.preference;
    // 7. conference, RTCP, SDP state
    conference_id = 0;
    moderator = conference_mute = 0;
    rtcp_started = 0;
    remote_jitter = 0;
    cname = last_sr_ntp = remote_voip_metrics = local_voip_metrics = str();
    last_sr_arrival = 0;
    sdp_state = 0;
    // 8. decoding and sending
    inband_decoding = setting_true_nocase(s_inband_decoding) ? 1 : 0;
    fax_detection = 0;
    send_codec = -1;
    frame_octets = 0;
    relay_mode = 0;
    relay_cseq = 0;
    own_reinvite_open = 0;
    sent_sdp_text = str();
    sent_sdp_version = str();
    crypto_tag = 1;
    // 9.
    packet_size = get_setting(s_packet_size).to_int();
    // 10. the first sequence number lies in 16384..49151
    tx_seq = (uint32_t)(random_number() & 0x7fff) + 16384;
    tx_seq_base = 0;
    tx_timestamp = (uint32_t)random_number() * 80u;
    relay_offsets_set = 0;
    last_send_time = rtimestamp();
    relay_seq_offset = relay_ts_offset = 0;
    // 11. only exactly "true" switches a report block on
    static const int xr_settings[rtcp_xr_flag_count] = {s_rtcp_loss_rle,   s_rtcp_dup_rle,     s_rtcp_rcpt_times,
                                                        s_rtcp_rcvr_rtt,   s_rtcp_stat_summary, s_rtcp_voip_metrics};
    for (int i = 0; i < rtcp_xr_flag_count; i++) rtcp_xr_flags[i] = get_setting(xr_settings[i]) == str("true") ? 1 : 0;
    // 12.
    sending_active = 0;
    batch_ms = 0;
    tx_event_timestamp = 0;
    tx_event = -1;
    tx_event_duration = 0;
    media_timeout = 0;
    // 13. signalling target and quality report
    set_default_contact();
    invite_time = rtimestamp();
    request_delay = -1;
    bye_time = rtimestamp();
    disconnect_delay = -1;
    service_access_result = str();
    disconnect_reason = str();
    service_access_failures = -1;
    // 14.
    allocate_rtp_ports();
    // 15. the local description; the addresses are filled in per message
    media_profile = str("RTP/AVP");
    local_sdp.clear();
    remote_sdp.clear();
    str session = str::format("%u", (unsigned)random_number());
    local_sdp.session_id = session;
    local_sdp.session_version = session;
    local_sdp.origin_address = str("{x-pre-adrs}");
    local_sdp.connection_address = str("{x-pre-adrs}");
    // 16. one audio line, the SRTP key and the SSRC
    m_line audio;
    audio.media_type = m_line::m_audio;
    int port = rtp_socket4.is_open() ? rtp_socket4.get_local_port() : rtp_socket6.get_local_port();
    audio.port = str::format("%d", port);
    audio.protocol = media_profile;
    audio.direction = str("a=sendrecv");
    local_sdp.media.push_back(audio);
    local_key = random_bytes(30);
    crypto_suite = str("AES_CM_128_HMAC_SHA1_32");
    local_ssrc = random_bytes(4);
    srtp_out.init(local_key.substr(0, 16), local_key.substr(16, 14), local_ssrc);
    // 17.
    for (media_slot& m : media_slots) m.reset();
    // 18.
    prepared_time = rtimestamp::now();
    // 19. a duration of 0 or less means no limit
    int max_duration = get_setting(s_max_call_duration).to_int();
    if (max_duration > 0) set_duration_timeout(max_duration, str("Maximum call duration"));
    // 20.
    rx_codec_state.reset();
    tone_detector.reset();
    tone_detector.tone_thres = get_setting(s_tone_thres).to_int();
    tone_detector.tone_repeat = get_setting(s_tone_repeat).to_int();
    // 21. never less than 10 seconds
    int connected = get_setting(s_timeout_connected).to_int();
    set_rtp_timeout((uint32_t)(connected <= 9 ? 10 : connected));
}

void call_port::reset_digest() {
    policy_realm = str();
    credential_user = str();
    credential_password = str();
    trusted = str();
    challenge_cancel = challenge_bye = challenge_other = 0;
    invite_done = 0;
    issued_nonces.clear();
    digest.clear();
}

void call_port::reset() {
    // 1.
    if (conference_id != 0) set_conference(0);
    // 2. from here on the slot counts as free
    int old_slot = index;
    index = -1;
    // 3.
    rtp_socket4.close();
    rtcp_socket4.close();
    rtp_socket6.close();
    rtcp_socket6.close();
    // 4. dialog state
    call_id = str();
    local_party.clear();
    remote_party.clear();
    identity = icid_value = orig_ioi = privacy_style = trunk_name = str();
    digest.clear();
    route_sets.clear();
    outbound_proxy = str();
    local_socket = str();
    last_invite_sent = sip_packet();
    last_request_sent = sip_packet();
    last_invite_received = sip_packet();
    last_request_received = sip_packet();
    policy_realm = credential_user = credential_password = trusted = str();
    policy_queue.clear();
    issued_nonces.clear();
    state_queue.clear();
    sip_trace = str();
    connected_time = rtimestamp();
    prepared_time = rtimestamp();
    // 5. play-out
    play_text = str();
    play_queue.clear();
    player.release();
    moh_source.clear();
    moh_file = str();
    for (auto& r : recordings) r.second.writer.release();
    received_audio.reset();
    // 6. media slots: unlink from the sources that feed this leg
    for (media_slot& m : media_slots) {
        if (m.source >= 0 && m.source < call_port_count && m.source != old_slot) {
            if (m.kind == media_slot_rtp) call_ports[m.source].rtp_destinations.erase(old_slot);
            else if (m.kind == media_slot_listener) call_ports[m.source].listeners.erase(old_slot);
        }
        m.reset();
    }
    // 7.
    recordings.clear();
    alert_info = peer_user_agent = diversion = picture = related_call_id = str();
    state_reason = bye_reason = hangup_reason = str();
    tx_dtmf_generator.reset();
    rx_dtmf_generator.reset();
    dtmf_detector.reset();
    rx_event_samples = 0;
    rx_codec_state.reset();
    // 8. the legs this one feeds forget it
    if (old_slot >= 0) {
        for (int d : rtp_destinations)
            if (d >= 0 && d < call_port_count) free_slot_of(call_ports[d], old_slot, media_slot_rtp);
        for (int l : listeners)
            if (l >= 0 && l < call_port_count) free_slot_of(call_ports[l], old_slot, media_slot_listener);
    }
    rtp_destinations.clear();
    listeners.clear();
    // 9. media and SDP state
    remote_ssrc = str();
    learned_source = rtp_destination = rtcp_source = rtcp_destination = ip_address();
    rtcp_timer.cancel();
    last_media_time = rtimestamp();
    conference_id = 0;
    moderator = conference_mute = 0;
    rtcp_started = 0;
    remote_jitter = 0;
    cname = last_sr_ntp = remote_voip_metrics = local_voip_metrics = str();
    last_sr_arrival = 0;
    contact_address = ip_address();
    contact_uri.clear();
    local_sdp.clear();
    remote_sdp.clear();
    relay_sdp.clear();
    available_codecs.clear();
    rx_codecs.clear();
    sdp_media_address = ip_address();
    reset_media();
    t38.reset();
    crypto_suite = remote_key = local_key = media_profile = remote_ptime = str();
    local_ssrc = str();
    sending_active = 0;
    batch_ms = 0;
    tx_event_key = str();
    tx_codec_state.reset();
    // 10. timers
    media_timer.cancel();
    duration_timer.cancel();
    duration_label = str();
    for (auto& t : dialog_timers) t.second.cancel();
    dialog_timers.clear();
    ring_timer.cancel();
    relay_timer.cancel();
    challenge_timer.cancel();
    codec_preference.clear();
}

void call_port::set_srtp(uint8_t flag) {
    secure = flag;
    if (flag) media_profile = str("RTP/SAVP");
}


void call_port::reset_media() {
    rtp_socket4.close();
    rtcp_socket4.close();
    rtp_socket6.close();
    rtcp_socket6.close();
    t38_socket4.close();
    t38_socket6.close();
    for (auto& s : passthrough_streams) s.second.socket.close();
    passthrough_streams.clear();
    rtp_destinations.clear();
    use_ipv4 = use_ipv6 = 1;
    rx_packets = tx_packets = rx_octets = tx_octets = 0;
    last_media_time = rtimestamp();
    rtcp_source = ip_address();
    t38_remote = ip_address();
    keep_receipt_times = false;
    last_arrival_8khz = 0;
}

// --- ports ----------------------------------------------------------------------

int rtp_port_lower = 0;
int rtp_port_upper = 0;

int next_rtp_port() {
    if (rtp_port_lower == 0) rtp_port_lower = get_setting(s_port_begin).to_int();
    if (rtp_port_upper == 0) rtp_port_upper = get_setting(s_port_end).to_int();
    int lower = rtp_port_lower == 0 ? 49152 : rtp_port_lower;
    int upper = rtp_port_upper == 0 ? 57344 : rtp_port_upper;
    if (lower >= upper) {
        lower = 49152;
        upper = 57344;
    }
    return ((random_number() % (upper - lower)) + lower) & ~1;
}

namespace {
bool rtp_bindings_ready = false;
}

void call_port::allocate_rtp_ports() {
    // The bind addresses are read once in the life of the process.
    if (!rtp_bindings_ready) {
        init_rtp_bindings();
        rtp_bindings_ready = true;
    }
    for (int attempt = 0; attempt < 10; attempt++) {
        int port = next_rtp_port();
        // Opening a handle closes what it held, so a failed try leaves no
        // stale socket in the handles it reopens.
        if (system_ipv4) {
            if (!rtp_socket4.open(port, rtp_binding4, false)) continue;
            if (!rtcp_socket4.open(port + 1, rtp_binding4, false)) continue;
        }
        if (system_ipv6) {
            if (!rtp_socket6.open(port, rtp_binding6, false)) continue;
            if (!rtcp_socket6.open(port + 1, rtp_binding6, false)) continue;
        }
        if (system_ipv4) {
            rtp_socket4.set_tos(tos);
            rtcp_socket4.set_tos(tos);
        }
        if (system_ipv6) {
            rtp_socket6.set_tos(tos);
            rtcp_socket6.set_tos(tos);
        }
        return;
    }
    if (log_enabled(LOG_MEDIA, 1)) write_log(LOG_MEDIA, 1, str("Could not allocate new ports!"), str::null);
}

// --- addresses and codecs --------------------------------------------------------

bool is_host_port_empty(const ip_address& a) { return a.address.empty() || a.port == 0; }

bool is_usable_address(const ip_address& a) {
    if (is_host_port_empty(a)) return false;
    // Both wildcards would reach this host itself, possibly another leg's port.
    if (a.address == c_0_0_0_0 || a.address == c_0000000000000000) return false;
    return true;
}

bool is_decodable_codec(int codec) {
    if (codec < 0) return false;
    return codec == codec_ulaw || codec == codec_alaw || codec == codec_gsm || codec == codec_linear ||
           codec == codec_g726 || codec == codec_g722 || codec == codec_g729;
}

// --- open files ------------------------------------------------------------------

long raise_open_file_limit() {
    rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return -1;
    if (rl.rlim_cur < rl.rlim_max) {
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    // Four RTP/RTCP sockets per leg, and room for the rest of the process.
    const rlim_t needed = (rlim_t)call_port_count * 4 + 256;
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < needed && log_enabled(LOG_MEDIA, 1))
        write_log(LOG_MEDIA, 1,
                  str::format("Open file limit %d is too low for %d call legs (needs %d)", (int)rl.rlim_cur,
                              call_port_count, (int)needed),
                  str::null);
    return rl.rlim_cur == RLIM_INFINITY ? -1 : (long)rl.rlim_cur;
}
