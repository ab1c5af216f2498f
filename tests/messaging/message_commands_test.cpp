// The in-dialog message commands and SetDialogCID / SendReinvite through
// the command dispatcher: the envelopes the writers build, the requests the
// handlers send to registrations and legs, and the values from the link
// that must never bring a line end or a false header into a SIP message.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "../common/table_support.h"
#include "config/table.h"
#include "core/soap_envelope.h"
#include "link/dialog_cid_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/message_commands.h"
#include "../link/link_test_util.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_incoming.h"
#include "messaging/event_notify.h"
#include "sip/constants.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "core/server_lock.h"

using namespace link_test;

namespace {

// Drives the writers that queue link envelopes, feeds those envelopes to the dispatcher and
// inspects the SIP packets the handlers produce. Both sender hooks append to this one vector, so
// its order is the order of sending across registrations and legs alike. Nothing is sent until a
// queued envelope is dispatched, so a test has to deliver before it looks here. Some tests
// dispatch an envelope written by hand, for input a writer would not produce. The ports,
// registrations and queues are globals, so the fixture holds the run lock throughout and resets
// them around each test.
std::vector<sip_packet> sent;
void capture(const sip_packet& p) { sent.push_back(p); }

void deliver() {
    // Taking the queue also empties it: the first test dispatches one envelope, delivers again
    // later and expects no second copy of the earlier packets.
    for (const std::string& e : take_srv_queue()) dispatch_srv_soap(B(e));
}

std::string header(const sip_packet& p, const char* name) { return S(p.get_header(str(name))); }

class MessageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the first touch of the shared tables and released as the last step of
        // TearDown, so the handlers dispatched from the test body run with it held.
        srv_run_mutex.lock();
        empty();
        // Each setter returns the sender it replaces. TearDown puts both back, or code run after
        // this test would still send into the vector above.
        old_registrar = set_registrar_sender(capture);
        old_leg = set_leg_sender(capture);
    }
    void TearDown() override {
        set_registrar_sender(old_registrar);
        set_leg_sender(old_leg);
        empty();
        // Registrations are cleared separately because empty() leaves them alone; a test may
        // therefore call empty() halfway and keep its registrations.
        reg_ins.clear();
        srv_run_mutex.unlock();
    }
    // Releases just the ports in use, then resets the globals around them.
    // SetDialogCidOnlyExactlyTrue also calls it before each case, so that the same call id can be
    // allocated again without meeting the earlier leg.
    static void empty() {
        for (int i = 0; i < call_port_count; i++)
            if (!call_ports[i].is_free()) release_call_port(i);
        call_port_map.clear();
        next_call_port = 0;
        dialog_cseqs.clear();
        clear_queues();
        sent.clear();
    }
    // Creates the entry or overwrites the one with the same id. Both addresses carry tags, which
    // lets a test tell whether a request took them over.
    static reg_in& registration(const char* call_id) {
        reg_in& r = reg_ins[str(call_id)];
        r.call_id = str(call_id);
        r.route_set = {kept_address(sip_address(str("<sip:42@192.0.2.20:5062>")))};
        r.from = sip_address(str("<sip:42@pbx.test>;tag=dev"));
        r.to = sip_address(str("<sip:42@pbx.test>;tag=pbx"));
        r.socket_name = str("udp:1");
        return r;
    }
    // A leg with a dialog: parties with tags and a route set.
    static int leg(const char* call_id) {
        int slot = allocate_call_port(str(call_id), str("ltag"));
        call_port& l = call_ports[slot];
        // The parties and routes are filled in after init, so they hold whatever init resets.
        l.init(str(call_id));
        l.local_party = sip_address(str("<sip:100@pbx.test>;tag=ltag"));
        l.remote_party = sip_address(str("<sip:200@pbx.test>;tag=rtag"));
        // The route set is filed under the remote tag, the same rtag that remote_party carries.
        l.route_sets[str("rtag")].routes = {sip_address(str("<sip:200@192.0.2.30:5060>"))};
        return slot;
    }

    registrar_sender old_registrar = nullptr;
    leg_sender old_leg = nullptr;
};

}  // namespace

