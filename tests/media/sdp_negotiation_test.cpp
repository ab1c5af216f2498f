// Codec negotiation of a leg: the codec lists, the audio media lines it
// writes, the processing of the peer's offers and answers (codecs, packet
// time, RTCP, keys, hold forms), and the offer/answer state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/ip.h"
#include "core/text.h"
#include "media/call_port.h"
#include "media/sdp_lines.h"
#include "media/sdp_negotiation.h"

namespace {

// Gives a std::string, so that the builders below can join it with "+" and failed comparisons
// print readable text.
std::string S(const str& s) { return s.to_string(); }

// A peer's description: session connection address, then media sections.
str description(const std::string& address, const std::string& media) {
    // The address stands in both the origin and the session connection line. The media sections
    // come last, so a "c=" line inside them belongs to its section and can replace the session's
    // address.
    return str::from("v=0\r\no=peer 1 1 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address + "\r\nt=0 0\r\n" +
                     media);
}

// Builds one media section. The attributes are pasted in as they are and must bring their own line
// ends. With the default port 4000, RTCP is expected on 4001 unless an attribute says otherwise.
str audio(const std::string& formats, const std::string& attributes, int port = 4000,
          const std::string& protocol = "RTP/AVP") {
    return str::from("m=audio " + std::to_string(port) + " " + protocol + " " + formats + "\r\n" + attributes);
}

// Looks the names up when called, so it works only after SetUp has registered the codecs.
std::vector<int> ids(std::initializer_list<const char*> names) {
    std::vector<int> out;
    for (const char* n : names) out.push_back(get_codec_id(str(n)));
    return out;
}

// Turns codec ids back into names, so a failed comparison shows codecs and not bare numbers.
std::vector<std::string> names(const std::vector<int>& codecs) {
    std::vector<std::string> out;
    for (int c : codecs) out.push_back(S(get_codec_name(c)));
    return out;
}

std::vector<std::string> texts(const std::vector<str>& list) {
    std::vector<std::string> out;
    for (const str& s : list) out.push_back(S(s));
    return out;
}

// The legs are entries of the global call_ports, and the settings are global too, so nothing here
// is private to a test. SetUp builds legs 0 to 2 afresh, and tests with several rows call prepare
// again for each row to drop what the last one left.
class SdpNegotiation : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the preference text is resolved against the registered codecs, and
        // prepare then copies the loaded preference into each leg.
        register_codecs();
        set_setting_raw(s_codec_preference, str("0 8 9 18 2 3"));
        load_codec_preference();
        for (int i : {0, 1, 2}) prepare(i);
    }
    void TearDown() override {
        // Settings outlive a test. If always_send_ptime stayed true after PacketTime, later
        // answers would carry one more line and the exact attribute lists would not match.
        set_setting_raw(s_always_send_ptime, str("false"));
        set_setting_raw(s_search_audio, str("false"));
        set_setting_raw(s_packet_size, str("20"));
        for (int i : {0, 1, 2}) call_ports[i].reset();
    }
    // A leg as init leaves it, without sockets: one audio line in its
    // description, a random key, the default flags.
    static void prepare(int i) {
        call_port& leg = call_ports[i];
        // Reset comes first, because the lines below fill in the values a test starts from and
        // would be lost if it ran after them.
        leg.reset();
        leg.index = i;
        leg.call_id = str::format("call-%d", i);
        leg.local_sdp.clear();
        leg.local_sdp.origin_address = "{x-pre-adrs}";
        leg.local_sdp.connection_address = "{x-pre-adrs}";
        m_line m;
        m.media_type = "audio";
        m.port = "50000";
        m.protocol = "RTP/AVP";
        m.direction = "a=sendrecv";
        // This line must exist before anything is negotiated: answer() returns media[0] even when
        // no codec is left and nothing was written.
        leg.local_sdp.media.push_back(m);
        leg.remote_sdp.clear();
        leg.rx_codecs.clear();
        leg.available_codecs.clear();
        // A copy of the configured order. Tests that need another order assign it after prepare,
        // since a new prepare puts this one back.
        leg.codec_preference = local_codec_maping.preference;
        leg.sdp_state = sdp_none;
        leg.send_codec = -1;
        leg.relay_mode = 0;
        // -1 means that there is no other leg. Only when this is set does update_codecs look at
        // the codecs of the other leg's peer.
        leg.other_side = -1;
        leg.crypto_tag = 1;
        leg.crypto_suite = c_crypto_suite_aes32;
        leg.media_profile = "RTP/AVP";
        // The leg's own key, offered to the peer. It is there before the peer's description is
        // known and is cleared when that description brings no usable key.
        leg.local_key = random_bytes(30);
        leg.remote_key = str();
        leg.packet_size = 20;
        leg.remote_ptime = str();
        leg.inband_decoding = 1;
        leg.invite_done = 0;
        leg.state_code = 0;
        leg.sdp_media_address = ip_address();
        leg.rtcp_destination = ip_address();
        // Flags 3 and 5 are on, which puts "a=rtcp-xr:rcvr-rtt=all voip-metrics" into the answers
        // checked below.
        uint8_t defaults[6] = {0, 0, 0, 1, 0, 1};
        for (int k = 0; k < 6; k++) leg.rtcp_xr_flags[k] = defaults[k];
    }
    // Offer in, answer out: the leg's audio line after the usual steps.
    static const m_line& answer(call_port& leg, const str& offer, bool tls = false) {
        // The three steps depend on each other: the description fills rx_codecs, update_codecs
        // picks the available codecs from them, and write_media_lines turns those into the audio
        // line. With no codec in common the line stays as prepare left it. The reference points
        // into the leg's description, so it must not be used after the next prepare of the same
        // leg.
        leg.apply_remote_sdp(sdp(offer), tls);
        update_codecs(leg);
        if (!leg.available_codecs.empty()) leg.write_media_lines();
        return leg.local_sdp.media[0];
    }
};

}  // namespace

