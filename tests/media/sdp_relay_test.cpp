// Non-audio descriptions on connected legs: the relayed copy, the
// pass-through streams it opens, the relayed description the other leg
// sends, and the role word of the leg's own description.
#include <gtest/gtest.h>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/ip.h"
#include "media/call_port.h"
#include "media/sdp_lines.h"
#include "media/sdp_negotiation.h"

namespace {

// Feeds session descriptions to apply_remote_sdp on the first three legs of the global call_ports
// array and checks whether they are relayed to the connected leg or processed on the leg itself. A
// leg counts as connected once rtp_destinations names another, so a relay test fills that list
// before it applies a description. The offer goes in on leg 0, its rewritten copy is kept in that
// leg's relay_sdp, and relayed_sdp on leg 1 fetches it from there. The answer takes the same path
// in the opposite direction.
std::string S(const str& s) { return s.to_string(); }

// Three media lines, of which the middle one is disabled by port 0. It gets no pass-through
// stream, so stream 1 belongs to media index 0 and stream 2 to media index 2. The last line has
// its own c= address, which differs from the session's.
const char* const t38_offer =
    "v=0\r\no=fax 77 88 IN IP4 192.0.2.30\r\ns=fax\r\nc=IN IP4 192.0.2.30\r\nt=0 0\r\n"
    "m=image 6000 udptl t38\r\na=T38FaxVersion:0\r\na=T38FaxRateManagement:transferredTCF\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "m=video 6002 RTP/AVP 96\r\nc=IN IP4 192.0.2.31\r\na=rtpmap:96 H264/90000\r\n";

class SdpRelay : public ::testing::Test {
protected:
    void SetUp() override {
        register_codecs();
        for (int i : {0, 1, 2}) prepare(i);
    }
    void TearDown() override {
        // Settings are global and WhatIsNotRelayed turns this one on, so it has to go back before
        // another test runs.
        set_setting_raw(s_search_audio, str("false"));
        for (int i : {0, 1, 2}) {
            call_ports[i].rtp_destinations.clear();
            call_ports[i].reset();
        }
    }
    // Also called in the middle of a test to start a further case from the same state. It does not
    // fill rtp_destinations, so callers assign the connection after it.
    static void prepare(int i) {
        call_port& leg = call_ports[i];
        leg.reset();
        leg.index = i;
        leg.call_id = str::format("relay-%d", i);
        leg.local_sdp.clear();
        m_line m;
        m.media_type = "audio";
        m.port = "50000";
        m.protocol = "RTP/AVP";
        leg.local_sdp.media.push_back(m);
        leg.relay_mode = 0;
        leg.sdp_state = sdp_none;
        leg.state_code = 0;   // sends nothing
    }
};

}  // namespace

TEST_F(SdpRelay, NonAudioOfferOnAConnectedLegIsRelayed) {
    call_port& a = call_ports[0];
    call_port& b = call_ports[1];
    a.rtp_destinations = {1};
    b.rtp_destinations = {0};
    EXPECT_EQ(a.apply_remote_sdp(sdp(str(t38_offer)), false), 1);
    EXPECT_EQ(a.relay_mode, 2);
    EXPECT_EQ(b.relay_mode, 2);
    EXPECT_EQ(a.sdp_state, sdp_offer_received);
    EXPECT_TRUE(a.remote_sdp.media.empty());   // audio state untouched

    // This leg's streams point at the peer; the other leg's streams are open
    // and their ports go into the relayed lines.
    ASSERT_TRUE(a.passthrough_streams.count(1));
    ASSERT_TRUE(a.passthrough_streams.count(2));
    EXPECT_EQ(a.passthrough_streams[1].destination, ip_address(parse_ip_address(str("192.0.2.30")), 6000));
    EXPECT_EQ(a.passthrough_streams[2].destination, ip_address(parse_ip_address(str("192.0.2.31")), 6002));
    EXPECT_TRUE(a.passthrough_streams[1].socket.is_open());
    ASSERT_TRUE(b.passthrough_streams[1].socket.is_open());
    ASSERT_TRUE(b.passthrough_streams[2].socket.is_open());
    // The test does not fix the local ports, so they are read back from the sockets. They must be
    // b's, because b sends this copy and its remote side will answer to them.
    int image_port = b.passthrough_streams[1].socket.get_local_port();
    int video_port = b.passthrough_streams[2].socket.get_local_port();
    EXPECT_EQ(image_port % 2, 0);
    ASSERT_EQ(a.relay_sdp.media.size(), 3u);
    EXPECT_EQ(a.relay_sdp.media[0].port, str(image_port, 0));
    // A disabled line is kept with port 0 instead of being dropped, since offer and answer match
    // media lines by position.
    EXPECT_EQ(a.relay_sdp.media[1].port, "0");
    EXPECT_EQ(a.relay_sdp.media[2].port, str(video_port, 0));
    // The sender's addresses are replaced by placeholders, including the c= line of the video
    // section, which is held as its first attribute.
    EXPECT_EQ(a.relay_sdp.origin_address, "{x-pre-adrs}");
    EXPECT_EQ(a.relay_sdp.connection_address, "{x-pre-adrs}");
    EXPECT_EQ(a.relay_sdp.media[2].attributes[0], "c=IN {x-pre-ipv} {x-pre-adrs}");

    // The other leg sends it with its own session id and a raised version.
    b.local_sdp.session_id = "4242";
    b.local_sdp.session_version = "9";
    // The call has side effects: it raises the version in b.local_sdp from 9 to 10 and writes b's
    // session id into a.relay_sdp.
    sdp relayed = b.relayed_sdp();
    EXPECT_EQ(b.local_sdp.session_version, "10");
    EXPECT_EQ(relayed.session_id, "4242");
    EXPECT_EQ(relayed.session_version, "10");
    EXPECT_EQ(relayed.origin_user, "-");
    EXPECT_EQ(relayed.session_name, "-");
    EXPECT_EQ(relayed.media.size(), 3u);
    EXPECT_EQ(a.relay_sdp.session_id, "4242");

    // The answer arriving on the other leg is relayed back: mode 3 both ways.
    sdp answer(str("v=0\r\no=x 1 1 IN IP4 198.51.100.5\r\ns=-\r\nc=IN IP4 198.51.100.5\r\nt=0 0\r\n"
                   "m=image 7000 udptl t38\r\n"));
    // Set by hand because a leg with state_code 0 sends nothing. The state makes the next
    // description count as the answer.
    b.sdp_state = sdp_offer_sent;
    b.apply_remote_sdp(answer, false);
    EXPECT_EQ(b.sdp_state, sdp_answer_received);
    EXPECT_EQ(b.relay_mode, 3);
    EXPECT_EQ(a.relay_mode, 3);
    EXPECT_EQ(b.passthrough_streams[1].destination, ip_address(parse_ip_address(str("198.51.100.5")), 7000));
    // Ports cross over in this direction too: b's copy carries the port of a's socket.
    EXPECT_EQ(b.relay_sdp.media[0].port, str(a.passthrough_streams[1].socket.get_local_port(), 0));
}

