// call_port: one SIP call leg with its media. The legs are the 512 slots of
// call_ports, built once at start-up and never moved, and are named
// everywhere by their index 0 to 511; call_port_map finds them by Call-ID.
//
// The record is a plain class of thirty blocks of fields in a fixed order:
// media sockets, identity, the dialog in three parts, the trace, lifecycle,
// play-out, ending, media slots, counters, statistics, event and relay
// state, detectors, links, media addresses, conference, signalling target,
// RTCP, SDP and codecs, pass-through streams, T.38, SRTP, RTP sending, the
// RTCP-XR flags, the quality report, send scheduling, the send codec state
// and the timers. Each block is written by the code of its area; init and
// reset below prepare and clear all of them.
//
// Order of use for one leg: allocate_call_port, call_port::init, the dialog
// and media operations, release_call_port (which runs call_port::reset and
// posts DialogEND).
//
// All of it is used under srv_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "codecs/audio_source.h"
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "codecs/wav_reader.h"
#include "core/ip.h"
#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"
#include "core/udp.h"
#include "media/dtmf.h"
#include "media/media_slot.h"
#include "media/relay_packet.h"
#include "media/rtcp_statistics.h"
#include "media/tone_detector.h"
#include "media/udptl.h"
#include "security/srtp.h"
#include "sip/address.h"
#include "sip/digest_state.h"
#include "sip/packet.h"
#include "sip/sdp.h"
#include "sip/uri.h"

// One route set of a dialog: the hops (Record-Route entries, then the
// remote target) and whether it may still change.
struct route_set {
    std::vector<sip_address> routes;
    bool fixed = false;
};

// One further media line of a call (an image stream, T.38 over UDPTL, or a
// video stream) whose datagrams the media thread passes between the legs
// unchanged.
struct passthrough_stream {
    UDP socket;                     // local socket of the stream
    rtimestamp last_packet_time;    // when the last datagram arrived; 0 before the first
    ip_address destination;         // where the stream's datagrams go; empty until known

    // A destination is usable only with a host that is not all zero and a
    // port other than 0; datagrams are never sent anywhere else.
    bool has_destination() const;
};

// Media kinds, the keys of call_port::passthrough_streams.
constexpr int media_kind_image = 1;   // T.38 over UDPTL
constexpr int media_kind_video = 2;   // RTP/AVP or RTP/SAVP

// Positions in call_port::rtcp_xr_flags.
constexpr int rtcp_xr_loss_rle = 0;
constexpr int rtcp_xr_dup_rle = 1;
constexpr int rtcp_xr_rcpt_times = 2;
constexpr int rtcp_xr_rcvr_rtt = 3;
constexpr int rtcp_xr_stat_summary = 4;
constexpr int rtcp_xr_voip_metrics = 5;
constexpr int rtcp_xr_flag_count = 6;

class call_port {
public:
    // --- 1. media sockets ------------------------------------------------------
    // The pair of the remote side's address family is served by the media
    // thread; the flag of the other family is cleared when the remote
    // address is known.
    uint8_t use_ipv4 = 1;
    uint8_t use_ipv6 = 1;
    uint8_t multicast = 0;          // RTP goes out through the multicast sockets
    UDP rtp_socket4;
    UDP rtcp_socket4;               // on the RTP port + 1
    UDP rtp_socket6;
    UDP rtcp_socket6;

    // --- 2. identity -------------------------------------------------------------
    str call_id;                    // SIP Call-ID of the leg's dialog
    int32_t index = -1;             // own slot while allocated, -1 while free
    // How often the slot has been taken (1 to 2^22, then 1 again; 0 before
    // its first use); kept across releases, it makes the leg's name on the
    // internal link (call_port_link_id).
    uint32_t slot_use = 0;