TEST_F(SdpNegotiation, SetCodecs) {
    struct row {
        const char* text;
        // The expected list after parsing. No text names telephone-event; it is added at the end
        // each time. Repeats stay, so "0 0 8" gives pcmu twice, and unknown words such as
        // "nonsense" and 77 are dropped. Empty text falls back to the configured preference, while
        // "bogus" does not and leaves telephone-event alone.
        std::vector<const char*> codecs;
    } rows[] = {
        {"0 0 8", {"pcmu/8000", "pcmu/8000", "pcma/8000", "telephone-event/8000"}},
        {"pcma/8000 ulaw g729", {"pcma/8000", "pcmu/8000", "g729/8000", "telephone-event/8000"}},
        {"  18\t9 nonsense 77 g722 ", {"g729/8000", "g722/8000", "g722/8000", "telephone-event/8000"}},
        {"gsm alaw cn g726-32", {"gsm/8000", "pcma/8000", "cn/8000", "g726-32/8000", "telephone-event/8000"}},
        {"bogus", {"telephone-event/8000"}},
        {"", {"pcmu/8000", "pcma/8000", "g722/8000", "g729/8000", "g726-32/8000", "gsm/8000",
              "telephone-event/8000"}},
    };
    for (const row& r : rows) {
        call_port& leg = call_ports[0];
        // The last argument goes into codec_lock, whatever the text holds.
        set_codecs(leg, str(r.text), true);
        std::vector<std::string> want(r.codecs.begin(), r.codecs.end());
        EXPECT_EQ(names(leg.codec_preference), want) << r.text;
        EXPECT_TRUE(leg.codec_lock);
    }
    // The loop left the lock on, so this shows that a later call can take it off again.
    set_codecs(call_ports[0], str("0"), false);
    EXPECT_FALSE(call_ports[0].codec_lock);
}