TEST_F(SdpRelay, ALearnedStreamDestinationStays) {
    call_port& a = call_ports[0];
    a.rtp_destinations = {1};
    call_ports[1].rtp_destinations = {0};
    ip_address learned(parse_ip_address(str("203.0.113.9")), 9000);
    a.set_passthrough_destination(a.passthrough_streams[1], learned, true);
    a.apply_remote_sdp(sdp(str(t38_offer)), false);
    EXPECT_EQ(a.passthrough_streams[1].destination, learned);
}

TEST_F(SdpRelay, WhatIsNotRelayed) {
    // Unconnected: processed from its first RTP line.
    call_port& a = call_ports[0];
    a.apply_remote_sdp(sdp(str(t38_offer)), false);
    EXPECT_EQ(a.relay_mode, 0);
    EXPECT_TRUE(a.passthrough_streams.empty());
    EXPECT_EQ(a.remote_sdp.media.size(), 3u);
    // The first RTP line is taken, whatever its media and port.
    EXPECT_EQ(a.sdp_media_address.port, 0);

    // Audio and video with search_audio "false" is not audio; with "true" it is.
    const char* mixed =
        "v=0\r\no=p 1 1 IN IP4 192.0.2.40\r\ns=-\r\nc=IN IP4 192.0.2.40\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0\r\nm=video 4002 RTP/AVP 96\r\n";
    prepare(0);
    prepare(1);
    // A connection in one direction is enough for relaying; leg 1 has no destination here.
    a.rtp_destinations = {1};
    a.apply_remote_sdp(sdp(str(mixed)), false);
    EXPECT_EQ(a.relay_mode, 2);
    prepare(0);
    a.rtp_destinations = {1};
    set_setting_raw(s_search_audio, str("true"));
    a.apply_remote_sdp(sdp(str(mixed)), false);
    EXPECT_EQ(a.relay_mode, 0);
    EXPECT_EQ(a.sdp_media_address.port, 4000);
}

TEST_F(SdpRelay, RelayedSdpWithoutAnotherLegIsEmpty) {
    sdp d = call_ports[0].relayed_sdp();
    EXPECT_TRUE(d.media.empty());
}

TEST_F(SdpRelay, RoleOfTheLocalDescription) {
    struct row {
        int state;
        const char* kind;
    } rows[] = {{sdp_none, ""},         {sdp_offer_received, ""},   {sdp_answer_received, ""},
                {sdp_offer_sent, "offer"}, {sdp_early_answer_sent, "answer"}, {sdp_answer_sent, "answer"}};
    for (const row& r : rows) {
        call_ports[0].sdp_state = r.state;
        call_ports[0].mark_sdp_kind();
        EXPECT_EQ(S(call_ports[0].local_sdp.kind), r.kind) << r.state;
    }
}
