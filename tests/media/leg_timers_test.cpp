// The leg's timers: the media time-out with its supervision (no media, a
// one-way call, a hang-up tone, an unanswered leg, a leg whose BYE went
// unanswered), the maximum call duration, and timers of released legs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_incoming.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"

using namespace link_test;

namespace {

// The legs' sender is replaced by capture, so packets land here in the order they were sent. All
// tests in this file share the vector, so empty() clears it before a test and between table cases;
// a size of 1 then counts one case's packets alone.
std::vector<sip_packet> sent;
void capture(const sip_packet& p) { sent.push_back(p); }

// Runs each test on the global leg table with srv_run_mutex held. The tests mostly call the timer
// callbacks rtp_hangup and abs_hangup directly with a slot number instead of waiting for expiry.
// They then read the outcome from the leg's fields, the captured packets, the log and the control
// queue.
class LegTimers : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken first and released last in TearDown, so emptying the table and swapping the sender
        // also happen under the lock.
        srv_run_mutex.lock();
        empty();
        old_sender = set_leg_sender(capture);
    }
    void TearDown() override {
        // Legs are released while capture is still installed, so a packet sent by a release goes
        // into the vector and not to the restored sender.
        empty();
        set_leg_sender(old_sender);
        srv_run_mutex.unlock();
    }
    static void empty() {
        // The releases come first; the packet list and the queues are cleared last, which also
        // discards what the releases themselves produced.
        for (int i = 0; i < call_port_count; i++)
            if (!call_ports[i].is_free()) release_call_port(i);
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        sent.clear();
        clear_queues();
    }
    // An answered outgoing leg with its dialog.
    int answered_leg() {
        int slot = allocate_call_port(str("t-1@pbx"), str("ltag"));
        call_port& leg = call_ports[slot];
        leg.init(str("t-1@pbx"));
        leg.local_party = sip_address(str("<sip:100@pbx.test>;tag=ltag"));
        leg.remote_party = sip_address(str("<sip:200@192.0.2.9>;tag=rtag"));
        // The route set is keyed by the remote tag, so this key has to equal the tag in
        // remote_party.
        leg.route_sets[str("rtag")].routes = {sip_address(str("<sip:200@192.0.2.9:5070>"))};
        // The connect time marks the leg as answered; the unanswered case puts an empty timestamp
        // back.
        leg.connected_time = rtimestamp::now();
        // Sixteen raw address bytes. The explicit length is needed because the text contains zero
        // bytes and would otherwise end at the first one. It prints as [2001:db8::1]:5060 in the
        // one-way mail.
        leg.request_source = ip_address(str("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16), 5060);
        leg.sip_trace = str("INVITE sip:200@192.0.2.9 SIP/2.0\r\n");
        return slot;
    }
    leg_sender old_sender = nullptr;
};

}  // namespace

TEST_F(LegTimers, MediaKeepsTheCallAliveWithOneTimerPerPeriod) {
    int slot = answered_leg();
    call_port& leg = call_ports[slot];
    leg.set_rtp_timeout(120);
    EXPECT_EQ(leg.media_timeout, 120u);
    EXPECT_GT(leg.media_timer.remaining_ms(), 119000);
    // Media came 30 s ago: the timer waits for the rest of the period.
    leg.last_media_time = rtimestamp::now() - rtimestamp::from_seconds(30);
    // The callback takes a slot number, just as the timer passes it, and looks the leg up itself.
    call_port::rtp_hangup(slot);
    EXPECT_FALSE(leg.disconnecting);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(leg.media_timer.is_running());
    // 120 s less the 30 s already silent leaves 90 s. The lower bound allows a second for the test
    // to run.
    EXPECT_GT(leg.media_timer.remaining_ms(), 89000);
    EXPECT_LE(leg.media_timer.remaining_ms(), 90000);
}