TEST_F(SdpNegotiation, UpdateCodecs) {
    struct row {
        const char* name;
        std::vector<const char*> preference;
        // Payload number and codec, as they would be read from the description of the leg's own
        // peer.
        std::vector<std::pair<int, const char*>> offer;   // this leg's peer
        std::vector<std::pair<int, const char*>> other;   // the other leg's peer; empty: no other leg
        // Decides what is being prepared. After sdp_offer_received it is an answer and only
        // offered codecs may stay; with sdp_none it is an offer and the whole preference stays.
        int state;
        // For the second row: the leg prefers pcma before pcmu, but the other leg's peer has only
        // pcmu, so pcmu moves to the front and the rest keep their order. In the offer row pcma
        // moves ahead of g722 the same way, though the leg's own peer never listed it.
        std::vector<const char*> available;
    } rows[] = {
        {"answer keeps the leg's order",
         {"pcma/8000", "pcmu/8000", "telephone-event/8000"},
         {{0, "pcmu/8000"}, {8, "pcma/8000"}, {101, "telephone-event/8000"}},
         {},
         sdp_offer_received,
         {"pcma/8000", "pcmu/8000", "telephone-event/8000"}},
        {"the other peer's codec first",
         {"pcma/8000", "pcmu/8000", "telephone-event/8000"},
         {{0, "pcmu/8000"}, {8, "pcma/8000"}, {101, "telephone-event/8000"}},
         {{0, "pcmu/8000"}},
         sdp_offer_received,
         {"pcmu/8000", "pcma/8000", "telephone-event/8000"}},
        {"what the offer lacks is left out",
         {"g729/8000", "pcma/8000", "pcmu/8000", "telephone-event/8000"},
         {{0, "pcmu/8000"}},
         {},
         sdp_offer_received,
         {"pcmu/8000"}},
        {"telephone-event alone is no answer",
         {"pcmu/8000", "pcma/8000", "telephone-event/8000"},
         {{18, "g729/8000"}, {101, "telephone-event/8000"}},
         {},
         sdp_offer_received,
         {}},
        {"repeats once",
         {"pcmu/8000", "pcmu/8000", "pcma/8000", "telephone-event/8000", "telephone-event/8000"},
         {{0, "pcmu/8000"}, {8, "pcma/8000"}, {101, "telephone-event/8000"}},
         {},
         sdp_offer_received,
         {"pcmu/8000", "pcma/8000", "telephone-event/8000"}},
        {"an offer holds the whole preference",
         {"g722/8000", "pcma/8000", "pcmu/8000", "telephone-event/8000"},
         {{0, "pcmu/8000"}},
         {{8, "pcma/8000"}},
         sdp_none,
         {"pcma/8000", "g722/8000", "pcmu/8000", "telephone-event/8000"}},
        {"the peer's order never counts",
         {"pcmu/8000", "g722/8000", "telephone-event/8000"},
         {{9, "g722/8000"}, {0, "pcmu/8000"}},
         {},
         sdp_offer_received,
         {"pcmu/8000", "g722/8000"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        call_port& leg = call_ports[0];
        prepare(0);
        // Leg 1 is rebuilt for every row as well, or the codecs of an earlier row's other peer
        // would still be there.
        prepare(1);
        leg.codec_preference.clear();
        for (const char* n : r.preference) leg.codec_preference.push_back(get_codec_id(str(n)));
        // The codecs are entered directly and no description is parsed, so the state that
        // apply_remote_sdp would set has to be set by hand below.
        for (auto& [pt, n] : r.offer) leg.rx_codecs.add(pt, get_codec_id(str(n)));
        if (!r.other.empty()) {
            // Linked only in rows that have another peer; otherwise prepare's -1 stays and the
            // leg's own order decides.
            leg.other_side = 1;
            for (auto& [pt, n] : r.other) call_ports[1].rx_codecs.add(pt, get_codec_id(str(n)));
        }
        leg.sdp_state = r.state;
        update_codecs(leg);
        std::vector<std::string> want(r.available.begin(), r.available.end());
        EXPECT_EQ(names(leg.available_codecs), want);
    }
}

TEST_F(SdpNegotiation, AnswerOrderFollowsTheOtherLegsPeer) {
    call_port& leg = call_ports[0];
    leg.codec_preference = ids({"pcma/8000", "pcmu/8000", "telephone-event/8000"});
    // The other peer takes only PCMU. Leg 0 prefers PCMA, so the answer is expected as 0 8 101 and
    // not as 8 0 101.
    call_ports[1].rx_codecs.add(0, codec_ulaw);
    leg.other_side = 1;
    const m_line& m = answer(leg, description("192.0.2.1", S(audio("0 8 101", "a=rtpmap:101 telephone-event/8000\r\n"))));
    EXPECT_EQ(texts(m.formats), (std::vector<std::string>{"0", "8", "101"}));
    leg.apply_sent_answer();
    // The first format of the answer that was sent becomes the send codec, here 0. That way both
    // sides of the call end up with the same codec.
    EXPECT_EQ(leg.send_codec, codec_ulaw);

    // Without the other leg the leg's own order stays.
    prepare(2);
    call_ports[2].codec_preference = ids({"pcma/8000", "pcmu/8000", "telephone-event/8000"});
    // The peer lists 0 before 8, but the answer has 8 first: the leg's preference counts, not the
    // order of the offer. 101 is missing because the peer did not offer it.
    const m_line& m2 = answer(call_ports[2], description("192.0.2.1", S(audio("0 8", ""))));
    EXPECT_EQ(texts(m2.formats), (std::vector<std::string>{"8", "0"}));
}

TEST_F(SdpNegotiation, MediaLinesOfAnAnswer) {
    call_port& leg = call_ports[0];
    leg.codec_preference = ids({"g729/8000", "pcmu/8000", "telephone-event/8000"});
    const m_line& m = answer(leg, description("192.0.2.1", S(audio("18 0 96", "a=rtpmap:96 telephone-event/8000\r\n"
                                                                             "a=fmtp:96 0-15\r\n"))));
    // Telephone-event has no fixed number, so the answer takes over the 96 the peer chose for it.
    EXPECT_EQ(texts(m.formats), (std::vector<std::string>{"18", "0", "96"}));
    // Over UDP no key is kept, so there is no crypto line.
    EXPECT_EQ(texts(m.attributes), (std::vector<std::string>{
                                       "a=rtpmap:18 g729/8000", "a=fmtp:18 annexb=no", "a=rtpmap:0 pcmu/8000",
                                       "a=rtpmap:96 telephone-event/8000", "a=fmtp:96 0-16",
                                       "a=rtcp-xr:rcvr-rtt=all voip-metrics"}));
    EXPECT_EQ(m.direction, "a=sendrecv");
    EXPECT_EQ(m.protocol, "RTP/AVP");
    // prepare had put a random key here, so an empty one shows that the description cleared it.
    EXPECT_TRUE(leg.local_key.empty());
    EXPECT_EQ(leg.sdp_state, sdp_offer_received);
    // The peer sends digits as telephone-events, so listening for tones in the audio is switched
    // off. prepare had switched it on.
    EXPECT_FALSE(leg.inband_decoding);

    // Without telephone-event in the offer there is none in the answer, and
    // in-band digits stay wanted.
    prepare(1);
    const m_line& m2 = answer(call_ports[1], description("192.0.2.1", S(audio("8", ""))));
    EXPECT_EQ(texts(m2.formats), (std::vector<std::string>{"8"}));
    EXPECT_TRUE(call_ports[1].inband_decoding);
}

TEST_F(SdpNegotiation, StaticPayloadKeepsItsNumberAndBadRtpmapsAreSkipped) {
    call_port& leg = call_ports[0];
    // Five formats are offered and two survive. 0 is PCMU without needing an rtpmap, 200 is out of
    // range, 97 has an rtpmap without a value, and 98 is G722 with a channel count, which is
    // accepted.
    leg.apply_remote_sdp(sdp(description("192.0.2.1", S(audio("96 0 200 97 98",
                                                              "a=rtpmap:96 PCMU/8000\r\n"
                                                              "a=rtpmap:200 PCMA/8000\r\n"
                                                              "a=rtpmap:97\r\n"
                                                              "a=rtpmap:98 G722/8000/1\r\n"
                                                              "a=rtpmap:abc gsm/8000\r\n")))),
                         false);
    // 96 names PCMU as well, but the codec keeps its static number 0 and 96 is not entered at all,
    // as the next line checks.
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_ulaw), 0);
    EXPECT_EQ(leg.rx_codecs.get_codec(96), -1);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_alaw), -1);   // 200 is no payload number
    EXPECT_EQ(leg.rx_codecs.get_codec(97), -1);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_g722), 98);
    // "abc" is no payload number, so its rtpmap line is passed over although the codec is a known
    // one.
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_gsm), -1);
    // The order is that of the format list, 0 before 98, with the skipped numbers left out.
    EXPECT_EQ(names(leg.rx_codecs.preference), (std::vector<std::string>{"pcmu/8000", "g722/8000"}));
}

