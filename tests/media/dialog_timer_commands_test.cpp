// SetDialogTimeout, ClearDialogTimeout and SendRefer through the command
// dispatcher: one timer per name, cancelling, clearing without reports,
// and the REFER to a registered device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/mutex.h"
#include "core/timer.h"
#include "link/dialog_timer_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/constants.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "core/server_lock.h"

using namespace link_test;

namespace {

// Timer and REFER commands are queued with the srv_ helpers and checked against one allocated leg.
// A command takes effect only in deliver() and an armed timer fires only in run_due(), so the
// timer tests call them in that order and then read the outcome with reports(), which empties the
// control queue. REFER packets land in refers once capture() is installed as the registrar's
// sender. Legs, registrations and queues are process-wide, so the fixture clears them between
// tests.
std::vector<sip_packet> refers;
void capture(const sip_packet& p) { refers.push_back(p); }

// Everything queued for the server goes through the command dispatcher.
void deliver() {
    for (const std::string& e : take_srv_queue()) dispatch_srv_soap(B(e));
}

// Runs the sip_thread_queue entries that are due now.
void run_due() {
    // A nonzero result means nothing is due, so a 60000 ms timer stays armed. The limit of 100
    // ends the loop even if entries keep queueing new ones that are due at once.
    for (int i = 0; i < 100; i++) {
        rtimestamp now;
        int serial = 0;
        if (sip_thread_queue.time_to_next(now, serial, false) != 0) return;
        sip_thread_queue.execute_first();
    }
}

// The DialogTimoutReport events queued, as "leg arg1 arg2".
std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const std::string& e : take_ctrl_queue()) {
        // Events are parsed one at a time, so two reports give two entries. Other events are taken
        // off the queue and dropped.
        auto v = message_values({e}, "DialogTimoutReport");
        if (v.count("__present")) out.push_back(v["Call-ID"] + " " + v["Arg1"] + " " + v["Arg2"]);
    }
    return out;
}

class DialogTimerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock();
        empty();
        slot = allocate_call_port(str("c-1@pbx"), str("ltag"));
        call_ports[slot].init(str("c-1@pbx"));
        clear_queues();
    }
    void TearDown() override {
        empty();
        reg_ins.clear();
        srv_run_mutex.unlock();
    }
    // Legs are released before the map is cleared, and the queues come after both so that anything
    // queued by a release goes too.
    static void empty() {
        for (int i = 0; i < call_port_count; i++)
            if (!call_ports[i].is_free()) release_call_port(i);
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        clear_queues();
        refers.clear();
    }
    int slot = -1;
};

}  // namespace

// The leg is named once by Call-ID and once by slot number, and both must reach the same timer.
// The markup characters in the second value must survive command and report.
TEST_F(DialogTimerCommands, SameNameTwiceGivesOneReportWithTheSecondValue) {
    srv_set_dialog_timeout(str("c-1@pbx"), str("0"), str("prompt"), str("first"));
    srv_set_dialog_timeout(str::format("%d", slot), str("0"), str("prompt"), str("<second&>"));
    deliver();
    EXPECT_EQ(call_ports[slot].dialog_timers.size(), 1u);
    run_due();
    EXPECT_EQ(reports(), std::vector<std::string>{std::to_string(slot) + " prompt <second&>"});
    EXPECT_TRUE(call_ports[slot].dialog_timers.empty());
    run_due();
    EXPECT_TRUE(reports().empty());
}

TEST_F(DialogTimerCommands, ExpiresDecidesWhatHappens) {
    // A later timer re-armed with a shorter delay; a non-numeric one fires
    // at once; an empty Expires cancels without a report.
    srv_set_dialog_timeout(str("c-1@pbx"), str("60000"), str("a"), str("1"));
    srv_set_dialog_timeout(str("c-1@pbx"), str("60000"), str("b"), str("2"));
    srv_set_dialog_timeout(str("c-1@pbx"), str("soon"), str("c"), str("3"));
    srv_set_dialog_timeout(str("c-1@pbx"), str(), str("b"), str());
    srv_set_dialog_timeout(str("c-1@pbx"), str(), str("nosuch"), str());
    deliver();
    call_port& leg = call_ports[slot];
    EXPECT_EQ(leg.dialog_timers.count(str("a")), 1u);
    EXPECT_EQ(leg.dialog_timers.count(str("b")), 0u);
    // The count is checked first because operator[] would add a missing entry. One second of the
    // 60000 ms is left for a slow run.
    EXPECT_GT(leg.dialog_timers[str("a")].remaining_ms(), 59000);
    run_due();
    EXPECT_EQ(reports(), std::vector<std::string>{std::to_string(slot) + " c 3"});
    // Timer a still has most of its minute left; a negative delay replaces that and fires at once.
    srv_set_dialog_timeout(str("c-1@pbx"), str("-5"), str("a"), str("4"));
    deliver();
    run_due();
    EXPECT_EQ(reports(), std::vector<std::string>{std::to_string(slot) + " a 4"});
}

