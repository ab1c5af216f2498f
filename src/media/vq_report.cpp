// The voice-quality session report of a leg.
#include "media/vq_report.h"

#include "codecs/codec_table.h"
#include "core/ip.h"
#include "media/call_port.h"
#include "config/time_zones.h"
#include "sipserver/digest_check.h"

namespace {

const char* const crlf = "\r\n";

// Reads a 16-bit value with the high byte first: bytes 1 and 44 give 300. The caller must make
// sure that both bytes exist.
int get16(const str& s, int at) { return (int)(s.at(at) * 256 + s.at(at + 1)); }

str utc_text(uint64_t seconds) {
    local_time t = utc_to_local_time((uint32_t)seconds, str());
    return str::format("%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Writes two lowercase digits for each byte, keeping leading zeros; an empty SSRC gives empty
// text, so the report then shows a bare 0x.
str ssrc_hex(const str& ssrc) {
    static const char* digits = "0123456789abcdef";
    str out;
    for (int i = 0; i < ssrc.length(); i++) {
        out += digits[ssrc.at(i) >> 4];
        out += digits[ssrc.at(i) & 15];
    }
    return out;
}

// Puts a space only between items, so callers can leave out any item without stray blanks.
void join(str& out, const str& item) {
    if (!out.empty()) out += " ";
    out += item;
}

}  // namespace

// Turns a fraction in 1/255 steps into a percentage with one decimal, rounded in integer
// arithmetic: 255 gives 100.0, and 128 gives 128127 / 255 = 502, printed as 50.2.
str format_percent(int value) {
    int x = (value * 1000 + 127) / 255;
    return str::format("%d.%d", x / 10, x % 10);
}

// Turns one binary metrics block into report lines. A block with no more than its header gives
// empty text, which format_vq_report uses to drop the whole remote section.
str format_voip_metrics(const str& block, int64_t jitter_ms) {
    if (block.length() <= 4) return str();
    const int h = 4;   // offsets below count from the end of the header
    str out;
    // One byte holds two values: bits 4 and 5 are JBA, the low four bits JBR. A byte of 0x32 gives
    // JBA 3 and JBR 2.
    int jba = (block.at(h + 24) >> 4) & 3, jbr = block.at(h + 24) & 15;
    int jbn = get16(block, h + 26), jbm = get16(block, h + 28), jbx = get16(block, h + 30);
    // Five zeros are taken as no jitter buffer data, and the line is left out.
    if (jba || jbr || jbn || jbm || jbx)
        out += str::format("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d", jba, jbr, jbn, jbm, jbx) + crlf;
    out += str::format("PacketLoss:NLR=%s JDR=%s", format_percent((int)block.at(h + 4)),
                       format_percent((int)block.at(h + 5))) +
           crlf;
    out += str::format("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d", format_percent((int)block.at(h + 6)),
                       get16(block, h + 8), format_percent((int)block.at(h + 7)), get16(block, h + 10),
                       (int)block.at(h + 19)) +
           crlf;
    // The two delays come from the block, but IAJ is the caller's jitter value.
    out += str::format("Delay:RTD=%d ESD=%d IAJ=%d", get16(block, h + 12), get16(block, h + 14), jitter_ms) + crlf;
    // 127 marks a score as unavailable, and either one missing drops the line. Scores are in
    // tenths, so 41 prints as 4.1.
    int lq = (int)block.at(h + 22), cq = (int)block.at(h + 23);
    if (lq != 127 && cq != 127)
        out += str::format("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d", lq / 10, lq % 10, cq / 10, cq % 10) + crlf;
    int rerl = (int)block.at(h + 18);
    if (rerl != 127) out += str::format("Signal:RERL=%d", rerl) + crlf;
    return out;
}

// A negative number means not measured and is skipped, while zero is a real result: an empty
// result text with 250 and 0 gives "SRD=250 SFC=0".
str format_sip_metrics(const str& service_access_result, int request_delay, int service_access_failures) {
    str out;
    if (!service_access_result.empty()) join(out, str("SVA=") + service_access_result);
    if (request_delay >= 0) join(out, str::format("SRD=%d", request_delay));
    if (service_access_failures >= 0) join(out, str::format("SFC=%d", service_access_failures));
    return out;
}

// SDC is present in every result, since a hangup reason other than the three listed gives OK; the
// delay and the reason text are optional.
str format_sip_term_metrics(const str& hangup_reason, int disconnect_delay, const str& disconnect_reason) {
    const char* code = hangup_reason == "oneway"     ? "AM"
                       : hangup_reason == "nomedia"  ? "NM"
                       : hangup_reason == "duration" ? "CO"
                                                     : "OK";
    str out = str::format("SDC=%s", code);
    if (disconnect_delay >= 0) join(out, str::format("SDD=%d", disconnect_delay));
    if (!disconnect_reason.empty()) join(out, str("SDR=") + disconnect_reason);
    return out;
}

// Builds the report from the input alone, without touching a leg. The local metrics must come
// before the RemoteMetrics heading, because both sides use the same line names.
str format_vq_report(const vq_report_input& in) {
    str out;
    out += str("VQSessionReport: CallTerm") + crlf;
    out += str("LocalMetrics:") + crlf;
    if (in.connected) {
        uint64_t stop = in.stop.to_seconds();
        // START is worked back from STOP: a stop at second 1000 after 60 connected seconds starts
        // at 940. A negative duration counts as zero, and one longer than the stop time gives 0
        // instead of wrapping the unsigned subtraction.
        uint64_t held = in.connected_seconds > 0 ? (uint64_t)in.connected_seconds : 0;
        uint64_t start = held < stop ? stop - held : 0;
        out += str::format("Timestamps:START=%s STOP=%s", utc_text(start), utc_text(stop)) + crlf;
    }
    out += str::format("CallID:%s", in.call_id) + crlf;
    out += str::format("FromID:%s", in.from_id) + crlf;
    out += str::format("ToID:%s", in.to_id) + crlf;
    if (in.payload >= 0) {
        // Whole packets per second: 20 ms gives 50, 30 ms gives 33. A packet size of zero or less
        // gives 0 and avoids the division.
        int pps = in.packet_size > 0 ? 1000 / in.packet_size : 0;
        out += str::format("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3", in.payload, in.codec_name,
                           in.packet_size, in.frame_octets, pps) +
               crlf;
    }
    out += str::format("LocalAddr:IP=%s PORT=%d SSRC=0x%s", in.local_ip, in.local_port, ssrc_hex(in.local_ssrc)) + crlf;
    out += str::format("RemoteAddr:IP=%s PORT=%d SSRC=0x%s", in.remote_ip, in.remote_port, ssrc_hex(in.remote_ssrc)) +
           crlf;
    out += str::format("x-UserAgent:%s", in.user_agent) + crlf;
    if (in.outgoing) out += str::format("x-SIPmetrics:%s", in.sip_metrics) + crlf;
    out += str::format("x-SIPterm:%s", in.sip_term) + crlf;
    out += format_voip_metrics(in.local_metrics_block, in.local_jitter_ms);
    str remote = format_voip_metrics(in.remote_metrics_block, (int64_t)in.remote_jitter);
    // The heading and the peer's user agent appear only when there are remote metrics to go with
    // them.
    if (!remote.empty()) {
        out += str("RemoteMetrics:") + crlf;
        out += remote;
        if (!in.peer_user_agent.empty()) out += str::format("x-UserAgent:%s", in.peer_user_agent) + crlf;
    }
    return out;
}

// --- the leg's report ------------------------------------------------------------------

str call_port::sip_metrics() {
    // Only calls we placed have request metrics; format_vq_report leaves the line out for inbound
    // calls as well.
    if (inbound) return str();
    return format_sip_metrics(service_access_result, request_delay, service_access_failures);
}

str call_port::sip_term_metrics() { return format_sip_term_metrics(hangup_reason, disconnect_delay, disconnect_reason); }

// Copies the leg's current values into a vq_report_input and has format_vq_report write the text.
// Call it while the leg still holds its call data, before anything clears the sockets, the learned
// source or the metrics blocks.
str call_port::build_vq_report() {
    vq_report_input in;
    in.call_id = call_id;
    in.from_id = remote_party.print();
    in.to_id = local_party.print();
    in.stop = timestamp::now();
    // A default connected_time means the call never connected, and the report then has no
    // Timestamps line.
    if (connected_time != rtimestamp()) {
        in.connected = true;
        in.connected_seconds = (rtimestamp::now() - connected_time).to_seconds();
    }
    // A payload of -1 makes the report omit its SessionDesc line.
    in.payload = send_codec > 0 ? rx_codecs.get_payload(send_codec) : -1;
    if (in.payload >= 0) {
        str name = get_codec_name(send_codec);
        // Keeps only the part before the slash, so a name such as PCMU/8000 is reported as PCMU.
        int slash = name.find("/");
        in.codec_name = slash < 0 ? name : name.left(slash);
    }
    in.packet_size = packet_size;
    in.frame_octets = frame_octets;
    // The local address is looked up from the remote one, since a host may have several.
    in.local_ip = ip_to_text(get_local_address(learned_source.address), false);
    // The IPv4 socket's port is taken when that socket is open, otherwise the IPv6 one's.
    in.local_port = rtp_socket4.is_open() ? rtp_socket4.get_local_port() : rtp_socket6.get_local_port();
    in.local_ssrc = local_ssrc;
    in.remote_ip = ip_to_text(learned_source.address, false);
    in.remote_port = learned_source.port;
    in.remote_ssrc = remote_ssrc;
    in.user_agent = server_user_agent();
    in.outgoing = !inbound;
    in.sip_metrics = sip_metrics();
    in.sip_term = sip_term_metrics();
    in.local_metrics_block = local_voip_metrics;
    in.local_jitter_ms = rtcp_stats.jitter_ms();
    in.remote_metrics_block = remote_voip_metrics;
    in.remote_jitter = remote_jitter;
    in.peer_user_agent = peer_user_agent;
    return format_vq_report(in);
}