TEST_F(SdpNegotiation, AnswerToTheLegsOfferChoosesTheSendCodec) {
    struct row {
        const char* formats;
        const char* attributes;
        const char* codec;
    } rows[] = {
        {"18 0", "", "g729/8000"},
        {"101 0", "a=rtpmap:101 telephone-event/8000\r\n", "telephone-event/8000"},
        {"0 8", "", "pcmu/8000"},
        {"97 0", "a=rtpmap:97 PCMA/8000\r\n", "pcma/8000"},
    };
    for (const row& r : rows) {
        prepare(0);
        call_port& leg = call_ports[0];
        // This state makes the next description count as an answer. Its first format then sets the
        // send codec: for "97 0" the rtpmap says that 97 is PCMA, so PCMA is chosen and not the
        // PCMU behind it.
        leg.sdp_state = sdp_offer_sent;
        leg.apply_remote_sdp(sdp(description("192.0.2.1", S(audio(r.formats, r.attributes)))), false);
        EXPECT_EQ(leg.sdp_state, sdp_answer_received);
        EXPECT_EQ(S(get_codec_name(leg.send_codec)), r.codec) << r.formats;
    }
    // An offer never sets the send codec.
    prepare(0);
    // prepare leaves the state at sdp_none, so this counts as an offer. The send codec stays at -1
    // until the leg's own answer is applied.
    call_ports[0].apply_remote_sdp(sdp(description("192.0.2.1", S(audio("18 0", "")))), false);
    EXPECT_EQ(call_ports[0].send_codec, -1);
}

TEST_F(SdpNegotiation, StateOfEveryDescriptionReceived) {
    int to[6];
    // The states are the numbers 0 to 5, which lets them serve as indexes of the result array. A
    // new state would need a larger array and its own expectation below.
    for (int from = 0; from < 6; from++) {
        prepare(0);
        call_ports[0].sdp_state = from;
        call_ports[0].apply_remote_sdp(sdp(description("192.0.2.1", S(audio("0", "")))), false);
        to[from] = call_ports[0].sdp_state;
    }
    // Only a leg that has sent an offer takes the description as an answer. From the other five
    // states it is a new offer, even after a finished exchange, which is how a peer changes a
    // running call.
    EXPECT_EQ(to[sdp_none], sdp_offer_received);
    EXPECT_EQ(to[sdp_offer_received], sdp_offer_received);
    EXPECT_EQ(to[sdp_answer_received], sdp_offer_received);
    EXPECT_EQ(to[sdp_offer_sent], sdp_answer_received);
    EXPECT_EQ(to[sdp_early_answer_sent], sdp_offer_received);
    EXPECT_EQ(to[sdp_answer_sent], sdp_offer_received);
}

