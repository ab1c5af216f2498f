// The leg record's preparation and clearing, the RTP ports, and the order
// of a release: listeners ended, destinations unlinked, the slot cleared
// once and DialogEND posted.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>
#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "config/settings.h"
#include "core/ip.h"
#include "core/mutex.h"
#include "core/udp.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/address.h"
#include "sipserver/pending_packet.h"

using link_test::log_capture;
using link_test::take_ctrl_queue;

namespace {

std::string S(const str& s) { return s.to_string(); }

// The count includes ".", ".." and the descriptor opendir itself holds, so the number means
// nothing alone. Only the difference between two calls tells how many descriptors were gained or
// lost. It returns -1 if the directory can't be opened.
int open_descriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

// Settings a test changes, put back afterwards.
const int touched_settings[] = {s_port_begin,          s_port_end,          s_timeout_connected, s_max_call_duration,
                                s_show_gain,           s_jitter_advance,    s_symmetrical_rtp,   s_inband_decoding,
                                s_rtcp_loss_rle,       s_rtcp_dup_rle,      s_rtcp_rcpt_times,   s_rtcp_rcvr_rtt,
                                s_rtcp_stat_summary,   s_rtcp_voip_metrics, s_packet_size,       s_tos_rtp,
                                s_tone_thres,          s_tone_repeat,       s_max_ring_duration};

// Fixture around the global leg table. The settings, address family flags and port bounds it
// changes are process-wide, so each test starts from an empty table and puts the globals back at
// the end.
class LegTable : public ::testing::Test {
protected:
    // A leg opens an RTP and an RTCP socket per address family, and one test holds 40 legs at
    // once: up to 160 sockets with both families on.
    static void SetUpTestSuite() { raise_open_file_limit(); }
    void SetUp() override {
        // saved[i] belongs to touched_settings[i]; TearDown relies on this order. A test that
        // changes a further setting must add it to that array, or the change leaks into later
        // tests.
        for (int s : touched_settings) saved.push_back(get_setting(s));
        v4 = system_ipv4;
        v6 = system_ipv6;
        empty();
    }
    void TearDown() override {
        empty();
        for (size_t i = 0; i < saved.size(); i++) set_setting_raw(touched_settings[i], saved[i]);
        system_ipv4 = v4;
        system_ipv6 = v6;
        // Zero makes next_rtp_port read the bounds from the settings again, so the range of this
        // test doesn't stay in force for the next one.
        rtp_port_lower = rtp_port_upper = 0;
    }
    // Resets the used legs directly instead of releasing them, then clears the tables that refer
    // to them. The control queue is drained last, so that nothing posted up to then is counted by
    // a test.
    static void empty() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        take_ctrl_queue();
    }
    // Writing the settings alone would have no effect once a port was drawn, because the bounds
    // are cached. Zeroing the cached pair forces the next draw to parse these texts.
    static void bounds(const char* begin, const char* end) {
        set_setting_raw(s_port_begin, str(begin));
        set_setting_raw(s_port_end, str(end));
        rtp_port_lower = rtp_port_upper = 0;
    }
    // Allocates a slot, prepares it and gives it a local party, as a call would have. Returns the
    // slot number, or the negative result when allocation fails. The tag "lt" matters later: the
    // release test looks for the dialog under "watched lt", the Call-ID and the tag with a space
    // between.
    static int leg(const std::string& call_id) {
        int slot = allocate_call_port(str::from(call_id), str("lt"));
        if (slot < 0) return slot;
        call_port& p = call_ports[slot];
        p.init(str::from(call_id));
        p.local_party = sip_address(str("<sip:a@pbx.test>"));
        p.local_party.set_tag(str("lt"));
        return slot;
    }
    std::vector<str> saved;
    bool v4 = true, v6 = true;
};