    // --- 3. dialog, first part ---------------------------------------------------
    // local_party's tag is the leg's local tag, remote_party's the remote
    // tag; for a leg that received the INVITE local_party is its To.
    sip_address local_party;
    sip_address remote_party;
    str identity;
    str icid_value;
    str orig_ioi;
    uint8_t privacy = 0;
    str privacy_style;
    uint8_t trying_sent = 0;        // a 100 Trying went out for the current request
    uint32_t invite_timeout = 0;    // seconds given to the next INVITE transaction
    timeout ring_timer;             // maximum ring time of an outgoing call
    uint8_t peer_callerid = 0;
    uint8_t peer_telephone_event = 0;
    uint8_t peer_100rel = 0;
    uint8_t peer_update = 0;
    uint8_t peer_from_change = 0;
    str refer_sub;
    uint8_t inbound = 0;            // made by a received INVITE
    str trunk_name;                 // empty: no trunk; "lo": the loopback trunk
    // The digest state of the leg's own requests (qop, nonce count, realm,
    // nonce, user, password, opaque, header name); one record shared in form
    // with the trunks, so the credential code serves both.
    digest_state digest;
    std::map<str, route_set> route_sets;   // by the remote tag; "" for the set StartDialog gives
    str outbound_proxy;             // next hop of the leg's requests; empty: the request URI
    str local_socket;               // socket or connection the leg sends on
    uint8_t flow_bound = 0;         // outbound_proxy is the peer's flow and stays
    ip_address request_source;      // source of the last request received
    int32_t request_socket = 0;     // socket it arrived on
    sip_packet last_invite_sent;
    sip_packet last_request_sent;
    int32_t last_final_code = 0;
    int32_t last_final_cseq = 0;

    // --- 4. SIP trace ------------------------------------------------------------
    str sip_trace;                  // the leg's messages with time stamps

    // --- 5. dialog, second part: the open requests and the dialog policy ----------
    sip_packet last_invite_received;
    sip_packet last_request_received;
    uint8_t policy_known = 0;
    uint8_t policy_requested = 0;
    str policy_realm;
    str credential_user;
    str credential_password;
    uint8_t challenge_cancel = 0;
    uint8_t challenge_bye = 0;
    uint8_t challenge_other = 0;
    uint8_t accept_redirect = 0;
    str trusted;                    // blank-separated sources; empty: any
    std::list<sip_packet> policy_queue;   // requests waiting for the policy
    nonce_table issued_nonces;      // nonces issued in this leg's challenges
    uint8_t dialog_known = 0;
    uint8_t state_requested = 0;
    std::list<sip_packet> state_queue;    // requests waiting for the dialog state

    // --- 6. lifecycle ------------------------------------------------------------
    uint8_t media_watch = 1;
    rtimestamp connected_time;      // when the call was answered; 0 while never
    rtimestamp prepared_time;       // when init ran

    // --- 7. play-out, music on hold and recording ---------------------------------
    str play_text;
    std::list<str> play_queue;
    wav_reader player;
    uint8_t play_loop = 0;
    uint8_t play_alert = 0;
    uint8_t play_cache = 0;
    uint8_t play_open_failed = 0;
    uint8_t secure = 0;             // the leg uses SRTP (set_srtp)
    audio_source moh_source;
    int32_t moh_gain = 0;
    int32_t moh_step = 0;
    int32_t moh_target = 0;
    str moh_file;
    // By the recording's text id: the control half names recordings by any
    // text ("record", "tape", ...), and each must stay apart from the others.
    std::map<str, leg_recording> recordings;
    received_audio_ring received_audio;

    // --- 8. dialog, third part ----------------------------------------------------
    str alert_info;
    str peer_user_agent;
    str diversion;
    str picture;
    str related_call_id;
    int32_t state_code = 0;         // final (or provisional) code given or set; 0 at start
    str state_reason;
    // The leg has answered the INVITE it received with 180..199 or a final
    // status: from then on only challenge_other lets requests be challenged.
    uint8_t invite_done = 0;
    uint8_t completed_elsewhere = 0;
    uint8_t ring180 = 0;
    uint8_t invite_pending = 0;

    // --- 9. ending ----------------------------------------------------------------
    str bye_reason;                 // Reason header of a BYE the server sends itself
    str hangup_reason;              // why the leg ended; empty until it begins to end the call
    uint8_t disconnecting = 0;

    // --- 10. media slots ----------------------------------------------------------
    media_slot media_slots[2];      // the sources whose frames this leg sends

    // --- 11. media counters -------------------------------------------------------
    uint8_t show_gain = 0;
    uint8_t tone_detection = 0;
    // Written by the media thread.
    uint32_t rx_packets = 0;
    uint32_t tx_packets = 0;
    uint32_t rx_octets = 0;
    uint32_t tx_octets = 0;
    uint32_t rx_ext_seq = 32768;    // roll-over count high, sequence number low
    int32_t rx_ext_seq_base = -1;
    int32_t silent_frames = 0;
    int32_t suppressed_packets = 0;