TEST_F(SdpNegotiation, PacketTime) {
    test_support::marked_log log(true);
    struct row {
        const char* ptime;
        int packet_size;
        // A usable time is repeated in the answer. An unusable one is not, and the answer then has
        // no ptime line at all.
        const char* echoed;    // the ptime line of the answer; "" none
        const char* log_line;
    } rows[] = {
        {"30", 30, "a=ptime:30", "Set packet length to 30"},
        {"20", 20, "a=ptime:20", "Set packet length to 20"},
        {"25", 20, "", "Cannot process ptime 25"},
        {"0", 20, "", "Cannot process ptime 0"},
        {"300", 20, "", "Cannot process ptime 300"},
        {"abc", 20, "", "Cannot process ptime abc"},
        {"99999999999990", 20, "", "Cannot process ptime 99999999999990"},
    };
    set_setting_raw(s_packet_size, str("20"));
    for (const row& r : rows) {
        prepare(0);
        // 40 is neither a value from the rows nor the setting, so it cannot pass by accident. For
        // "25" the size must go to the setting's 20 and not stay at 40.
        call_ports[0].packet_size = 40;
        const m_line& m =
            answer(call_ports[0], description("192.0.2.1", S(audio("0", std::string("a=ptime:") + r.ptime + "\r\n"))));
        EXPECT_EQ(call_ports[0].packet_size, r.packet_size) << r.ptime;
        std::string ptime_line;
        for (const str& a : m.attributes)
            if (a.left(8) == "a=ptime:") ptime_line = S(a);
        EXPECT_EQ(ptime_line, r.echoed) << r.ptime;
        // The log is kept over all rows. Each row has a line of its own, so a count of one also
        // shows that nothing was logged twice.
        EXPECT_EQ(log.count(r.log_line), 1) << r.log_line;
    }
    // No ptime from the peer: none, unless always_send_ptime asks for the setting.
    prepare(0);
    const m_line& none = answer(call_ports[0], description("192.0.2.1", S(audio("0", ""))));
    for (const str& a : none.attributes) EXPECT_NE(a.left(8), "a=ptime:");
    set_setting_raw(s_always_send_ptime, str("true"));
    // The leg is rebuilt so that no packet time from the answer before can play a part. The
    // reference "none" is not used after this point.
    prepare(0);
    const m_line& always = answer(call_ports[0], description("192.0.2.1", S(audio("0", ""))));
    // The rtpmap line, the ptime line and the rtcp-xr line. The 20 comes from the packet_size
    // setting, as the peer named no time.
    EXPECT_EQ(always.attributes.size(), 3u);
    EXPECT_EQ(always.attributes[1], "a=ptime:20");
}

TEST_F(SdpNegotiation, DirectionMirrorsThePeer) {
    struct row {
        const char* address;
        const char* media;
        const char* direction;
    } rows[] = {
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", "a=sendrecv"},
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\n", "a=recvonly"},
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=recvonly\r\n", "a=sendonly"},
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=inactive\r\n", "a=inactive"},
        {"0.0.0.0", "m=audio 4000 RTP/AVP 0\r\na=sendrecv\r\n", "a=recvonly"},
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=sendonly\r\nm=audio 4002 RTP/AVP 0\r\na=inactive\r\n",
         "a=inactive"},
        {"192.0.2.1", "m=audio 4000 RTP/AVP 0\r\na=inactive\r\nm=audio 4002 RTP/AVP 0\r\na=sendrecv\r\n",
         "a=inactive"},
    };
    for (const row& r : rows) {
        prepare(0);
        // These sections are written out in full because two of the rows need a second audio line,
        // which the audio() helper does not build.
        const m_line& m = answer(call_ports[0], description(r.address, r.media));
        EXPECT_EQ(m.direction, r.direction) << r.address << " " << r.media;
    }
}

TEST_F(SdpNegotiation, RtcpDestination) {
    struct row {
        const char* attribute;
        const char* host;
        // Port and address are judged apart. An unknown family or an unreadable address still
        // leaves the port 5001 in use with the media address. A port of zero, junk or nothing
        // falls back to the RTP port plus one, 4000 + 1 = 4001. The attribute's name and the
        // family are matched without regard to case.
        int port;
    } rows[] = {
        {"a=rtcp:5001 IN IP4 192.0.2.50\r\n", "192.0.2.50", 5001},
        {"a=rtcp:5001 in ip6 2001:db8::50\r\n", "2001:db8::50", 5001},
        {"a=rtcp:5001\r\n", "192.0.2.1", 5001},
        {"", "192.0.2.1", 4001},
        {"a=rtcp:5001 IN IPX 192.0.2.50\r\n", "192.0.2.1", 5001},
        {"a=rtcp:5001 IN IP4 not.an.address\r\n", "192.0.2.1", 5001},
        {"a=rtcp:0\r\n", "192.0.2.1", 4001},
        {"a=rtcp:junk\r\n", "192.0.2.1", 4001},
        {"a=rtcp:\r\n", "192.0.2.1", 4001},
        {"a=RTCP:6000\r\n", "192.0.2.1", 6000},
    };
    for (const row& r : rows) {
        prepare(0);
        call_ports[0].apply_remote_sdp(sdp(description("192.0.2.1", S(audio("0", r.attribute)))), false);
        EXPECT_EQ(call_ports[0].rtcp_destination, ip_address(parse_ip_address(str(r.host)), r.port)) << r.attribute;
        // The rtcp attribute moves only the RTCP destination; the audio address stays with the
        // connection line and the port of the media line.
        EXPECT_EQ(call_ports[0].sdp_media_address, ip_address(parse_ip_address(str("192.0.2.1")), 4000));
    }
    // A media "c=" line replaces the session address.
    prepare(0);
    call_ports[0].apply_remote_sdp(
        sdp(description("192.0.2.1", S(audio("0", "c=IN IP4 198.51.100.4\r\n")))), false);
    EXPECT_EQ(call_ports[0].sdp_media_address, ip_address(parse_ip_address(str("198.51.100.4")), 4000));
    // Without an rtcp attribute the default is built from the address finally in use, so it
    // follows the media line's address and not the session's.
    EXPECT_EQ(call_ports[0].rtcp_destination, ip_address(parse_ip_address(str("198.51.100.4")), 4001));
}