// Three ids are listed and two are registered. The writer queues one envelope for the whole list
// and the handler fans it out, so r2 costs a log line while r1 and r3 still get their packets.
TEST_F(MessageCommands, SendMessageToEachListedRegistration) {
    registration("r1");
    registration("r3");
    std::map<str, str> headers = {{str("Subject"), str("Hi")}, {str("Priority"), str("urgent")}};
    log_capture log;
    srv_send_message({str("r1"), str("r2"), str("r3")}, str("MESSAGE"), str("<sip:40@pbx.test>"),
                     str("<sip:42@pbx.test>"), str("abcdefgh@pbx"), str("text/plain"), str("hello"), headers);
    // Taken by hand instead of through deliver(), so the envelope text can be checked before it is
    // dispatched.
    std::vector<std::string> queued = take_srv_queue();
    ASSERT_EQ(queued.size(), 1u);
    // Extra headers in bytewise order of their names.
    EXPECT_LT(queued[0].find("<OtherHeader name=\"Priority\">"), queued[0].find("<OtherHeader name=\"Subject\">"));
    dispatch_srv_soap(B(queued[0]));
    ASSERT_EQ(sent.size(), 2u);
    for (const sip_packet& p : sent) {
        EXPECT_EQ(S(p.first_token), "MESSAGE");
        EXPECT_EQ(S(p.call_id), "abcdefgh@pbx");
        // The From address was passed in without a tag, so the one found here was added on the way
        // to the packet.
        EXPECT_FALSE(p.from.tag().empty());
        EXPECT_EQ(header(p, "Subject"), "Hi");
        EXPECT_EQ(header(p, "Priority"), "urgent");
        EXPECT_EQ(S(p.content_type), "text/plain");
    }
    EXPECT_EQ(log.count("Send Message: Did not find call-id r2"), 1);
    EXPECT_EQ(log.count("Send Message: Did not find call-id r1"), 0);

    // No registration listed: nothing sent, nothing logged.
    sent.clear();
    // A fresh capture, because the first one already holds the line about r2, which would match
    // the text counted below.
    log_capture quiet;
    srv_send_message({}, str("MESSAGE"), str("<sip:40@pbx.test>"), str("<sip:42@pbx.test>"), str("x@pbx"),
                     str("text/plain"), str("hello"), {});
    deliver();
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(quiet.count("Did not find"), 0);
}

TEST_F(MessageCommands, OtherHeaderNamesAndValuesFromTheLink) {
    registration("r1");
    // Written with a double quote in the name: the name is escaped.
    srv_send_message({str("r1")}, str("MESSAGE"), str("<sip:40@pbx.test>"), str("<sip:42@pbx.test>"), str("c@pbx"),
                     str("text/plain"), str("x"), {{str("A\"B"), str("1")}});
    std::vector<std::string> queued = take_srv_queue();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_NE(queued[0].find("<OtherHeader name=\"A&quot;B\">"), std::string::npos) << queued[0];

    // Read: the last value of a repeated name; a name that is no header
    // token, or names a header the request builds, is dropped with a log
    // line; line ends in values never make a header line.
    log_capture log;
    // Written by hand because the writer takes a map, whose unique keys cannot repeat X-A. The
    // references &#13;&#10; survive as XML text and decode to a real CR LF, so the handler sees an
    // actual line end in the value of X-B.
    dispatch_srv_soap(soap_envelope(str(
        "<sns:SendMessage><ID>r1</ID><CallID>m@pbx</CallID><From>&lt;sip:40@pbx.test&gt;</From>"
        "<To>&lt;sip:42@pbx.test&gt;</To><Method>MESSAGE</Method><Type>text/plain</Type><Body>x</Body>"
        "<OtherHeader name=\"X-A\">first</OtherHeader><OtherHeader name=\"X-A\">second</OtherHeader>"
        "<OtherHeader name=\"Via: SIP/2.0/UDP evil\">v</OtherHeader>"
        "<OtherHeader name=\"Content-Length\">0</OtherHeader>"
        "<OtherHeader name=\"X-B\">a&#13;&#10;X-Injected: 1</OtherHeader>"
        "</sns:SendMessage>")));
    ASSERT_EQ(sent.size(), 1u);
    const sip_packet& p = sent[0];
    // The full list is compared, so a packet carrying both values would fail even if the second
    // came last.
    EXPECT_EQ(p.get_headers(str("X-A")), std::vector<str>({str("second")}));
    EXPECT_EQ(log.count("Send Message: header name Via: SIP/2.0/UDP evil dropped"), 1);
    EXPECT_EQ(log.count("Send Message: header name Content-Length dropped"), 1);
    // The length is given because the second byte is zero and would otherwise end the string. The
    // checks below search the printed packet, since a line end hidden in a value shows its effect
    // there.
    str text = p.print(str("\xc0\x00\x02\x14", 4), 1);
    std::string t = S(text);
    EXPECT_EQ(t.find("\r\nX-Injected"), std::string::npos) << t;
    EXPECT_EQ(t.find("evil"), std::string::npos) << t;
    size_t first = t.find("Content-Length");
    EXPECT_EQ(t.find("Content-Length", first + 1), std::string::npos) << t;

    // A method that is no token sends nothing.
    sent.clear();
    // The spaces would turn the method into a complete request line. Registration r1 exists, so
    // the empty result is due to the method and not to an unknown id.
    dispatch_srv_soap(soap_envelope(str("<sns:SendMessage><ID>r1</ID><CallID>m@pbx</CallID>"
                                        "<Method>MESSAGE sip:x SIP/2.0</Method></sns:SendMessage>")));
    EXPECT_TRUE(sent.empty());
}