    // --- 12. receive statistics -----------------------------------------------------
    rtcp_statistics rtcp_stats;

    // --- 13. event and relay state --------------------------------------------------
    uint8_t media_started = 0;
    uint8_t talkspurt = 0;
    uint8_t event_marker_done = 0;
    uint32_t srtp_mac_drops = 0;
    dtmf_generator tx_dtmf_generator;
    dtmf_generator rx_dtmf_generator;
    int32_t rx_event_samples = 0;
    uint32_t passthrough = 0;
    std::vector<int> codec_preference;   // codec ids in the leg's order
    uint8_t codec_lock = 0;
    uint8_t dtmf_to_rfc4733 = 0;
    int32_t conv_duration = 0;
    int32_t conv_event = -1;
    uint32_t conv_timestamp = 0;
    uint8_t on_hold = 0;
    int32_t hold_intervals = 0;
    uint8_t analyse_dtmf = 0;
    int32_t rx_event_payload = -1;

    // --- 14. detectors and decoding --------------------------------------------------
    ::dtmf_detector dtmf_detector;
    codec_state rx_codec_state;
    uint32_t last_event_timestamp = 0;
    uint32_t last_event_duration = 0;
    ::tone_detector tone_detector;

    // --- 15. links, first part --------------------------------------------------------
    std::set<int> rtp_destinations;     // legs this leg's media is relayed to
    int32_t other_side = -1;

    // --- 16. media addresses and receive options ---------------------------------------
    str remote_ssrc;
    uint8_t symmetric_rtp = 0;
    uint8_t jitter_advance = 1;
    ip_address learned_source;
    ip_address rtp_destination;
    ip_address rtcp_source;             // sender of the last RTCP datagram
    ip_address rtcp_destination;
    rtimestamp last_media_time;         // when media last arrived; 0 before the first
    // The leg wants the arrival time of each RTP datagram (receipt-time
    // statistics); the media thread reads it from the kernel only then.
    bool keep_receipt_times = false;
    int last_arrival_8khz = 0;          // arrival time of the last RTP datagram, 8 kHz units

    // --- 17. conference ------------------------------------------------------------------
    int32_t conference_id = 0;          // 0: none
    uint8_t moderator = 0;
    uint8_t conference_mute = 0;

    // --- 18. signalling target -----------------------------------------------------------
    ip_address contact_address;
    sip_uri contact_uri;

    // --- 19. RTCP -------------------------------------------------------------------------
    uint8_t rtcp_started = 0;
    timeout rtcp_timer;
    str cname;
    str last_sr_ntp;
    uint64_t last_sr_arrival = 0;       // wall-clock ms
    str remote_voip_metrics;
    str local_voip_metrics;
    uint32_t remote_jitter = 0;
    // The compound report every 5 s (SR, SDES, XR), the BYE at the end, and
    // the peer's reports, also as SRTCP (rtcp_reports.cpp). RTCP goes to
    // rtcp_destination only when it is usable (never to 0.0.0.0 or ::).
    void send_rtcp_report();
    void send_rtcp_packet(const str& packet);
    // At most once per call: clears rtcp_started.
    void send_rtcp_bye(const str& reason);
    void receive_sender_report(const str& sr);

    // --- 20. links, second part ------------------------------------------------------------
    std::set<int> listeners;            // legs that monitor this one

    // --- 21. SDP and codecs -------------------------------------------------------------------
    sdp local_sdp;
    sdp remote_sdp;
    std::vector<int> available_codecs;
    int32_t sdp_state = 0;
    codec_mapping rx_codecs;
    uint8_t inband_decoding = 0;
    uint8_t fax_detection = 0;
    ip_address sdp_media_address;
    int32_t send_codec = -1;
    int32_t frame_octets = 0;
    sdp relay_sdp;