TEST_F(DialogTimerCommands, ClearDropsAllWithoutReports) {
    srv_set_dialog_timeout(str("c-1@pbx"), str("0"), str("a"), str("1"));
    srv_set_dialog_timeout(str("c-1@pbx"), str("10"), str("b"), str("2"));
    srv_clear_dialog_timeout(str("c-1@pbx"));
    deliver();
    EXPECT_TRUE(call_ports[slot].dialog_timers.empty());
    run_due();
    EXPECT_TRUE(reports().empty());
}

TEST_F(DialogTimerCommands, CommandsNamingNoLegAreIgnored) {
    log_capture log;
    srv_set_dialog_timeout(str("nobody@pbx"), str("0"), str("a"), str("1"));
    srv_set_dialog_timeout(str("600"), str("0"), str("a"), str("1"));
    srv_set_dialog_timeout(str("-1"), str("0"), str("a"), str("1"));
    srv_clear_dialog_timeout(str("nobody@pbx"));
    // This number does not fit a 32-bit int and must name no leg either.
    srv_clear_dialog_timeout(str("99999999999"));
    deliver();
    run_due();
    EXPECT_TRUE(reports().empty());
    EXPECT_TRUE(call_ports[slot].dialog_timers.empty());
}

// Of four commands two are sent. An unknown leg does not stop the REFER, it only puts -1 in place
// of the slot number; an unknown or empty registration does stop it.
TEST_F(DialogTimerCommands, SendReferGoesAlongTheRegistration) {
    registrar_sender old = set_registrar_sender(capture);
    reg_in& r = reg_ins[str("reg-1@phone")];
    r.call_id = str("reg-1@phone");
    r.route_set = {kept_address(sip_address(str("<sip:42@192.0.2.20:5062>")))};
    r.socket_name = str("udp:1");
    srv_send_refer(str("nobody@pbx"), str("sip:x"), str("<sip:42@pbx.test>"), str("<sip:*97@pbx.test>"),
                   str("sip:ob"), str("reg-1@phone"));
    srv_send_refer(str("c-1@pbx"), str(), str("<sip:42@pbx.test>"), str("<sip:*98@pbx.test>"), str(),
                   str("reg-1@phone"));
    srv_send_refer(str("c-1@pbx"), str(), str("<sip:42@pbx.test>"), str("<sip:*99@pbx.test>"), str(),
                   str("gone@phone"));
    srv_send_refer(str("c-1@pbx"), str(), str("<sip:42@pbx.test>"), str("<sip:*99@pbx.test>"), str(), str());
    deliver();
    // Restored before the ASSERT, which leaves the test on failure and would otherwise keep
    // capture() installed for later tests.
    set_registrar_sender(old);
    ASSERT_EQ(refers.size(), 2u);
    EXPECT_EQ(S(refers[0].first_token), "REFER");
    EXPECT_EQ(S(refers[0].call_id), "-1");
    EXPECT_EQ(S(refers[1].call_id), std::to_string(slot));
    EXPECT_EQ(S(refers[0].from.print()), "<sip:42@pbx.test>");
    EXPECT_EQ(S(refers[0].to.print()), "<sip:42@pbx.test>");
    EXPECT_EQ(S(refers[0].get_header(c_refer_to)), "<sip:*97@pbx.test>");
    EXPECT_EQ(S(refers[0].request_uri.print()), "sip:42@192.0.2.20:5062");
    ASSERT_EQ(refers[0].contact.size(), 1u);
    EXPECT_EQ(S(refers[0].contact[0].print()), "<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");
}