TEST_F(LegTimers, SupervisionCases) {
    // The cases differ in three inputs: with packets sent the reason is nomedia, with none sent it
    // is oneway, and a detected tone gives busy although 10 packets went out. The helper leaves
    // last_media_time alone, so no recent media postpones these hang-ups.
    struct {
        const char* name;
        bool answered;
        uint32_t tx_packets;
        bool busy;
        const char* reason;
        const char* bye_reason;     // empty: no BYE
        const char* mail_type;      // empty: no mail
        const char* subject;
    } cases[] = {
        {"no media", true, 500, false, "nomedia", "Preemption;cause=3;text=\"No Media\"", "email_rtp_timeout",
         "RTP timeout"},
        {"one way", true, 0, false, "oneway", "Preemption;cause=3;text=\"Media Timeout\"", "email_call_timeout",
         "Unconnected call"},
        {"busy tone", true, 10, true, "busy", "Preemption;cause=3;text=\"Busy Tone\"", "", ""},
        {"never answered", false, 0, false, "", "", "", ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        empty();
        int slot = answered_leg();
        call_port& leg = call_ports[slot];
        if (!c.answered) leg.connected_time = rtimestamp();
        // Written straight into the field, so no timer starts; the value reappears as "120
        // seconds" in the mail body.
        leg.media_timeout = 120;
        leg.tx_packets = c.tx_packets;
        leg.rx_packets = 3;
        // Set beforehand so that the later check proves the handler switched sending off.
        leg.sending_active = 1;
        leg.tone_detector.hangup_tone = c.busy;
        log_capture log;
        call_port::rtp_hangup(slot);
        EXPECT_TRUE(leg.disconnecting);
        EXPECT_EQ(S(leg.hangup_reason), c.reason);
        EXPECT_FALSE(leg.sending_active);
        std::vector<std::string> e = take_ctrl_queue();
        auto mail = message_values(e, "AdminEmail");
        if (c.mail_type[0]) {
            EXPECT_EQ(mail["Type"], c.mail_type);
            EXPECT_EQ(mail["Subject"], c.subject);
            EXPECT_EQ(mail["Attachment"], "INVITE sip:200@192.0.2.9 SIP/2.0\r\n");
            EXPECT_EQ(log.count(c.subject), 1);
        } else {
            // Absence of this key is read as no AdminEmail message having been queued.
            EXPECT_EQ(mail.count("__present"), 0u);
        }
        if (std::string(c.name) == "no media") {
            // The counters are printed received first, then sent: rx_packets 3 and tx_packets 500
            // give 3/500.
            EXPECT_EQ(mail["Body"],
                      "The call between sip:100@pbx.test and sip:200@192.0.2.9 has been disconnected because of media "
                      "timeout (120 seconds), 3/500 packets have been received/sent\r\n");
        }
        if (std::string(c.name) == "one way") {
            EXPECT_EQ(mail["Body"],
                      "The call between sip:100@pbx.test and sip:200@192.0.2.9 has been disconnected because media "
                      "session was not established (source=[2001:db8::1]:5060).\r\n\r\n");
        }
        if (c.bye_reason[0]) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(S(sent[0].first_token), "BYE");
            EXPECT_EQ(S(sent[0].get_header(c_reason)), c.bye_reason);
        } else {
            // An unanswered outgoing leg is cancelled (nothing is open here).
            for (const sip_packet& p : sent) EXPECT_NE(S(p.first_token), "BYE");
        }
        if (c.busy) {
            EXPECT_EQ(log.count("Tone: Hangup tone detected on call from 100 to 200"), 1);
        }
    }
}

TEST_F(LegTimers, BusyToneCannotBePostponed) {
    int slot = answered_leg();
    call_port& leg = call_ports[slot];
    leg.set_rtp_timeout(120);
    leg.tone_detector.hangup_tone = 1;
    // Puts a 10 ms timer in place of the 120 s one, as a pending hang-up. With the tone flag set,
    // the next set_rtp_timeout must change neither the period nor this timer, which would
    // otherwise show nearly 3600 s.
    leg.media_timer.start(sip_thread_queue, rtimestamp::from_ms(10), callback(call_port::rtp_hangup, slot));
    leg.set_rtp_timeout(3600);
    EXPECT_EQ(leg.media_timeout, 120u);
    EXPECT_LE(leg.media_timer.remaining_ms(), 10);
}