    // --- 22. pass-through streams ---------------------------------------------------------------
    std::map<int, passthrough_stream> passthrough_streams;   // by media kind
    int32_t relay_mode = 0;
    // While the peer's offer is relayed to the other leg: that leg's answer
    // must come within relay_answer_bound_s, else the open INVITE is refused
    // so that the dialog can go on (relay_cseq names the INVITE).
    timeout relay_timer;
    uint32_t relay_cseq = 0;
    static constexpr int relay_answer_bound_s = 32;   // 64 x T1
    static void relay_timeout_proc(int slot);
    // A re-INVITE (or UPDATE-less offer) this leg sent in its dialog that has
    // no final response yet: a crossing INVITE of the peer gets 491.
    uint8_t own_reinvite_open = 0;
    // The last description the leg sent, without its version and role, and
    // that version: the next one sent keeps the version when it is the same
    // and raises it by one when anything changed (RFC 3264 section 8).
    str sent_sdp_text;
    str sent_sdp_version;
    void stamp_sdp_version(sdp& body);
    // The transaction time-out (seconds, 0 = the server's 32 s) of a response
    // to the open INVITE with that code.
    int invite_response_timeout(int code) const;

    // --- 23. T.38 ----------------------------------------------------------------------------------
    t38_state t38;
    UDP t38_socket4;                    // UDPTL sockets, one per address family
    UDP t38_socket6;
    ip_address t38_remote;              // where UDPTL goes
    // StartT38: opens the UDPTL port pair (ten tries on next_rtp_port, the
    // RTP binding addresses, the leg's TOS; "Could not allocate T38 port!"),
    // puts the one T.38 media line into local_sdp with the version raised,
    // sends the re-INVITE and makes T.38 active. Nothing while it is active.
    void allocate_t38_port();
    // The remote side offered T.38: the port is opened (without an offer of
    // our own), the remote address taken from the description and the
    // offered line answered 200 with our port. Always true.
    bool answer_t38_offer(const sdp& offer);
    // The remote side answered our T.38 offer: its address and port.
    void apply_t38_answer(const sdp& answer);
    // The UDPTL packet of one send interval, to t38_remote when that is a
    // usable address.
    void send_t38_packet();
    int t38_local_port();
    bool open_t38_port();
    void activate_t38();
    void set_t38_destinations();

    // --- 24. SRTP --------------------------------------------------------------------------------
    str crypto_suite;
    str remote_key;                     // the peer's 30 bytes; empty: no SRTP from it
    str local_key;                      // own master key (16) and salt (14)
    int32_t crypto_tag = 1;
    str media_profile;
    srtp_context srtp_in;
    srtp_context srtp_out;

    // --- 25. RTP sending ------------------------------------------------------------------------
    int32_t packet_size = 20;           // ms
    str remote_ptime;
    str tos;
    uint32_t tx_seq = 0;
    uint32_t tx_seq_base = 0;
    uint32_t tx_timestamp = 0;
    uint8_t relay_offsets_set = 0;
    rtimestamp last_send_time;
    uint32_t relay_seq_offset = 0;
    uint32_t relay_ts_offset = 0;
    str local_ssrc;                     // 4 bytes

    // --- 26. RTCP-XR flags (rtcp_xr_loss_rle .. rtcp_xr_voip_metrics) ------------------------------
    uint8_t rtcp_xr_flags[rtcp_xr_flag_count] = {1, 1, 1, 1, 1, 1};

    // --- 27. quality report -------------------------------------------------------------------------
    rtimestamp invite_time;
    int32_t request_delay = -1;         // ms; -1 none
    rtimestamp bye_time;
    int32_t disconnect_delay = -1;      // ms; -1 none
    str service_access_result;
    str disconnect_reason;
    int32_t service_access_failures = -1;
    // The x-SIPmetrics and x-SIPterm items of the quality report (vq_report.cpp).
    str sip_metrics();
    str sip_term_metrics();

    // --- 28. send scheduling -----------------------------------------------------------------------------
    uint8_t sending_active = 0;
    int32_t batch_ms = 0;
    uint32_t tx_event_timestamp = 0;
    int32_t tx_event = -1;
    uint32_t tx_event_duration = 0;
    str tx_event_key;

    // --- 29. send codec state ----------------------------------------------------------------------------
    codec_state tx_codec_state;