TEST_F(SdpNegotiation, KeysOnlyOverTls) {
    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    str offer = description("192.0.2.1", S(audio("0", "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + key + "|2^20\r\n",
                                                  4000, "RTP/SAVP")));
    call_port& leg = call_ports[0];
    // Copied before the answer is made, to show afterwards that an accepted offer keeps this key
    // and does not make a new one.
    str own = leg.local_key;
    const m_line& m = answer(leg, offer, true);
    ASSERT_FALSE(m.attributes.empty());
    // The answer repeats the peer's tag 5 and suite but carries the leg's own key, since each side
    // sends with the key it announced. The peer's lifetime "|2^20" is not repeated.
    EXPECT_EQ(S(m.attributes[0]), "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + S(base64_encode(own, 0)));
    EXPECT_EQ(m.attributes[0].length(), 42 + 40);
    EXPECT_EQ(m.protocol, "RTP/SAVP");
    // The peer's key is stored decoded and without the lifetime behind it.
    EXPECT_EQ(leg.remote_key, base64_decode(str::from(key)));
    EXPECT_EQ(leg.local_key, own);
    // Both directions take the tag length of the accepted suite. If they differed, one side would
    // look for the end of the payload at the wrong place.
    EXPECT_EQ(leg.srtp_in.tag_length, 10);
    EXPECT_EQ(leg.srtp_out.tag_length, 10);
    EXPECT_TRUE(leg.srtp_in.keyed);

    // The same offer over UDP: no keys, no crypto line.
    prepare(1);
    // Without TLS the crypto line is ignored, because the key would have crossed the network in
    // clear text. Both keys end up empty and the profile goes back to RTP/AVP, though the peer
    // offered RTP/SAVP.
    const m_line& plain = answer(call_ports[1], offer, false);
    EXPECT_TRUE(call_ports[1].local_key.empty());
    EXPECT_TRUE(call_ports[1].remote_key.empty());
    for (const str& a : plain.attributes) EXPECT_NE(a.left(9), "a=crypto:");
    EXPECT_EQ(plain.protocol, "RTP/AVP");

    // Suites and their tag lengths; unknown suites and unusable keys are
    // passed over for the next value.
    struct row {
        const char* lines;
        // The tag of the value that was taken, which shows which line won. In the third row the
        // first suite is unknown, so tag 2 is expected; in the fourth the first key has 8
        // characters with one "=", which is 5 bytes where 30 are needed.
        int tag;
        const char* suite;
        int tag_length;
    } rows[] = {
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:%K\r\n", 1, "AES_CM_128_HMAC_SHA1_32", 4},
        {"a=crypto:3 AES_CM_128_HMAC_SHA1_0 inline:%K\r\n", 3, "AES_CM_128_HMAC_SHA1_0", 0},
        {"a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:%K\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:%K\r\n", 2,
         "AES_CM_128_HMAC_SHA1_80", 10},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:c2hvcnQ=\r\na=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:%K\r\n", 2,
         "AES_CM_128_HMAC_SHA1_32", 4},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80\r\na=crypto:4 AES_CM_128_HMAC_SHA1_80 inline:%K\r\n", 4,
         "AES_CM_128_HMAC_SHA1_80", 10},
    };
    for (const row& r : rows) {
        std::string lines = r.lines;
        // Replaces every %K, as some rows have two. The search starts from the beginning each time
        // and ends because the key itself holds no %K.
        for (size_t at; (at = lines.find("%K")) != std::string::npos;) lines.replace(at, 2, key);
        prepare(0);
        const m_line& a = answer(call_ports[0], description("192.0.2.1", S(audio("0", lines, 4000, "RTP/SAVP"))), true);
        EXPECT_EQ(call_ports[0].crypto_tag, r.tag) << r.lines;
        EXPECT_EQ(call_ports[0].crypto_suite, r.suite) << r.lines;
        EXPECT_EQ(call_ports[0].srtp_in.tag_length, r.tag_length) << r.lines;
        EXPECT_EQ(call_ports[0].srtp_out.tag_length, r.tag_length) << r.lines;
        // The crypto line comes before the rtpmap lines, so index 0 is enough to find it.
        EXPECT_EQ(S(a.attributes[0]).substr(0, 9), "a=crypto:");
    }
    // Only unusable values: no key, no SRTP.
    prepare(0);
    // The returned line is not needed here; only what the leg holds afterwards counts.
    answer(call_ports[0],
           description("192.0.2.1", S(audio("0", "a=crypto:1 FOO inline:" + key + "\r\na=crypto:2 AES_CM_128_HMAC_SHA1_80 "
                                                  "inline:!!!!\r\n",
                                              4000, "RTP/SAVP"))),
           true);
    EXPECT_TRUE(call_ports[0].local_key.empty());
    // A refused value leaves no trace: the suite is still the one prepare set, not the second
    // line's suite, whose name was valid but whose key was not.
    EXPECT_EQ(call_ports[0].crypto_suite, c_crypto_suite_aes32);
}