// The 40 legs stay allocated together until TearDown, so each needs its own port pair as well as
// its own key.
TEST_F(LegTable, InitGivesEveryCallFreshValues) {
    bounds("0", "0");
    std::set<std::string> keys, ssrcs;
    for (int i = 0; i < 40; i++) {
        int a = leg("fresh-" + std::to_string(i));
        ASSERT_GE(a, 0);
        call_port& p = call_ports[a];
        // The first sequence number lies in the middle half of the 16-bit range. Even from 49151
        // there are 16384 steps left before 65535, so a stream can't wrap right after it starts.
        EXPECT_GE(p.tx_seq, 16384u);
        EXPECT_LE(p.tx_seq, 49151u);
        // AES-128 SRTP keying takes a 16-byte master key and a 14-byte salt, 30 bytes together.
        ASSERT_EQ(p.local_key.length(), 30);
        ASSERT_EQ(p.local_ssrc.length(), 4);
        keys.insert(S(p.local_key));
        ssrcs.insert(S(p.local_ssrc));
        EXPECT_EQ(S(p.crypto_suite), "AES_CM_128_HMAC_SHA1_32");
        EXPECT_EQ(p.crypto_tag, 1);
        EXPECT_TRUE(p.srtp_out.keyed);
        EXPECT_EQ(p.send_codec, -1);
        EXPECT_EQ(p.rx_ext_seq, 32768u);
        EXPECT_EQ(p.conv_event, -1);
        // Slot numbers start at 0, so "no other leg" has to be -1; a zeroed field would point at
        // the first leg of the table.
        EXPECT_EQ(p.other_side, -1);
        EXPECT_EQ(p.request_delay, -1);
        EXPECT_EQ(p.media_slots[0].source, -1);
        EXPECT_EQ(p.media_slots[1].kind, -1);
        // The local description: placeholders and one audio line on the
        // leg's own RTP port.
        EXPECT_EQ(S(p.media_profile), "RTP/AVP");
        EXPECT_EQ(S(p.local_sdp.origin_address), "{x-pre-adrs}");
        EXPECT_EQ(S(p.local_sdp.connection_address), "{x-pre-adrs}");
        EXPECT_EQ(S(p.local_sdp.session_id), S(p.local_sdp.session_version));
        EXPECT_GT(p.local_sdp.session_id.length(), 0);
        ASSERT_EQ(p.local_sdp.media.size(), 1u);
        const m_line& audio = p.local_sdp.media[0];
        EXPECT_EQ(S(audio.media_type), "audio");
        EXPECT_EQ(S(audio.protocol), "RTP/AVP");
        EXPECT_EQ(S(audio.direction), "a=sendrecv");
        ASSERT_TRUE(p.rtp_socket4.is_open());
        // The port offered in the SDP must be the one actually bound, or the far end would send
        // its media to a port this leg doesn't read.
        EXPECT_EQ(audio.port.to_int(), p.rtp_socket4.get_local_port());
        // RTCP uses the port above RTP, which is why RTP ports are even: pairs can then never
        // overlap.
        EXPECT_EQ(p.rtcp_socket4.get_local_port(), p.rtp_socket4.get_local_port() + 1);
        EXPECT_EQ(p.rtp_socket4.get_local_port() % 2, 0);
    }
    // From the kernel's random source: no two calls share a key or an SSRC.
    EXPECT_EQ(keys.size(), 40u);
    // An SSRC has only 32 bits, so one chance repeat among the 40 is tolerated; a repeated 30-byte
    // key is not.
    EXPECT_GE(ssrcs.size(), 39u);
}

// Three ways of reading a flag are told apart by feeding all of them the same text. "TRUE" sets
// show_gain but no rtcp flag, and "1" sets neither, yet leaves jitter_advance on because it isn't
// "false".
TEST_F(LegTable, SettingsReadAtInit) {
    const struct {
        const char* value;
        uint8_t xr;          // rtcp_* flags: only exactly "true"
        uint8_t show_gain;   // case-insensitive "true"
        uint8_t jitter;      // 1 unless "false" in any case
    } cases[] = {
        {"true", 1, 1, 1}, {"TRUE", 0, 1, 1}, {"false", 0, 0, 0}, {"False", 0, 0, 0}, {"", 0, 0, 1}, {"1", 0, 0, 1},
    };
    const int xr_settings[] = {s_rtcp_loss_rle, s_rtcp_dup_rle, s_rtcp_rcpt_times,
                               s_rtcp_rcvr_rtt, s_rtcp_stat_summary, s_rtcp_voip_metrics};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        for (int s : xr_settings) set_setting_raw(s, str(c.value));
        set_setting_raw(s_show_gain, str(c.value));
        set_setting_raw(s_jitter_advance, str(c.value));
        set_setting_raw(s_symmetrical_rtp, str(c.value));
        set_setting_raw(s_inband_decoding, str(c.value));
        // The leg is made after the settings are written, since init is what reads them; changing
        // a setting later would not show in this leg.
        int a = leg("settings");
        call_port& p = call_ports[a];
        for (int i = 0; i < rtcp_xr_flag_count; i++) EXPECT_EQ(p.rtcp_xr_flags[i], c.xr) << i;
        EXPECT_EQ(p.show_gain, c.show_gain);
        // These two settings are read by the same rule as show_gain, so they share its column.
        EXPECT_EQ(p.symmetric_rtp, c.show_gain);
        EXPECT_EQ(p.inband_decoding, c.show_gain);
        EXPECT_EQ(p.jitter_advance, c.jitter);
        release_call_port(a);
    }
    set_setting_raw(s_packet_size, str("30"));
    set_setting_raw(s_max_ring_duration, str("60"));
    set_setting_raw(s_tone_thres, str("77"));
    set_setting_raw(s_tone_repeat, str("3"));
    int a = leg("more");
    EXPECT_EQ(call_ports[a].packet_size, 30);
    // The INVITE timeout is longer than the ring setting: 60 gives 92, which is 32 more.
    EXPECT_EQ(call_ports[a].invite_timeout, 92u);
    EXPECT_EQ(call_ports[a].tone_detector.tone_thres, 77);
    EXPECT_EQ(call_ports[a].tone_detector.tone_repeat, 3);
}