    // --- 30. timers ----------------------------------------------------------------------------------------
    timeout media_timer;                // runs rtp_hangup
    uint32_t media_timeout = 0;         // seconds last given to set_rtp_timeout
    timeout duration_timer;             // runs abs_hangup
    str duration_label;
    std::map<str, timeout> dialog_timers;   // the call-control half's timers by id
    // Bounds the life of an inbound leg whose INVITE was challenged and never
    // passed: armed at its first challenge, it frees the slot when no
    // answer comes (challenge_expired).
    timeout challenge_timer;
    static constexpr int challenge_answer_seconds = 15;
    // At most this many legs of strangers wait for the answer to their
    // challenge at once; a further challenge frees the oldest of them.
    static constexpr int max_challenged_legs = 128;

    // Releases the leg from its conference before the members go.
    ~call_port();

    // Free while index is negative.
    bool is_free() const { return index < 0; }

    // Prepares an allocated slot for a new call with that Call-ID: every
    // block gets its start value, the media sockets are opened, the local
    // SDP gets one audio line, and the media time-out (and, when set, the
    // maximum call duration) are armed.
    void init(const str& id);
    // Clears the record after use; the slot is free afterwards. Only
    // release_call_port calls it.
    void reset();
    // Forgets the dialog policy, the trusted list, the nonces and the
    // remembered challenge.
    void reset_digest();
    // Opens the RTP and RTCP sockets (one pair per usable address family)
    // on an even port from next_rtp_port; ten tries.
    void allocate_rtp_ports();
    // Sets secure; switching it on makes the profile "RTP/SAVP".
    void set_srtp(uint8_t flag);

    // Binds the leg to a trunk by name (empty: none; "lo": loopback).
    void set_trunk(const str& name);
    // Takes the route set from a received request or response.
    void store_route_set(const sip_packet& message);
    // Builds contact_uri afresh for a new call.
    void set_default_contact();
    // Appends one message to the leg's trace (direction "Rx", "Tx" or "Tr";
    // address as format_transport_address writes it) and logs it when the
    // log settings ask for it.
    void trace_sip_packet(const str& text, const str& direction, const str& address);

    // The leg's own handling of a request of its dialog, and of a response
    // to one of its requests.
    void receive_request(sip_packet& request);
    void receive_response(sip_packet& response);
    // The voice-quality report text of the leg.
    str build_vq_report();
    // Records the time between the leg's BYE and its final response, once.
    void record_response_delay();

    // --- the incoming side of the dialog (leg_incoming.cpp) ----------------------
    void learn_peer_capabilities(const sip_packet& message);
    bool is_looped_request(const sip_packet& request) const;
    // Hands a session description to the offer/answer; false when unusable.
    bool process_sdp(sip_packet& message);
    void receive_in_dialog(sip_packet& request);
    // After a challenge or refusal of an INVITE that has not passed (Caller
    // holds srv_run_mutex): a refusal releases the leg, a challenge arms
    // challenge_timer once and, unless the INVITE came from the source of
    // an accepted registration, counts against max_challenged_legs.
    void bound_challenged_leg(bool refused, const sip_packet& request);
    // The INVITE in last_invite_received: the first one after its replay,
    // or a re-INVITE of an established dialog.
    void receive_reinvite();
    void receive_established_reinvite();
    void receive_cancel(const sip_packet& request);
    void receive_bye(const sip_packet& request);
    // The e-mail hint when the other leg of a two-party call had no media
    // for more than 5 s when this leg's peer hung up.
    void check_media_before_bye(rtimestamp now);
    void receive_options(const sip_packet& request);
    void receive_notify(const sip_packet& request);
    void receive_info(const sip_packet& request);
    void receive_refer(const sip_packet& request);
    void receive_prack(const sip_packet& request);
    void receive_update(const sip_packet& request);
    // Responses: to the open INVITE (one final response per INVITE) and to
    // the open other request (only when CSeq number and method match).
    void set_response_contact(sip_packet& response) const;
    bool is_repeated_final_response(int code);
    void add_invite_response_headers(sip_packet& response, int code) const;
    void answer_invite(int code, const str& reason);
    void answer_invite_with_sdp(int code, const str& reason, const sdp& body);
    void answer_request(int code, const str& reason, unsigned cseq, const str& cseq_method, const str& header_name,
                        const str& header_value);
    // State codes from the control half (1000 + code: completed elsewhere).
    void set_state_code(int code, const str& reason);
    void send_connected();
    void send_answer();
    // The leg's Contact URI; the address placeholders while it has none.
    sip_uri leg_contact_uri() const;