TEST_F(SdpNegotiation, AcceptedKeyStaysAcrossDescriptionsWithoutCrypto) {
    const std::string key = "WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz";
    call_port& leg = call_ports[0];
    str own = leg.local_key;
    answer(leg, description("192.0.2.1", S(audio("0", "a=crypto:5 AES_CM_128_HMAC_SHA1_80 inline:" + key + "\r\n", 4000,
                                                 "RTP/SAVP"))),
           true);
    // This second description has no crypto line and comes without TLS. On a fresh leg that would
    // clear the key, but here one was accepted before, so the key, the tag 5 and the tag length 10
    // stay.
    answer(leg, description("192.0.2.1", S(audio("0", ""))), false);
    EXPECT_EQ(leg.local_key, own);
    EXPECT_EQ(leg.crypto_tag, 5);
    EXPECT_EQ(leg.srtp_in.tag_length, 10);
}

TEST_F(SdpNegotiation, ReplaceCryptoLine) {
    call_port& leg = call_ports[0];
    // The line is written by hand with a key text that cannot be real, so the comparison below
    // succeeds only if it was rebuilt.
    leg.local_sdp.media[0].attributes = {str("a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:old"),
                                         str("a=rtpmap:0 pcmu/8000")};
    leg.local_key = random_bytes(30);
    // Rebuilds the crypto line from the leg's current tag, suite and key, here 1 and the suite
    // from prepare. The other attributes keep their places and their text.
    leg.replace_crypto_line();
    EXPECT_EQ(leg.local_sdp.media[0].attributes[0], crypto_line(1, c_crypto_suite_aes32, leg.local_key));
    EXPECT_EQ(leg.local_sdp.media[0].attributes[1], "a=rtpmap:0 pcmu/8000");
}

TEST_F(SdpNegotiation, BadDescriptionsAreSkippedOrDefaulted) {
    const char* texts_in[] = {
        "",
        "v=0\r\n",
        "v=0\r\no=x\r\nc=IN IP4\r\nm=audio\r\n",
        "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 0 RTP/AVP 0\r\n",
        "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 99999999 RTP/AVP 0\r\n",
        "v=0\r\nc=IN IP4 192.0.2.1\r\nm=audio 4000 RTP/AVP\r\na=rtpmap:\r\na=rtpmap: \r\na=ptime:\r\na=rtcp-xr:\r\n"
        "a=crypto:\r\na=rtcp:\r\na=\r\na\r\nc\r\nc=\r\n",
        "m=audio 4000 RTP/AVP 0 8 8 8 -1 1000000000000 101\r\na=rtpmap:101 telephone-event\r\n",
    };
    for (const char* t : texts_in) {
        // Both ways are tried because the crypto lines are read only with TLS, so "a=crypto:"
        // without a value takes another path there.
        for (bool tls : {false, true}) {
            prepare(0);
            call_port& leg = call_ports[0];
            // The return value is 1 even for an empty text: a bad description is worked through as
            // far as it goes and not reported as a failure.
            EXPECT_EQ(leg.apply_remote_sdp(sdp(str(t)), tls), 1);
            // The same steps as in answer(), spelled out because the return value is checked.
            // Texts that give no codec skip the writing.
            update_codecs(leg);
            if (!leg.available_codecs.empty()) leg.write_media_lines();
            // Runs also when no codec is left and the audio line is still the bare one from
            // prepare, so it has to accept a line without formats.
            leg.apply_sent_answer();
        }
    }
    // A description without RTP lines: the state, the address and the RTCP
    // destination (the old RTP port + 1) only.
    prepare(0);
    call_port& leg = call_ports[0];
    leg.apply_remote_sdp(sdp(description("192.0.2.1", S(audio("0", "")))), false);
    leg.apply_remote_sdp(sdp(description("192.0.2.2", "")), false);
    EXPECT_EQ(leg.sdp_media_address, ip_address(parse_ip_address(str("192.0.2.2")), 4000));
    EXPECT_EQ(leg.rtcp_destination, ip_address(parse_ip_address(str("192.0.2.2")), 4001));
    // The payload numbers of the first description are gone, so the old codecs cannot be taken for
    // the new peer's.
    EXPECT_TRUE(leg.rx_codecs.payload_to_codec.empty());
}

TEST_F(SdpNegotiation, AppliedAnswerFixesSendCodecAndPayloads) {
    call_port& leg = call_ports[0];
    leg.codec_preference = ids({"pcma/8000", "pcmu/8000", "telephone-event/8000"});
    // With PCMA preferred, the offer 0 8 96 is answered as 8 0 96, so the first format differs
    // from the peer's first.
    answer(leg, description("192.0.2.1", S(audio("0 8 96", "a=rtpmap:96 telephone-event/8000\r\n"))));
    leg.apply_sent_answer();
    // PCMA comes from the leg's answer. Had the peer's order been used, this would be PCMU.
    EXPECT_EQ(leg.send_codec, codec_alaw);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_alaw), 8);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_ulaw), 0);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_dtmf), 96);
    // Exactly the three answered formats, so applying the answer neither adds an entry nor leaves
    // a second number for a codec.
    EXPECT_EQ(leg.rx_codecs.payload_to_codec.size(), 3u);
}