TEST_F(MessageCommands, SendNotifyToARegistration) {
    registration("r1");
    log_capture log;
    srv_send_notify(str("r1"), str("message-summary"), str("application/simple-message-summary"),
                    str("Messages-Waiting: yes"));
    srv_send_notify(str("r1"), str("message-summary"), str("application/simple-message-summary"),
                    str("Messages-Waiting: no"));
    srv_send_notify(str("gone"), str("message-summary"), str("text/plain"), str("x"));
    deliver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(S(sent[0].first_token), "NOTIFY");
    EXPECT_EQ(header(sent[0], "Subscription-State"), "terminated;reason=noresource");
    // An empty To tag means the NOTIFY is sent outside a dialog, although both stored addresses of
    // the registration have tags.
    EXPECT_TRUE(sent[0].to.tag().empty());
    // Repeated notifications to one registration share a call id.
    EXPECT_EQ(sent[0].call_id, sent[1].call_id);
    EXPECT_EQ(log.count("Did not find call-id gone"), 1);
}

TEST_F(MessageCommands, NotifyTalkAndAocInsideTheLegsDialog) {
    int slot = leg("leg-1@pbx");
    srv_send_notify_talk(str("leg-1@pbx"), str("talk"));
    // The charge message names its leg by slot number in decimal text, while the talk event names
    // it by call id. The two later calls match no leg and add no packet.
    srv_send_aoc(str(std::to_string(slot).c_str()), str("<aoc>&</aoc>"));
    srv_send_notify_talk(str("nobody@pbx"), str("talk"));
    srv_send_aoc(str("600"), str("<aoc/>"));
    deliver();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(S(sent[0].first_token), "NOTIFY");
    EXPECT_EQ(header(sent[0], "Event"), "talk");
    EXPECT_TRUE(sent[0].bodies.empty());
    EXPECT_EQ(S(sent[0].call_id), "leg-1@pbx");
    EXPECT_EQ(S(sent[0].to.tag()), "rtag");
    EXPECT_EQ(S(sent[1].first_token), "INFO");
    EXPECT_EQ(S(sent[1].content_type), "application/vnd.etsi.aoc+xml");
    ASSERT_EQ(sent[1].bodies.size(), 1u);
    // The markup characters come back unchanged, so the body is escaped in the envelope and
    // unescaped exactly once.
    EXPECT_EQ(S(sent[1].bodies[0]), "<aoc>&</aoc>");
}