    // Joins the conference with that id; 0 leaves the current one.
    void set_conference(int id);
    // Decides again whether the leg relays its media unchanged.
    void update_passthrough_mode();

    // --- relay links (relay_links.cpp) -----------------------------------------------------------
    // One destination of this leg's media more or less; the destination
    // holds a media slot for this leg (kind 0) while one is free. The caller
    // decides the pass-through mode afterwards.
    void add_rtp_destination(int leg);
    void remove_rtp_destination(int leg);
    // A leg that monitors this one (slot kind 1); both decide the mode again.
    void add_listener(int leg);
    void remove_listener(int leg);
    // other_side = the only destination, or -1.
    void find_other_side();
    // On this (receiving) leg: the first free media slot takes the pair;
    // nothing when both are taken. Freeing resets the slot holding the pair.
    void claim_media_slot(int source, int kind);
    void free_media_slot(int source, int kind);

    // --- SDP offer and answer (sdp_negotiation.cpp, sdp_updates.cpp) -----------------------
    // Rewrites the audio lines of local_sdp from available_codecs.
    void write_media_lines();
    // Rewrites only the crypto line of the audio lines (a new local_key).
    void replace_crypto_line();
    // Takes a received description, offer or answer; keys only when it came
    // over TLS. Returns 1.
    int apply_remote_sdp(const sdp& description, bool over_tls);
    // After answering: send_codec and rx_codecs from the leg's own answer.
    void apply_sent_answer();
    // Sends local_sdp (or the relayed description) in the response to the
    // open INVITE, an UPDATE or a re-INVITE, and steps sdp_state.
    void send_media_update();
    // The relayed description of the first destination, with this leg's
    // session id and a raised version; empty without a destination.
    sdp relayed_sdp();
    // The role word of local_sdp from sdp_state.
    void mark_sdp_kind();
    void apply_remote_crypto(const m_line& line);
    void relay_description(const sdp& description);
    void open_passthrough_socket(passthrough_stream& stream, int family_bytes);
    void send_description_request(const str& method, const sdp& body);

    // (Re)arms the media time-out; the maximum call duration.
    void set_rtp_timeout(uint32_t seconds);
    void set_duration_timeout(int seconds, const str& label);
    // Timer callbacks with the leg number.
    static void rtp_hangup(int slot);
    static void abs_hangup(int slot);

    // --- the leg as requester ------------------------------------------------------
    // Completes a request built with method, From, To, Call-ID, CSeq
    // method, body and extra headers (identity and privacy, charging vector,
    // route set and request URI, Contact, destination, credentials, the open
    // request) and sends it. Nothing goes out without a route set for its
    // To tag (an ACK falls back to the set of the empty key).
    void send_request(sip_packet& request);
    // The leg's Contact on the message, with that user part.
    void set_contact(sip_packet& message, const str& user);
    // The initial route of an outgoing leg (route entries, then the
    // target), its outbound proxy, and the registration it came from.
    void set_route(const std::vector<sip_address>& route, const str& proxy, const str& registration);
    // Logs the route sets when setting log_sip_routing is "true".
    void trace_route_set(const str& tag);
    // The INVITE with local_sdp, its headers and the maximum ring time.
    void send_invite();
    void receive_invite_response(sip_packet& response);
    void clear_open_request();
    void send_ack(const sip_packet& response, const str& tag);
    void send_error_ack(const sip_packet& response, const str& tag);
    void send_cancel();
    void send_prack(const str& tag, const str& rack);
    void send_bye(const str& tag);
    // Ends the call once: BYE, the final answer, or CANCEL; then the RTCP
    // BYE, sending stops and the leg gets eight seconds to end.
    void disconnect(const str& reason);
    // Timer entry of the maximum ring time (reason "timeout").
    static void cancel_timeout_proc(int slot);
    // A final response of the leg got no ACK: the leg ends with "timeout".
    static void on_request_timeout(int slot);
    void reset_sip_metrics();

    // --- dialog timers of the call-control half --------------------------------------
    // Starts (or restarts) the timer of that id; a delay of 0 or less fires
    // at once. Its expiry posts DialogTimoutReport once.
    void set_dialog_timeout(int32_t delay_ms, const str& id, const str& arg2);
    // Removes the timer of that id without a report.
    void cancel_dialog_timeout(const str& id);
    // Removes every dialog timer without a report.
    void clear_dialog_timeouts();
    // Timer callback: leg number as text, timer id, second argument.
    static void on_timeout(const str& slot_text, const str& id, const str& arg2);
    // challenge_timer's callback (leg number 0 to 511): a leg still waiting
    // for the answer to its challenge is released.
    static void challenge_expired(int slot);