// The media timeout has a floor of 10 seconds: "5", "0" and the unreadable "x" all give 10, while
// "120" is kept. The duration timer runs only for a positive number, so "0", "-5", an empty text
// and "abc" leave it off.
TEST_F(LegTable, MediaTimeoutFloorAndDurationTimer) {
    const struct {
        const char* connected;
        const char* duration;
        uint32_t media_seconds;
        bool duration_armed;
    } cases[] = {
        {"5", "0", 10, false},   {"0", "-5", 10, false},   {"9", "", 10, false},
        {"10", "60", 10, true},  {"120", "1", 120, true},  {"x", "abc", 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.connected) + " / " + c.duration);
        set_setting_raw(s_timeout_connected, str(c.connected));
        set_setting_raw(s_max_call_duration, str(c.duration));
        int a = leg("timers");
        call_port& p = call_ports[a];
        EXPECT_EQ(p.media_timeout, c.media_seconds);
        EXPECT_TRUE(p.media_timer.is_running());
        // One second of tolerance, because the clock may move on between init and this check.
        EXPECT_NEAR(p.media_timer.remaining_seconds(), (int)c.media_seconds, 1);
        EXPECT_EQ(p.duration_timer.is_running(), c.duration_armed);
        if (c.duration_armed) {
            EXPECT_EQ(S(p.duration_label), "Maximum call duration");
        }
        // The reference p stays valid after the release: the table entry is cleared, not
        // destroyed, so its timers can still be read.
        release_call_port(a);
        // A released leg keeps no timer.
        EXPECT_FALSE(p.media_timer.is_running());
        EXPECT_FALSE(p.duration_timer.is_running());
    }
}

// The lower bound is rounded down to even and the upper one is exclusive. 50001 to 50003 gives
// 50000 and 50002, while 40000 to 40002 gives only 40000. Reversed, equal, zero or unreadable
// bounds fall back to 49152 to 57342.
TEST_F(LegTable, PortBoundsAreReadOnceAndFallBack) {
    const struct {
        const char* begin;
        const char* end;
        int low, high;   // every port in [low, high], even
    } cases[] = {
        {"50001", "50003", 50000, 50002}, {"60000", "50000", 49152, 57342}, {"0", "0", 49152, 57342},
        {"abc", "-", 49152, 57342},       {"50000", "50000", 49152, 57342}, {"40000", "40002", 40000, 40000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.begin) + " " + c.end);
        bounds(c.begin, c.end);
        std::set<int> seen;
        for (int i = 0; i < 2000; i++) {
            int port = next_rtp_port();
            ASSERT_EQ(port % 2, 0) << port;
            ASSERT_GE(port, c.low);
            ASSERT_LE(port, c.high);
            seen.insert(port);
        }
        // Full coverage is checked only for the two-port range. The default range has 4096 even
        // ports, more than the 2000 draws could reach.
        if (c.high - c.low == 2) {
            EXPECT_EQ(seen.size(), 2u);
        }
    }
    // Once read, a bound stays for the run.
    bounds("50001", "50003");
    // This draw fixes the bounds. If the settings written next were read again, ports around 30000
    // would come out and fail the check against 50000.
    next_rtp_port();
    set_setting_raw(s_port_begin, str("30000"));
    set_setting_raw(s_port_end, str("30010"));
    for (int i = 0; i < 200; i++) EXPECT_GE(next_rtp_port(), 50000);
}

