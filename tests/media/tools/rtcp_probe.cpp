// A call leg's RTCP alone on a loopback socket, for black-box tests with
// outside peers: it plays a leg whose peer's RTP has arrived (remote SSRC
// 0x11223344, own SSRC 0xaabbccdd), records simulated RTP of 20 ms packets
// with one loss per interval, sends its compound report every 500 ms to the
// peer port, reads every datagram that arrives on its port through the
// leg's receive path, and ends with an RTCP BYE. At the end it prints what
// the leg kept, one "name=value" per line, then the voice-quality report.
//
// Usage: rtcp_probe PORT PEER_PORT SECONDS "XR wishes"
#include <poll.h>

#include <cstdio>
#include <cstdlib>

#include "codecs/codec_table.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/time.h"
#include "core/udp.h"
#include "media/call_port.h"
#include "media/rtcp_statistics.h"

namespace {

str hex(const str& s) {
    static const char* digits = "0123456789abcdef";
    str out;
    for (int i = 0; i < s.length(); i++) {
        out += digits[s.at(i) >> 4];
        out += digits[s.at(i) & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: rtcp_probe PORT PEER_PORT SECONDS WISHES\n");
        return 2;
    }
    int port = std::atoi(argv[1]), peer_port = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
    log_up = true;
    set_log_level(9);
    set_log_length(10000);
    set_log_facility(LOG_MEDIA, true);
    register_codecs();

    static call_port leg;   // several tens of kilobytes: not on the stack
    if (!leg.rtcp_socket4.open(port, c_127_0_0_1, true)) {
        std::fprintf(stderr, "cannot open port %d\n", port);
        return 1;
    }
    leg.call_id = "probe@127.0.0.1";
    leg.inbound = 1;
    leg.rtcp_destination = ip_address(c_127_0_0_1, peer_port);
    leg.local_ssrc = str("\xaa\xbb\xcc\xdd", 4);
    leg.remote_ssrc = str("\x11\x22\x33\x44", 4);
    leg.learned_source = ip_address(c_127_0_0_1, peer_port - 1);
    leg.cname = "probe@127.0.0.1";
    leg.cname += (char)0;
    leg.send_codec = codec_ulaw;
    leg.packet_size = 20;
    leg.rx_codecs.add(0, codec_ulaw);
    leg.rtcp_started = 1;
    leg.rtcp_stats.parse_xr_attribute(str::from(argv[4]));

    uint32_t seq = 65500;   // the 16-bit numbers wrap during the run
    rtimestamp end = rtimestamp::now() + rtimestamp::from_seconds(seconds);
    rtimestamp next_report = rtimestamp::now() + rtimestamp::from_ms(500);
    char buffer[4096];
    while (rtimestamp::now() < end) {
        int wait = (int)((next_report - rtimestamp::now()).ns() / 1000000);
        pollfd p{leg.rtcp_socket4.get_socket(), POLLIN, 0};
        if (wait > 0 && poll(&p, 1, wait) > 0) {
            str data;
            ip_address from;
            leg.rtcp_socket4.receive_from(data, from, buffer, sizeof buffer);
            leg.receive_rtcp(data, from, rtimestamp::now());
            continue;
        }
        if (rtimestamp::now() < next_report) continue;
        // The 25 packets of the last 500 ms, the 13th lost.
        for (int i = 0; i < 25; i++, seq++) {
            leg.rx_ext_seq = seq;
            if (i == 12) continue;
            leg.rx_packets++;
            uint32_t t = seq * 160;
            leg.rtcp_stats.add_jitter_sample(t, t + (uint32_t)(i % 3));
            if (leg.rtcp_stats.enabled) leg.rtcp_stats.record_packet((int32_t)seq, t, t + (uint32_t)(i % 3));
        }
        leg.tx_packets += 25;
        leg.tx_octets += 25 * 160;
        leg.tx_timestamp += 25 * 160;
        leg.send_rtcp_report();
        next_report = next_report + rtimestamp::from_ms(500);
    }
    leg.send_rtcp_bye(str("Call Disconnected"));

    std::printf("remote_jitter=%u\n", leg.remote_jitter);
    std::printf("rtt_samples=%d\n", leg.rtcp_stats.rtt_samples);
    std::printf("rtt_ms=%d\n", (int)((int64_t)leg.rtcp_stats.rtt_average * 1000 / 65536));
    std::printf("remote_voip_metrics=%s\n", hex(leg.remote_voip_metrics).c_str());
    std::printf("rrt_pending=%s\n", hex(leg.rtcp_stats.rrt_ntp).c_str());
    std::printf("rtcp_source=%s\n", address_to_text(leg.rtcp_source).c_str());
    std::printf("last_sr_ntp=%s\n", hex(leg.last_sr_ntp).c_str());
    {
        mutex_holder h(log_mutex);
        for (const log_record& r : log_entries) std::printf("log=%s\n", str(r.text).c_str());
    }
    str report = leg.build_vq_report();
    std::printf("%s", report.c_str());
    std::fflush(stdout);
    return 0;
}