    // The media receive paths, called by the media thread for every datagram
    // read from the leg's sockets (an empty datagram when the read failed):
    // RTP with the batch time of the pass and the arrival time in 8 kHz units
    // (0 unless keep_receipt_times is set), RTCP and UDPTL with the batch time.
    void receive_rtp(const str& packet, const ip_address& source, rtimestamp now, int arrival_8khz);
    void receive_rtcp(const str& packet, const ip_address& source, rtimestamp now);
    void receive_t38(const str& packet, const ip_address& source, rtimestamp now);
    // Called for every datagram that arrives on one of the leg's pass-through
    // streams: a new sender takes the stream over (replies go where its
    // packets now come from) unless the known one sent within 100 ms.
    void check_passthrough_source(passthrough_stream& stream, const ip_address& source);
    // Sets the stream's destination and points its socket at it; without the
    // force flag only while the stream has no destination yet.
    void set_passthrough_destination(passthrough_stream& stream, const ip_address& address, bool force);
    // Closes the media sockets and forgets the streams, links and counters.
    void reset_media();

    // --- digits: telephone events and in-band DTMF ----------------------------------
    // Posts DialogDTMF for a digit: codes 0-9, 10 '*', 11 '#', the characters
    // '0'-'9', '*', '#', 16 'R', 31 'S' and 'F'; anything else is not reported.
    void report_digit(int code);
    // Passes a digit by INFO to every destination whose peer announced
    // telephone events, while this leg has no telephone-event payload.
    void relay_digit_by_info(int code);
    // One RFC 4733 packet of the event being sent (header and payload, the
    // payload encrypted when the leg is keyed; no tag).
    str build_event_packet(int event, uint32_t duration, bool end);
    // One packet interval of the telephone event a media slot holds.
    void send_event();
    // One packet of generated tone for an event, in the send codec.
    void send_inband_digit(int event);
    // Sends a digit in an INFO request (in-dialog requests).
    void send_info_dtmf(int code);

    // --- media path: mixer and play-out ----------------------------------------
    // The next 10 ms of the leg's output encoded in codec (the leg's
    // send_codec): a single source's frame as it came, or the mix of the
    // slots, the play file and the music on hold.
    str next_media_block(int codec);
    // A new play list (file names separated by blanks; empty stops).
    void set_playfile(const str& list, bool cache);
    // The music-on-hold source by name (empty stops); makes the leg a sender.
    void set_moh_file(const str& name);
    // Starts (non-empty name) or stops one recording; format GSM when compress.
    void set_recording(const str& id, const str& name, bool compress, int duration, bool append);
    void change_record_filename(const str& id, const str& name);
    // The leg takes over what other plays, its music on hold, recordings,
    // conference and dialog timers (MoveIVR); its own destinations go.
    void copy_media_state(call_port& other);
    // The received-audio ring: push ignored when 15 are held; pop empty when none.
    void push_received_audio(const str& pcm);
    str pop_received_audio();
    // out += the music in with the leg's gain ramp.
    void mix_moh(str& out, const str& in);
    // Hands one 10 ms record block to every open recording and every listener.
    void write_record_block(const str& record);
    void open_next_play_file();

    // --- media path: receive and relay ------------------------------------------
    void relay_rtp_packet(const relay_packet& packet, rtimestamp now);
    void forward_relayed_packet(call_port& destination, const relay_packet& packet, rtimestamp now);
    void queue_relayed_packet(call_port& destination, const relay_packet& packet);

    // --- media path: sending ------------------------------------------------------
    // Makes the leg a sender in the shared batch.
    void start_rtp();
    // The shared 10 ms batch step (rtp_batch_timer's callback).
    static void next_rtp_batch();
    // One packet interval of the leg.
    void send_next_packet();
    void send_audio();
    // An encoded payload of the leg's own (marker bit at a talkspurt's start).
    void send_rtp_packet(const str& payload, int payload_number);
    // A payload relayed in pass-through mode with the caller's marker and number.
    void send_relayed_packet(const str& payload, bool marker, int payload_number, rtimestamp now);
    void send_comfort_noise();
    // Header, SRTP, sockets and counters shared by the senders.
    void transmit_rtp_packet(const str& payload, bool marker, int payload_number);
    // Chooses where the leg sends; true when it has a destination.
    bool update_rtp_destination();
    void send_multicast(const str& packet);
    // The RTCP tick of a leg (rtcp_timer's callback, leg number 0 to 511).
    static void send_rtcp_update(int slot);