TEST_F(LegTimers, UnansweredByeEndsTheLegEightSecondsLater) {
    int slot = answered_leg();
    call_port& leg = call_ports[slot];
    leg.disconnect(hangup_reason_bye);
    EXPECT_EQ(leg.media_timeout, 8u);
    // Drops what disconnect queued, so the messages counted below come from the time-out alone.
    clear_queues();
    // No media since: the time-out ends the leg with the reason it had.
    call_port::rtp_hangup(slot);
    // The reference stays usable after the release because it names a table entry, not an
    // allocated object.
    EXPECT_TRUE(leg.is_free());
    std::vector<std::string> e = take_ctrl_queue();
    EXPECT_EQ(message_values(e, "DialogHangup")["Reason"], "bye");
    EXPECT_EQ(count_messages(e, "DialogEND"), 1);
}

TEST_F(LegTimers, MaximumCallDuration) {
    int slot = answered_leg();
    call_port& leg = call_ports[slot];
    leg.set_duration_timeout(7200, str("Maximum call duration"));
    EXPECT_GT(leg.duration_timer.remaining_seconds(), 7190);
    log_capture log;
    call_port::abs_hangup(slot);
    EXPECT_EQ(log.count("Maximum call duration on t-1@pbx"), 1);
    EXPECT_EQ(S(leg.hangup_reason), "duration");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(S(sent[0].get_header(c_reason)), "Preemption;cause=3;text=\"Maximum Call Duration\"");
}

TEST_F(LegTimers, CallbacksForNumbersOutsideTheTable) {
    log_capture log;
    // Callbacks carry slot numbers, so a number past the end or below zero must be caught before
    // the table is indexed. on_timeout gets its slot as text, where "x" is not even a number.
    call_port::abs_hangup(512);
    call_port::rtp_hangup(-3);
    call_port::on_timeout(str("600"), str("a"), str("b"));
    call_port::on_timeout(str("x"), str("a"), str("b"));
    EXPECT_EQ(log.count("Maximum call duration: Call 512 not found"), 1);
    EXPECT_EQ(log.count("RTP Timeout: Call -3 not found"), 1);
    EXPECT_TRUE(take_ctrl_queue().empty());
}

TEST_F(LegTimers, ReleasedLegKeepsNoTimer) {
    int slot = answered_leg();
    call_port& leg = call_ports[slot];
    leg.set_rtp_timeout(120);
    leg.set_duration_timeout(60, str("Maximum call duration"));
    // With a delay of 0 there is nothing to wait for, so a timer surviving the release would
    // report in the loop below.
    leg.set_dialog_timeout(0, str("prompt"), str("1"));
    leg.set_dialog_timeout(5000, str("next_hunt"), str("2"));
    leg.send_invite();
    release_call_port(slot);
    EXPECT_FALSE(leg.media_timer.is_running());
    EXPECT_FALSE(leg.duration_timer.is_running());
    EXPECT_FALSE(leg.ring_timer.is_running());
    EXPECT_TRUE(leg.dialog_timers.empty());
    clear_queues();
    // Runs only what is due now and stops at the first entry that still has to wait. The limit of
    // 10 keeps an entry that re-arms itself from holding the test forever.
    for (int i = 0; i < 10; i++) {
        rtimestamp now;
        int serial = 0;
        if (sip_thread_queue.time_to_next(now, serial, false) != 0) break;
        sip_thread_queue.execute_first();
    }
    // The name must match the message letter for letter, since a differently spelled one would
    // also count 0 and prove nothing.
    EXPECT_EQ(count_messages(take_ctrl_queue(), "DialogTimoutReport"), 0);
}