TEST_F(SdpNegotiation, SendMediaUpdateSteps) {
    test_support::marked_log log(true);
    struct row {
        int state_code;
        int from;
        // Whether an INVITE from the peer is still there to be replied to. An answer needs one:
        // with 183 it becomes an early answer, with 200 a final one.
        bool open_invite;
        // Whether the peer takes UPDATE. If so, a new offer goes out that way and invite_done
        // stays unset; otherwise a re-INVITE carries it.
        bool peer_update;
        int to;
        bool invite_done;   // a re-INVITE went out
    } rows[] = {
        {100, sdp_offer_received, true, false, sdp_offer_received, false},     // nothing below 101
        {300, sdp_offer_received, true, false, sdp_offer_received, false},     // rejected: only the log line
        {486, sdp_none, false, false, sdp_none, false},
        {183, sdp_offer_received, true, false, sdp_early_answer_sent, false},
        {200, sdp_offer_received, true, false, sdp_answer_sent, false},
        {183, sdp_early_answer_sent, true, false, sdp_early_answer_sent, false},
        {200, sdp_early_answer_sent, true, false, sdp_answer_sent, false},
        {200, sdp_answer_sent, true, false, sdp_answer_sent, false},
        {200, sdp_none, false, false, sdp_offer_sent, true},                   // re-INVITE
        {200, sdp_answer_received, false, true, sdp_offer_sent, false},        // UPDATE
        {183, sdp_offer_sent, false, false, sdp_offer_sent, false},            // nothing to carry it
        {200, sdp_answer_sent, false, false, sdp_answer_sent, true},
    };
    for (const row& r : rows) {
        prepare(0);
        call_port& leg = call_ports[0];
        // No description is received here, so the codecs are set by hand. write_media_lines needs
        // them, and an update without codecs would end before any of the steps in the table.
        leg.available_codecs = {codec_ulaw, codec_dtmf};
        leg.write_media_lines();
        leg.state_code = r.state_code;
        leg.sdp_state = r.from;
        leg.peer_update = r.peer_update;
        // Rows without an open INVITE rely on prepare having reset the leg, as an earlier row may
        // have left one.
        if (r.open_invite) leg.last_invite_received = sip_packet(str("INVITE sip:a@b SIP/2.0\r\nCall-ID: x\r\n\r\n"));
        leg.send_media_update();
        EXPECT_EQ(leg.sdp_state, r.to) << r.state_code << " from " << r.from;
        EXPECT_EQ((bool)leg.invite_done, r.invite_done) << r.state_code << " from " << r.from;
    }
    // 300 and 486 appear in one row each, so one log line per state is expected and no second
    // attempt is made.
    EXPECT_EQ(log.count("Update: Don't update codecs because call is in state 300"), 1);
    EXPECT_EQ(log.count("Update: Don't update codecs because call is in state 486"), 1);

    // An answer sent fixes the send codec; without codecs nothing moves.
    prepare(0);
    call_port& leg = call_ports[0];
    // The payload number has to be known before the line is written, as the codec's entry in
    // rx_codecs is where the peer's numbers are kept.
    leg.rx_codecs.add(8, codec_alaw);
    leg.available_codecs = {codec_alaw};
    leg.write_media_lines();
    leg.state_code = 200;
    leg.sdp_state = sdp_offer_received;
    leg.last_invite_received = sip_packet(str("INVITE sip:a@b SIP/2.0\r\nCall-ID: x\r\n\r\n"));
    leg.send_media_update();
    // Nothing here calls apply_sent_answer, so the send codec must have been fixed by
    // send_media_update itself when the answer went out.
    EXPECT_EQ(leg.send_codec, codec_alaw);
    EXPECT_EQ(leg.local_sdp.kind, "answer");
    prepare(0);
    call_ports[0].state_code = 200;
    call_ports[0].sdp_state = sdp_offer_received;
    // prepare emptied the available codecs and none were added, so the call state 200 and a
    // waiting offer are not enough to move anything.
    call_ports[0].send_media_update();
    EXPECT_EQ(call_ports[0].sdp_state, sdp_offer_received);
}

TEST_F(SdpNegotiation, RtpmapOfAnUnlistedPayloadIsIgnored) {
    call_port& leg = call_ports[0];
    // Only 98 is listed; the rtpmap lines of 0 and 101 name no offered format.
    leg.apply_remote_sdp(sdp(description("192.0.2.1", S(audio("98", "a=rtpmap:0 PCMU/8000\r\n"
                                                                      "a=rtpmap:101 telephone-event/8000\r\n"
                                                                      "a=rtpmap:98 PCMA/8000\r\n")))),
                         false);
    // An rtpmap only explains a number from the format list. If it added codecs by itself, the leg
    // could answer with PCMU, which the peer did not offer.
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_ulaw), -1);
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_dtmf), -1);
    // PCMA normally has the number 8, but the peer bound it to 98 and did not list 8, so 98 is the
    // number in use.
    EXPECT_EQ(leg.rx_codecs.get_payload(codec_alaw), 98);
    update_codecs(leg);
    // The configured preference holds six codecs, but only the offered one is left.
    // Telephone-event is missing too, because its rtpmap line was ignored.
    EXPECT_EQ(names(leg.available_codecs), std::vector<std::string>{"pcma/8000"});
}