    // --- in-dialog requests sent (in_dialog_send.cpp) --------------------------
    // INFO with a text/plain body, and with an advice-of-charge document.
    void send_info_text(const str& text);
    void send_aoc(const str& body);
    // The same INFO to every other leg of rtp_destinations.
    void relay_info_text(const str& body);
    void relay_aoc(const str& body);
    // A NOTIFY of the dialog with that Event and no body.
    void send_notify(const str& event);
    // New parties of a running call: a sipfrag INFO to a "callerid" peer;
    // otherwise the parties change (tags kept), and a "from-change" peer
    // gets an INFO with them unless only is set.
    void update_caller_id(const str& from_text, const str& to_text, bool only);
    // The re-INVITE (or UPDATE) the call-control half asks for, on this leg
    // or on the other leg of its two-party call; refusals are only logged.
    void send_reinvite();
};

constexpr int call_port_count = 512;
extern call_port call_ports[call_port_count];
// The slot at which the next search for a free slot starts.
extern int next_call_port;

// Takes the next free slot round robin (starting after the slot taken
// last), maps the Call-ID to it and creates the dialog CSeq entry for the
// Call-ID and local tag. -1 when all 512 are in use. The caller runs
// call_port::init with the same Call-ID right after.
int allocate_call_port(const str& call_id, const str& local_tag);
// Frees the slot: removes its call_port_map entry, clears the record,
// removes the dialog CSeq entry and posts DialogEND. A number outside 0 to
// 511 is ignored, and so is a slot that is already free.
void release_call_port(int slot);
// Legs of strangers waiting for the answer to their challenge (caller
// holds srv_run_mutex; tests read it).
int challenged_legs_waiting();
// The leg of that slot when the number lies in 0 to 511 and the slot is in
// use; null otherwise.
call_port* used_call_port(int slot);

// A leg's number on the internal link: its slot plus 512 times the slot's
// use count, so the first use of a slot is named by the slot itself. A
// command for an ended call can still be on its way when the slot is taken
// again (at a few hundred calls a second that is well under a second);
// with the use count in the name it names no leg instead of the next call.
int call_port_link_id(int slot);
// The slot a leg number names while that use of the slot lasts (and until
// the slot is taken again, so the end of a call can still be named); -1 for
// a number of an earlier use, a negative number or one out of range.
int call_port_of_link_id(int64_t number);
// The same for a text: its leading decimal digits after blanks and an
// optional sign (more than ten digits name no leg).
int call_port_of_link_id(const str& text);

// The RTP destinations of a leg become the set (ConnectCalls); one number
// outside 0 to 511 refuses the whole set.
void connect_call_ports(int leg, const std::set<int>& legs);
// Queues the shared 10 ms send batch unless it is queued.
void start_rtp_batch_timer();
// The ring-tone header of the named tone for the callee's User-Agent.
void add_ringtone_header(sip_packet& message, const str& name, const str& user_agent);

// An even port for a new RTP socket (RTCP takes the next one) in
// [port_begin, port_end); the bounds are read once (see below).
int next_rtp_port();
// The port bounds as read from port_begin / port_end; each is read from the
// settings only while it is 0, so a value once read stays for the run.
extern int rtp_port_lower;
extern int rtp_port_upper;

// True when the host bytes are empty or the port is 0.
bool is_host_port_empty(const ip_address& a);
// A destination media may be sent to: a port, and a host that is neither
// empty nor all zero (0.0.0.0 or ::, which the kernel delivers locally).
bool is_usable_address(const ip_address& a);
// The codecs the receive path decodes: PCMU, PCMA, GSM, linear PCM,
// G.726, G.722 and G.729.
bool is_decodable_codec(int codec);

// Raises the open-file limit to the hard limit at start-up; logs when it
// still does not cover the sockets of all legs. Returns the new soft limit.
long raise_open_file_limit();