// A run of four free ports (two pairs) from this host's free ports.
int free_four_ports() {
    for (int attempt = 0; attempt < 200; attempt++) {
        // Even bases from 40000 to 47998, below the default RTP range that starts at 49152.
        int base = 40000 + (int)(random() % 4000) * 2;
        std::vector<UDP> probe(4);
        bool ok = true;
        // The four sockets are held open together, so the run is accepted only when all four ports
        // can be bound at the same time. The probes go out of scope with the attempt, before the
        // caller uses the ports.
        for (int i = 0; i < 4 && ok; i++) ok = probe[i].open(base + i, c_0_0_0_0, false);
        if (ok) return base;
    }
    return -1;
}

TEST_F(LegTable, ExhaustedPortsAreLoggedAndTheLegGoesOn) {
    // Only IPv4 ports were probed, and with one family each leg takes exactly one pair.
    system_ipv6 = false;
    int base = free_four_ports();
    ASSERT_GT(base, 0) << "no four free ports";
    // The upper bound is exclusive, so base + 4 leaves two pairs. With base 41000, RTP can use
    // 41000 and 41002, with RTCP on 41001 and 41003; the third leg finds nothing.
    std::string begin = std::to_string(base), end = std::to_string(base + 4);
    bounds(begin.c_str(), end.c_str());
    int before = open_descriptors();
    int a = leg("p1"), b = leg("p2");
    ASSERT_TRUE(call_ports[a].rtp_socket4.is_open());
    ASSERT_TRUE(call_ports[b].rtp_socket4.is_open());
    EXPECT_NE(call_ports[a].rtp_socket4.get_local_port(), call_ports[b].rtp_socket4.get_local_port());
    int c;
    {
        log_capture log;
        c = leg("p3");
        EXPECT_EQ(log.count("Could not allocate new ports!"), 1);
    }
    // Running out of ports is no allocation failure: the slot is still given out, only without
    // sockets.
    ASSERT_GE(c, 0);
    // The leg is prepared all the same.
    EXPECT_EQ(call_ports[c].local_sdp.media.size(), 1u);
    EXPECT_TRUE(call_ports[c].media_timer.is_running());
    for (int slot : {a, b, c}) release_call_port(slot);
    // No socket outlives its leg.
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LegTable, OneFamilyOpensOnePair) {
    bounds("0", "0");
    system_ipv4 = true;
    system_ipv6 = false;
    int a = leg("v4only");
    EXPECT_TRUE(call_ports[a].rtp_socket4.is_open());
    EXPECT_TRUE(call_ports[a].rtcp_socket4.is_open());
    EXPECT_FALSE(call_ports[a].rtp_socket6.is_open());
    EXPECT_FALSE(call_ports[a].rtcp_socket6.is_open());
    EXPECT_EQ(call_ports[a].local_sdp.media[0].port.to_int(), call_ports[a].rtp_socket4.get_local_port());

    UDP probe;
    // Port 0 lets the kernel choose, so a failure here points to missing IPv6 and not to a port in
    // use.
    if (!probe.open(0, c_0000000000000000, false)) {
        printf("no IPv6 on this host: the IPv6-only case is not run\n");
        return;
    }
    probe.close();
    system_ipv4 = false;
    system_ipv6 = true;
    int b = leg("v6only");
    EXPECT_FALSE(call_ports[b].rtp_socket4.is_open());
    EXPECT_TRUE(call_ports[b].rtp_socket6.is_open());
    EXPECT_TRUE(call_ports[b].rtcp_socket6.is_open());
    EXPECT_EQ(call_ports[b].rtcp_socket6.get_local_port(), call_ports[b].rtp_socket6.get_local_port() + 1);
    // Without an IPv4 socket the audio line must take its port from the IPv6 one.
    EXPECT_EQ(call_ports[b].local_sdp.media[0].port.to_int(), call_ports[b].rtp_socket6.get_local_port());
}

