// The voice-quality report: its lines in order and under their conditions,
// the percent form, the SIP timing items and the metric lines of a block.
#include <gtest/gtest.h>

#include "codecs/codec_table.h"
#include "media/rtcp_statistics.h"
#include "media/vq_report.h"

namespace {

// Takes ints and narrows each to one char, so values above 127 such as 0xff can be listed without
// a cast, and zero bytes count towards the length.
str bytes(std::initializer_list<int> list) {
    str s;
    for (int b : list) s += (char)b;
    return s;
}

// A VoIP metrics block with the interesting fields set.
str metrics_block(int loss, int burst_density, int gap_density, int burst, int gap, int rtd, int rerl, int lq, int cq,
                  int config, int jbn) {
    // The length field 8 counts 32-bit words after the first one, so the block must stay at 36
    // bytes in all. Two-byte fields go high byte first: a gap of 3000 becomes 11, 184. The 127s
    // stand for "not available", and the 16 is the GMIN that the expected lines show.
    return bytes({7, 0, 0, 8, 1, 2, 3, 4, loss, 0, burst_density, gap_density, burst >> 8, burst & 255, gap >> 8,
                  gap & 255, rtd >> 8, rtd & 255, 0, 0, 127, 127, rerl, 16, 0, 0, lq, cq, config, 0, jbn >> 8,
                  jbn & 255, 0, 0, 0, 0});
}

}  // namespace

TEST(VqReport, Percent) {
    struct row {
        int value;
        const char* text;
    } rows[] = {{255, "100.0"}, {1, "0.4"}, {0, "0.0"}, {128, "50.2"}, {26, "10.2"}};
    // The scale is 255, not 256: 128 * 100 / 255 gives 50.2, where a divisor of 256 would give
    // 50.0, and only 255 itself reaches 100.0.
    for (const row& r : rows) EXPECT_EQ(format_percent(r.value), str(r.text)) << r.value;
}

TEST(VqReport, SipTimingItems) {
    // -1 means "not known" and drops the item, while 0 is a real value and is printed. With
    // nothing known the result is an empty string, without stray spaces.
    EXPECT_EQ(format_sip_metrics(str("RG"), 900, -1), str("SVA=RG SRD=900"));
    EXPECT_EQ(format_sip_metrics(str("NR"), -1, -1), str("SVA=NR"));
    EXPECT_EQ(format_sip_metrics(str("RG"), 0, 2), str("SVA=RG SRD=0 SFC=2"));
    EXPECT_EQ(format_sip_metrics(str(), -1, -1), str());
    struct row {
        const char* reason;
        int delay;
        const char* disconnect;
        const char* text;
    } rows[] = {
        {"bye", -1, "AN", "SDC=OK SDR=AN"},   {"oneway", -1, "", "SDC=AM"},
        {"nomedia", 40, "OR", "SDC=NM SDD=40 SDR=OR"}, {"duration", 0, "", "SDC=CO SDD=0"},
        {"", -1, "", "SDC=OK"},
    };
    // An empty reason is reported like "bye", as OK. The delay follows the same -1 rule as above,
    // and an empty disconnect party drops SDR.
    for (const row& r : rows)
        EXPECT_EQ(format_sip_term_metrics(str(r.reason), r.delay, str(r.disconnect)), str(r.text)) << r.reason;
}

TEST(VqReport, MetricLinesOfTheLegsOwnBlock) {
    register_codecs();
    rtcp_statistics st;
    // The round trip is in units of 1/65536 second. The division truncates to 6553, which is 99.99
    // ms and is cut again to whole milliseconds, hence RTD=99 below and not 100.
    st.add_rtt(65536 / 10);   // 100 ms
    // Fifty packets without a loss have 49 steps of 20 ms between the first and the last, which is
    // the gap duration GD=980.
    for (int s = 1; s <= 50; s++) st.record_packet(s, 0, (uint32_t)s * 160);
    st.build_voip_metrics_block(bytes({1, 2, 3, 4}), codec_ulaw, 20);
    // Densities 0.0, durations from the gap, GMIN 16, no jitter buffer line
    // and no Signal line (RERL 127).
    EXPECT_EQ(format_voip_metrics(st.voip_metrics_block, 3),
              str("PacketLoss:NLR=0.0 JDR=0.0\r\n"
                  "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=980 GMIN=16\r\n"
                  "Delay:RTD=99 ESD=0 IAJ=3\r\n"
                  "QualityEst:MOSLQ=4.1 MOSCQ=4.0\r\n"));
    // A missing block and one cut off after its four-byte header both give no lines at all, rather
    // than lines filled with zeros.
    EXPECT_TRUE(format_voip_metrics(str(), 0).empty());
    EXPECT_TRUE(format_voip_metrics(bytes({7, 0, 0, 8}), 0).empty());
}

TEST(VqReport, MetricLinesOfAPeersBlock) {
    // The configuration byte 0x2a is binary 00 10 1010: the middle two bits give JBA=2 and the low
    // four JBR=10. The conversational score of 127 is enough to suppress the whole QualityEst
    // line, although the listening score 39 is present.
    str block = metrics_block(255, 1, 26, 120, 3000, 45, 30, 39, 127, 0x2a, 60);
    EXPECT_EQ(format_voip_metrics(block, 7),
              str("JitterBuffer:JBA=2 JBR=10 JBN=60 JBM=0 JBX=0\r\n"
                  "PacketLoss:NLR=100.0 JDR=0.0\r\n"
                  "BurstGapLoss:BLD=0.4 BD=120 GLD=10.2 GD=3000 GMIN=16\r\n"
                  "Delay:RTD=45 ESD=0 IAJ=7\r\n"
                  "Signal:RERL=30\r\n"));
}