TEST_F(MessageCommands, SetDialogCidOnlyExactlyTrue) {
    struct only_case {
        const char* only;
        bool sends;
    } cases[] = {{"true", false}, {"TRUE", true}, {"false", true}, {"", true}};
    for (const only_case& c : cases) {
        empty();
        int slot = leg("cid@pbx");
        // Set alike in all four cases, so the difference in what is sent comes from Only.
        call_ports[slot].peer_from_change = 1;
        dispatch_srv_soap(soap_envelope(str::format(
            "<sns:SetDialogCID><CallID>cid@pbx</CallID><From>&lt;sip:7@pbx.test&gt;</From>"
            "<To>&lt;sip:8@pbx.test&gt;</To><Only>%s</Only></sns:SetDialogCID>",
            c.only)));
        EXPECT_EQ(sent.size(), c.sends ? 1u : 0u) << c.only;
        // The local party takes its user from the From element even when nothing is sent. It keeps
        // ltag, because the tag identifies the dialog and the new address brings none.
        EXPECT_EQ(S(call_ports[slot].local_party.uri().get_user()), "7");
        EXPECT_EQ(S(call_ports[slot].local_party.tag()), "ltag");
    }
    // The writer: all four elements.
    srv_set_dialog_cid(str("x"), str("<sip:1@a>"), str("<sip:2@a>"), true);
    std::vector<std::string> queued = take_srv_queue();
    ASSERT_EQ(queued.size(), 1u);
    auto v = message_values(queued, "SetDialogCID");
    EXPECT_EQ(v["From"], "<sip:1@a>");
    EXPECT_EQ(v["Only"], "true");
}

TEST_F(MessageCommands, SendReinviteFindsTheOtherSide) {
    int a = leg("ra@pbx");
    int b = leg("rb@pbx");
    // The link is recorded on one side; other_side is not set by the test and must be found by the
    // handler.
    call_ports[a].rtp_destinations.insert(b);
    call_ports[a].sdp_state = 5;   // a has answered: b offers
    call_ports[b].state_code = 200;
    call_ports[a].state_code = 200;
    log_capture log;
    srv_send_reinvite(str("ra@pbx"));
    srv_send_reinvite(str("nobody"));
    deliver();
    EXPECT_EQ(call_ports[a].other_side, b);
    // Two commands were delivered but one line is expected: the unknown call id never gets as far
    // as the re-INVITE.
    EXPECT_EQ(log.count("Performing Re-INVITE"), 1);
}

TEST_F(MessageCommands, CallersOfTheCommands) {
    test_support::reset_tables();
    registration("r1");
    struct contact_case {
        const char* contact;
        bool sends;
    } cases[] = {{"<sip:42@192.0.2.20:5062>", true}, {"sips:42@192.0.2.20", true},
                 {"http://127.0.0.1:9/notify", false}, {"soap://127.0.0.1:9", false}};
    for (const contact_case& c : cases) {
        sent.clear();
        int row = registrations.create_row(false);
        registrations.set(row, str("contact"), str(c.contact), false, false);
        // The callid column ties this table row to the registration entry r1. The contact alone
        // then decides: the sip and sips forms send a NOTIFY, the http and soap forms do not.
        registrations.set(row, str("callid"), str("r1"), false, false);
        send_event_notify(row, str("application/simple-message-summary"), str("Messages-Waiting: yes"),
                          str("message-summary"));
        deliver();
        ASSERT_EQ(sent.size(), c.sends ? 1u : 0u) << c.contact;
        if (c.sends) {
            EXPECT_EQ(header(sent[0], "Event"), "message-summary");
        }
        registrations.delete_row(row);
    }
    int slot = leg("talk@pbx");
    sent.clear();
    srv_send_notify_talk(str("talk@pbx"), str("talk"));
    deliver();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(header(sent[0], "Event"), "talk");
    EXPECT_EQ(S(sent[0].call_id), S(call_ports[slot].call_id));
}

TEST_F(MessageCommands, EventAndTypeFromTheLinkMakeNoHeaderLine) {
    registration("r1");
    int slot = leg("ev@pbx");
    srv_send_notify_talk(str("ev@pbx"), str("talk\r\nX-Evil: 1"));
    srv_send_notify(str("r1"), str("dialog\r\nX-Evil: 2"), str("text/plain\r\nX-Evil: 3"), str("b"));
    deliver();
    // Both requests still go out, so the line ends are neutralised and the request is not dropped.
    ASSERT_EQ(sent.size(), 2u);
    for (const sip_packet& p : sent) {
        std::string t = S(p.print(str("\xc0\x00\x02\x14", 4), 1));
        // Searching for the line feed alone catches a bare LF as well as CR LF.
        EXPECT_EQ(t.find("\nX-Evil"), std::string::npos) << t;
        EXPECT_EQ(t.find('\0'), std::string::npos);
    }
    EXPECT_EQ(S(sent[0].call_id), S(call_ports[slot].call_id));
}