// Links between legs are kept on both sides, as slot numbers. A release has to remove both ends,
// or a later call given the same slot would inherit the old links.
TEST_F(LegTable, ReleaseEndsListenersAndUnlinksDestinations) {
    bounds("0", "0");
    int a = leg("watched"), l1 = leg("listener-1"), l2 = leg("listener-2"), d = leg("destination");
    call_port& p = call_ports[a];
    // l1 and l2 monitor a; a's media goes to d.
    p.listeners = {l1, l2};
    // The two listeners use different media slots, 1 and 0, so the release must look through both
    // to find the source that names the ended leg.
    call_ports[l1].media_slots[1].source = a;
    call_ports[l1].media_slots[1].kind = media_slot_listener;
    call_ports[l2].media_slots[0].source = a;
    call_ports[l2].media_slots[0].kind = media_slot_listener;
    p.rtp_destinations = {d};
    // Media flows both ways between a and d, so d holds a as a source and as a destination, and
    // both entries must go.
    call_ports[d].rtp_destinations = {a};
    call_ports[d].media_slots[0].source = a;
    call_ports[d].media_slots[0].kind = media_slot_rtp;
    // d also feeds a, which clears its own slot and d's set.
    p.media_slots[0].source = d;
    p.media_slots[0].kind = media_slot_rtp;
    // Drops whatever the preparation posted, so that the events counted below come from the
    // release alone.
    take_ctrl_queue();
    {
        log_capture log;
        release_call_port(a);
        EXPECT_EQ(log.count("Monitored call on listener-1 ended"), 1);
        EXPECT_EQ(log.count("Monitored call on listener-2 ended"), 1);
        EXPECT_TRUE(log.contains(std::to_string(l1) + ": disconnect (bye)"));
        EXPECT_TRUE(log.contains(std::to_string(l2) + ": disconnect (bye)"));
    }
    // Only the released leg posts DialogEND; the listeners stay until
    // their own dialogs end.
    std::vector<std::string> events = take_ctrl_queue();
    ASSERT_EQ(events.size(), 1u);
    // The Call-ID element of the event carries the slot number, not the SIP Call-ID "watched".
    EXPECT_NE(events[0].find("<Call-ID>" + std::to_string(a) + "</Call-ID>"), std::string::npos);
    EXPECT_FALSE(call_ports[l1].is_free());
    EXPECT_EQ(call_ports[l1].media_slots[1].source, -1);
    EXPECT_EQ(call_ports[l2].media_slots[0].source, -1);
    EXPECT_EQ(call_ports[d].media_slots[0].source, -1);
    EXPECT_TRUE(call_ports[d].rtp_destinations.empty());
    EXPECT_TRUE(p.is_free());
    EXPECT_TRUE(p.listeners.empty());
    EXPECT_TRUE(p.rtp_destinations.empty());
    EXPECT_EQ(call_port_map.count(str("watched")), 0u);
    EXPECT_EQ(dialog_cseqs.count(str("watched lt")), 0u);
    EXPECT_FALSE(p.rtp_socket4.is_open());
    EXPECT_TRUE(p.local_sdp.media.empty());
    // A second release, or a number outside the table: nothing.
    for (int slot : {a, -1, 512, 1 << 30}) release_call_port(slot);
    EXPECT_TRUE(take_ctrl_queue().empty());
    // The three left are the two listeners and the destination; the repeated and out-of-range
    // releases removed none of them.
    EXPECT_EQ(call_port_map.size(), 3u);
}

TEST_F(LegTable, UsableAddresses) {
    const str v4 = parse_ip_address(str("192.0.2.1")), v6 = parse_ip_address(str("2001:db8::1"));
    const struct {
        ip_address a;
        bool empty;
        bool usable;
    } cases[] = {
        {ip_address(), true, false},
        {ip_address(v4, 0), true, false},
        {ip_address(str(), 5004), true, false},
        {ip_address(v4, 5004), false, true},
        {ip_address(v6, 5004), false, true},
        {ip_address(c_0_0_0_0, 5004), false, false},
        // Linux delivers :: locally like 0.0.0.0.
        {ip_address(c_0000000000000000, 5004), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_host_port_empty(c.a), c.empty) << S(address_to_text(c.a));
        EXPECT_EQ(is_usable_address(c.a), c.usable) << S(address_to_text(c.a));
    }
}

TEST_F(LegTable, OpenFileLimitIsRaisedToTheHardLimit) {
    // SetUpTestSuite has already raised the limit, so this also checks that a second call leaves
    // it at the maximum.
    raise_open_file_limit();
    rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    EXPECT_EQ(rl.rlim_cur, rl.rlim_max);
}

}  // namespace
