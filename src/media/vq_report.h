// The voice-quality session report of a leg ("VQSessionReport: CallTerm",
// the RFC 6035 form with the exchange's own x-UserAgent, x-SIPmetrics and
// x-SIPterm lines), carried by DialogHangup.
//
// call_port::build_vq_report gathers the leg's values into a
// vq_report_input and writes the text with format_vq_report; the pieces
// are free functions over plain values so that each line can be checked.
//
// No lock of its own: the leg is read under srv_run_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"

struct vq_report_input {
    str call_id;
    str from_id;                 // remote party, short header form
    str to_id;                   // local party, short header form
    bool connected = false;
    timestamp stop;              // wall-clock time of the report
    int64_t connected_seconds = 0;
    int payload = -1;            // the peer's number for the send codec; -1 none
    str codec_name;              // rtpmap name of the send codec up to "/"
    int packet_size = 0;
    int frame_octets = 0;
    str local_ip;
    int local_port = 0;
    str local_ssrc;              // 4 bytes
    str remote_ip;
    int remote_port = 0;
    str remote_ssrc;             // empty until RTP arrived
    str user_agent;              // the server's own
    bool outgoing = false;
    str sip_metrics;
    str sip_term;
    str local_metrics_block;
    int local_jitter_ms = 0;
    str remote_metrics_block;
    uint32_t remote_jitter = 0;
    str peer_user_agent;
};

// The whole report, lines ending with CR LF.
str format_vq_report(const vq_report_input& in);
// The metric lines of one VoIP metrics block (with its 4-byte header);
// empty for a block of 4 bytes or less.
str format_voip_metrics(const str& block, int64_t jitter_ms);
// A 0..255 rate as a percent with one decimal: 255 is "100.0", 1 is "0.4".
str format_percent(int value);
// The x-SIPmetrics items of an outgoing leg.
str format_sip_metrics(const str& service_access_result, int request_delay, int service_access_failures);
// The x-SIPterm items.
str format_sip_term_metrics(const str& hangup_reason, int disconnect_delay, const str& disconnect_reason);