TEST(VqReport, WholeReportInOrder) {
    vq_report_input in;
    in.call_id = "a84b4c76e66710@pc33";
    in.from_id = "<sip:alice@example.com>;tag=1928301774";
    in.to_id = "<sip:bob@example.com>;tag=a6c85cf";
    in.connected = true;
    // The start is not an input: it is the stop time less connected_seconds, so 22:13:20 minus 80
    // s must print as 22:12:00.
    in.stop = timestamp(1700000000000ull);   // 2023-11-14T22:13:20Z
    in.connected_seconds = 80;
    in.payload = 0;
    in.codec_name = "pcmu";
    // One packet every 20 ms gives PPS=50 in the session line.
    in.packet_size = 20;
    in.frame_octets = 160;
    in.local_ip = "192.0.2.1";
    in.local_port = 50000;
    // The leading 0x0a and the zero byte check that each byte prints as two hex digits; dropping
    // the padding would shorten the SSRC.
    in.local_ssrc = bytes({0x0a, 0xbc, 0x00, 0xff});
    in.remote_ip = "192.0.2.9";
    in.remote_port = 4000;
    in.remote_ssrc = bytes({1, 2, 3, 4});
    in.user_agent = "Zintrax/2026-1.2.3.4";
    in.outgoing = true;
    in.sip_metrics = "SVA=RG SRD=900";
    in.sip_term = "SDC=OK SDR=AN";
    // RERL 127 and an all-zero jitter buffer part keep the Signal and JitterBuffer lines out;
    // scores are in tenths, so 41 prints as 4.1.
    in.local_metrics_block = metrics_block(0, 0, 0, 0, 980, 0, 127, 41, 41, 0, 0);
    in.local_jitter_ms = 2;
    in.remote_metrics_block = metrics_block(0, 0, 0, 0, 500, 10, 127, 41, 40, 0, 0);
    in.remote_jitter = 5;
    in.peer_user_agent = "baresip";
    EXPECT_EQ(format_vq_report(in),
              str("VQSessionReport: CallTerm\r\n"
                  "LocalMetrics:\r\n"
                  "Timestamps:START=2023-11-14T22:12:00Z STOP=2023-11-14T22:13:20Z\r\n"
                  "CallID:a84b4c76e66710@pc33\r\n"
                  "FromID:<sip:alice@example.com>;tag=1928301774\r\n"
                  "ToID:<sip:bob@example.com>;tag=a6c85cf\r\n"
                  "SessionDesc:PT=0 PD=pcmu SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3\r\n"
                  "LocalAddr:IP=192.0.2.1 PORT=50000 SSRC=0x0abc00ff\r\n"
                  "RemoteAddr:IP=192.0.2.9 PORT=4000 SSRC=0x01020304\r\n"
                  "x-UserAgent:Zintrax/2026-1.2.3.4\r\n"
                  "x-SIPmetrics:SVA=RG SRD=900\r\n"
                  "x-SIPterm:SDC=OK SDR=AN\r\n"
                  "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                  "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=980 GMIN=16\r\n"
                  "Delay:RTD=0 ESD=0 IAJ=2\r\n"
                  "QualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n"
                  "RemoteMetrics:\r\n"
                  "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                  "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=500 GMIN=16\r\n"
                  "Delay:RTD=10 ESD=0 IAJ=5\r\n"
                  "QualityEst:MOSLQ=4.1 MOSCQ=4.0\r\n"
                  "x-UserAgent:baresip\r\n"));
}

TEST(VqReport, MissingDataShrinksTheReport) {
    // Inbound, never connected, no payload number, no RTP, no metrics.
    vq_report_input in;
    in.call_id = "x";
    in.local_ip = "0.0.0.0";
    in.local_ssrc = bytes({0, 0, 0, 1});
    in.remote_ip = "0.0.0.0";
    in.user_agent = "Zintrax/1";
    in.sip_term = "SDC=OK";
    in.packet_size = 0;
    // Above the signed 32-bit maximum of 2147483647, so printing it as a signed number would turn
    // it negative in the second half of this test.
    in.remote_jitter = 4000000000u;
    in.peer_user_agent = "ignored without remote metrics";
    // Timestamps, SessionDesc, x-SIPmetrics and the remote section disappear, but FromID and ToID
    // stay with empty values, and the absent remote SSRC leaves a bare 0x.
    EXPECT_EQ(format_vq_report(in),
              str("VQSessionReport: CallTerm\r\n"
                  "LocalMetrics:\r\n"
                  "CallID:x\r\n"
                  "FromID:\r\n"
                  "ToID:\r\n"
                  "LocalAddr:IP=0.0.0.0 PORT=0 SSRC=0x00000001\r\n"
                  "RemoteAddr:IP=0.0.0.0 PORT=0 SSRC=0x\r\n"
                  "x-UserAgent:Zintrax/1\r\n"
                  "x-SIPterm:SDC=OK\r\n"));
    // A payload number with no packet time: PPS 0. The peer's jitter as
    // the peer gave it.
    in.payload = 8;
    in.codec_name = "pcma";
    // The same input is used again, now with a block, so the remote section and its jitter appear.
    // Both scores are 127 to keep QualityEst out.
    in.remote_metrics_block = metrics_block(0, 0, 0, 0, 0, 0, 127, 127, 127, 0, 0);
    str text = format_vq_report(in);
    EXPECT_NE(text.find("SessionDesc:PT=8 PD=pcma SR=8000 FD=0 FO=0 FPP=1 PPS=0 PLC=3\r\n"), -1);
    EXPECT_NE(text.find("Delay:RTD=0 ESD=0 IAJ=4000000000\r\n"), -1);
    EXPECT_EQ(text.find("QualityEst"), -1);
}
