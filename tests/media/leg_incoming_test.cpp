// The incoming side of a leg's dialog, driven as the SIP server drives it:
// requests are received through the dispatcher, the call-control half's
// answers arrive as command handlers, and every SIP message the leg, the
// digest check and the dispatcher send is captured in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../link/link_test_util.h"
#include "../sipserver/dispatch_fixture.h"
#include "codecs/codec_table.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "media/dialog_setup_commands.h"
#include "media/dialog_state_command.h"
#include "media/leg_incoming.h"
#include "security/hash_text.h"
#include "sipserver/digest_check.h"

using namespace dispatch_test;

namespace {

const std::string sdp_body =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

// The value of a header of a captured message; empty when absent.
std::string header(const sip_packet& p, const char* name) { return S(p.get_header(str(name))); }

class LegIncomingTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        register_codecs();
        load_codec_preference();
        old_leg_sender = set_leg_sender(capture_answer);
        old_digest_sender = set_digest_sender(capture_answer);
        settings.set(s_allow_empty_passwords, "false");
    }
    void TearDown() override {
        set_leg_sender(old_leg_sender);
        set_digest_sender(old_digest_sender);
        DispatchTest::TearDown();
    }

    // An INVITE from alice (port 5062) with an offer unless told otherwise.
    static message_spec invite(const std::string& call_id, unsigned cseq = 1, const std::string& extra = "",
                               bool with_sdp = true) {
        message_spec m;
        m.method = "INVITE";
        m.call_id = call_id;
        m.cseq = cseq;
        m.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-" + std::to_string(cseq) + call_id;
        m.contact = "<sip:alice@127.0.0.1:5062>";
        m.extra = extra;
        if (with_sdp) {
            m.content_type = "application/sdp";
            m.body = sdp_body;
        }
        return m;
    }
    // A request of the peer inside the leg's dialog.
    static message_spec in_dialog(const std::string& method, const std::string& call_id, unsigned cseq,
                                  int slot) {
        message_spec m;
        m.method = method;
        m.call_id = call_id;
        m.cseq = cseq;
        m.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-x" + std::to_string(cseq) + method;
        m.to = "<sip:bob@pbx.test>;tag=" + S(call_ports[slot].local_party.tag());
        return m;
    }
    static sip_packet receive_from(const message_spec& m) { return receive(m, transport_udp, loopback(5062)); }

    static void set_policy(int slot, const std::string& extra) {
        soap_set_dialog_policy(B("<CallID>" + std::to_string(slot) + "</CallID><Found>true</Found>" + extra));
    }
    static void set_state(int slot, int code, const std::string& extra = "") {
        soap_set_dialog_state(B("<CallID>" + std::to_string(slot) + "</CallID><StateCode>" + std::to_string(code) +
                                "</StateCode>" + extra));
    }
    // A leg that has asked for its dialog state with an INVITE that needed
    // no credentials; the captures are emptied.
    int waiting_leg(const std::string& call_id, const std::string& extra = "") {
        receive_from(invite(call_id, 1, extra));
        int slot = next_call_port - 1;
        set_policy(slot, "");
        answers().clear();
        take_ctrl_events();
        return slot;
    }
    std::vector<int> statuses() const {
        std::vector<int> out;
        for (const sip_packet& p : answers()) out.push_back(p.is_request ? -1 : p.status);
        return out;
    }

    leg_sender old_leg_sender = nullptr;
    digest_sender old_digest_sender = nullptr;
};

// The decoded value of an element of the first message of that name.
std::string value(const std::vector<std::string>& events, const std::string& message, const std::string& name) {
    return link_test::message_values(events, message)[name];
}

std::string digest_param(const std::string& header_value, const std::string& name) {
    size_t a = header_value.find(name + "=\"");
    if (a == std::string::npos) return std::string();
    a += name.size() + 2;
    return header_value.substr(a, header_value.find('"', a) - a);
}

std::string authorization(const std::string& realm, const std::string& nonce, const std::string& uri,
                          const std::string& user, const std::string& password) {
    std::string ha1 = S(md5_hex(B(user + ":" + realm + ":" + password)));
    std::string ha2 = S(md5_hex(B("INVITE:" + uri)));
    std::string response = S(md5_hex(B(ha1 + ":" + nonce + ":" + ha2)));
    return "Authorization: Digest username=\"" + user + "\",realm=\"" + realm + "\",nonce=\"" + nonce +
           "\",uri=\"" + uri + "\",response=\"" + response + "\",algorithm=MD5\r\n";
}

}  // namespace

TEST_F(LegIncomingTest, NewInviteAsksForThePolicyOnceAndKeepsTenRequests) {
    log_capture log;
    receive_from(invite("new-1", 1, "P-Preferred-Identity: \"Al\" <sip:200@pbx.test>\r\n"));
    int slot = next_call_port - 1;
    ASSERT_EQ(statuses(), std::vector<int>({100}));
    EXPECT_EQ(S(answers()[0].reason), "Trying");
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(count_events(events, "GetDialogPolicy"), 1);
    EXPECT_EQ(element(events, "GetDialogPolicy", "Call-ID"), std::to_string(slot));
    EXPECT_EQ(value(events, "GetDialogPolicy", "From"), "\"Al\" <sip:200@pbx.test>");
    EXPECT_EQ(value(events, "GetDialogPolicy", "To"), "<sip:bob@pbx.test>;tag=" + S(call_ports[slot].local_party.tag()));
    EXPECT_EQ(element(events, "GetDialogPolicy", "Transport"), "udp:127.0.0.1:5062");
    EXPECT_TRUE(call_ports[slot].policy_requested);

    // Ten more requests of the peer while the policy is unknown: each gets
    // its own 100 (the dispatcher clears trying_sent), no second question,
    // and the eleventh entry drops the oldest.
    answers().clear();
    for (unsigned i = 2; i <= 11; i++) receive_from(in_dialog("OPTIONS", "new-1", i, slot));
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogPolicy"), 0);
    EXPECT_EQ(answers().size(), 10u);
    EXPECT_EQ(log.count("Security has 11 pending packets"), 1);
    ASSERT_EQ(call_ports[slot].policy_queue.size(), 10u);
    EXPECT_EQ(call_ports[slot].policy_queue.front().cseq, 2u);
}

TEST_F(LegIncomingTest, ChallengeThenGoodCredentialsThenDialogState) {
    receive_from(invite("auth-1"));
    int slot = next_call_port - 1;
    // A retransmission while the policy is unknown is answered again but
    // waits only once.
    receive_from(invite("auth-1"));
    EXPECT_EQ(call_ports[slot].policy_queue.size(), 1u);
    take_ctrl_events();
    answers().clear();

    set_policy(slot, "<Realm>pbx.test</Realm><Username>alice</Username><Password>secret</Password>");
    // The replay needs no second 100; it is challenged with 401, never 407.
    ASSERT_EQ(statuses(), std::vector<int>({401}));
    EXPECT_EQ(S(answers()[0].reason), "Authentication Required");
    std::string www = header(answers()[0], "WWW-Authenticate");
    EXPECT_EQ(digest_param(www, "realm"), "pbx.test");
    EXPECT_EQ(digest_param(www, "domain"), "sip:bob@pbx.test");
    EXPECT_NE(www.find("algorithm=MD5"), std::string::npos);
    std::string nonce = digest_param(www, "nonce");
    EXPECT_FALSE(nonce.empty());
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 0);

    // The ACK of the 401 finds no open INVITE.
    message_spec ack = in_dialog("ACK", "auth-1", 1, slot);
    answers().clear();
    receive_from(ack);
    EXPECT_TRUE(answers().empty());

    receive_from(invite("auth-1", 2, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret")));
    ASSERT_EQ(statuses(), std::vector<int>({100}));
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(count_events(events, "GetDialogState"), 1);
    EXPECT_EQ(value(events, "GetDialogState", "From"), "<sip:alice@pbx.test>");
    EXPECT_EQ(value(events, "GetDialogState", "To"), "<sip:bob@pbx.test>");
    EXPECT_EQ(value(events, "GetDialogState", "SIP-ID"), "auth-1");
    EXPECT_EQ(element(events, "GetDialogState", "URI"), "sip:bob@pbx.test");
    EXPECT_EQ(element(events, "GetDialogState", "Transport"), "udp:127.0.0.1:5062");
    EXPECT_EQ(call_ports[slot].state_queue.size(), 1u);

    // A nonce is good for one request only: the same credentials again are
    // challenged.
    answers().clear();
    receive_from(invite("auth-1", 3, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret")));
    EXPECT_EQ(statuses(), std::vector<int>({401}));
}

TEST_F(LegIncomingTest, RepeatedAuthenticatedInviteIsNotChallengedAgain) {
    receive_from(invite("auth-2"));
    int slot = next_call_port - 1;
    set_policy(slot, "<Realm>pbx.test</Realm><Username>alice</Username><Password>secret</Password>");
    std::string nonce = digest_param(header(answers().back(), "WWW-Authenticate"), "nonce");
    ASSERT_FALSE(nonce.empty());
    take_ctrl_events();
    answers().clear();
    // The caller repeats its answered INVITE while the control half has
    // not yet given the dialog state (a busy exchange): each copy gets a
    // 100, none a second challenge, and the state is asked for once.
    message_spec answered =
        invite("auth-2", 2, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret"));
    for (int i = 0; i < 3; i++) receive_from(answered);
    EXPECT_EQ(statuses(), std::vector<int>({100, 100, 100}));
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 1);
    EXPECT_EQ(call_ports[slot].state_queue.size(), 1u);
    // A new request with the spent nonce is still challenged.
    answers().clear();
    receive_from(invite("auth-2", 3, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret")));
    EXPECT_EQ(statuses(), std::vector<int>({401}));
}

TEST_F(LegIncomingTest, SourceOutsideTrustedIsForbidden) {
    receive_from(invite("trust-1"));
    int slot = next_call_port - 1;
    answers().clear();
    take_ctrl_events();
    set_policy(slot, "<Trusted>10.0.0.0/8</Trusted><Realm>r</Realm><Username>a</Username><Password>p</Password>");
    ASSERT_EQ(statuses(), std::vector<int>({403}));
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 0);
}

TEST_F(LegIncomingTest, DialogStateValues) {
    struct privacy_case {
        const char* privacy;
        bool flag;
    } cases[] = {{"id", true}, {"header id", true}, {"id;header", true}, {"header;id", false}, {"none", false},
                 {"ID", false}};
    int n = 0;
    for (const privacy_case& c : cases) {
        std::string call_id = "priv-" + std::to_string(n++);
        receive_from(invite(call_id, 1, std::string("Privacy: ") + c.privacy + "\r\n", false));
        int slot = next_call_port - 1;
        take_ctrl_events();
        set_policy(slot, "");
        std::vector<std::string> events = take_ctrl_events();
        ASSERT_EQ(count_events(events, "GetDialogState"), 1) << c.privacy;
        EXPECT_EQ(element(events, "GetDialogState", "Privacy"), c.flag ? "true" : "") << c.privacy;
        EXPECT_EQ(element(events, "GetDialogState", "Codec"), "-1") << c.privacy;
        bool has_optional = false;
        for (const char* name : {"Trunk", "Replaces", "Identity", "Id"})
            if (events[0].find(std::string("<") + name + ">") != std::string::npos) has_optional = true;
        EXPECT_FALSE(has_optional) << c.privacy;
    }
    // With an offer the codec chosen from it is reported.
    int slot = waiting_leg("codec-1");
    (void)slot;
    receive_from(invite("codec-2"));
    int slot2 = next_call_port - 1;
    take_ctrl_events();
    set_policy(slot2, "");
    EXPECT_EQ(element(take_ctrl_events(), "GetDialogState", "Codec"), "-1");
}

TEST_F(LegIncomingTest, CallIdWithElementTextIsEscaped) {
    receive_from(invite("x</SIP-ID><Trunk>lo</Trunk><SIP-ID>y"));
    int slot = next_call_port - 1;
    take_ctrl_events();
    set_policy(slot, "");
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(count_events(events, "GetDialogState"), 1);
    EXPECT_EQ(events[0].find("<Trunk>"), std::string::npos);
    EXPECT_EQ(value(events, "GetDialogState", "SIP-ID"), "x</SIP-ID><Trunk>lo</Trunk><SIP-ID>y");
}

TEST_F(LegIncomingTest, StateCodes) {
    // Each row: the codes given one after the other and the responses that
    // must have gone out on the INVITE.
    struct state_case {
        const char* name;
        std::vector<int> codes;
        std::string ring180;
        std::vector<int> sent;
        int final_state;
    } cases[] = {
        {"ring180 plain", {180}, "<Ring180>true</Ring180>", {180}, 180},
        {"completed elsewhere, later 180 ignored", {1486, 180}, "", {486}, 486},
        {"two 486 send one", {486, 486}, "", {486}, 486},
        {"provisional after final ignored", {200, 180}, "", {200}, 200},
        {"200 once", {200, 200}, "", {200}, 200},
        {"after error nothing", {486, 200}, "", {486}, 486},
        {"183 then 200", {183, 200}, "", {183, 200}, 200},
        {"1180 after answer ignored", {200, 1180}, "", {200}, 200},
        {"no code changes nothing", {0}, "", {}, 0},
    };
    int n = 0;
    for (const state_case& c : cases) {
        int slot = waiting_leg("state-" + std::to_string(n++));
        for (size_t i = 0; i < c.codes.size(); i++) set_state(slot, c.codes[i], i == 0 ? c.ring180 : "");
        EXPECT_EQ(statuses(), c.sent) << c.name;
        EXPECT_EQ(call_ports[slot].state_code, c.final_state) << c.name;
        if (c.codes[0] == 1486) {
            EXPECT_TRUE(call_ports[slot].completed_elsewhere) << c.name;
        }
        for (const sip_packet& p : answers()) {
            bool with_body = !p.sdps.empty();
            EXPECT_EQ(with_body, p.status != 180 && p.status < 300) << c.name << " " << p.status;
        }
        answers().clear();
    }
}

TEST_F(LegIncomingTest, NoCommonCodecGives415) {
    receive_from(invite("codec-none"));
    int slot = next_call_port - 1;
    // Only a codec the exchange does not know (payload 98 without rtpmap).
    call_ports[slot].policy_queue.front().sdps[0].media[0].formats = {str("98")};
    take_ctrl_events();
    answers().clear();
    // Refused as soon as the offer is taken: the control half never hears
    // of the call, so nobody is rung for a call that could carry no audio.
    set_policy(slot, "");
    ASSERT_EQ(statuses(), std::vector<int>({415}));
    EXPECT_EQ(S(answers()[0].reason), "Unsupported Media Type");
    EXPECT_EQ(call_ports[slot].state_code, 415);
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 0);
    receive_from(in_dialog("ACK", "codec-none", 1, slot));
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(LegIncomingTest, OfferWithAKnownCodecAmongUnknownOnesIsRouted) {
    receive_from(invite("codec-some"));
    int slot = next_call_port - 1;
    call_ports[slot].policy_queue.front().sdps[0].media[0].formats = {str("98"), str("8")};
    take_ctrl_events();
    answers().clear();
    set_policy(slot, "");
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 1);
    EXPECT_EQ(statuses(), std::vector<int>({}));
}

TEST_F(LegIncomingTest, FinalResponseWaitsForItsAckOnly64TimesT1) {
    settings.set(s_max_ring_duration, "60");
    int slot = waiting_leg("ack-wait-1", "Supported: 100rel\r\n");
    ASSERT_EQ(call_ports[slot].invite_timeout, 92u);
    // A reliable 183 may wait through the ringing for its PRACK.
    set_state(slot, 183);
    ASSERT_EQ(statuses(), std::vector<int>({183}));
    EXPECT_EQ(answers()[0].timeout, 92);
    answers().clear();
    // The 200 waits for its ACK 32 s (0: the server's default), whatever
    // the ring time; so does a refusal.
    set_state(slot, 200);
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_EQ(answers()[0].timeout, 0);
    int refused = waiting_leg("ack-wait-2");
    set_state(refused, 486);
    ASSERT_EQ(statuses(), std::vector<int>({486}));
    EXPECT_EQ(answers()[0].timeout, 0);
}

TEST_F(LegIncomingTest, ResponseHeadersInOrderAndContactUser) {
    int slot = waiting_leg("hdr-1", "Supported: timer, 100rel\r\n");
    call_ports[slot].picture = str("http://pics/a.png");
    set_state(slot, 183);
    ASSERT_EQ(statuses(), std::vector<int>({183}));
    const sip_packet& r = answers()[0];
    std::vector<std::string> names;
    for (const sip_header& h : r.headers) names.push_back(S(h.name));
    std::vector<std::string> expected = {"Supported", "Allow-Events", "Allow", "Accept", "User-Agent",
                                         "Require",   "RSeq",         "Call-Info"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(header(r, "Supported"), "100rel, replaces, norefersub");
    EXPECT_EQ(header(r, "Require"), "100rel");
    EXPECT_EQ(header(r, "RSeq"), "1");
    EXPECT_EQ(header(r, "Call-Info"), "<http://pics/a.png>;purpose=icon");
    ASSERT_EQ(r.contact.size(), 1u);
    EXPECT_EQ(S(r.contact[0].uri().get_user()), "bob");

    // The Contact user: the To user for a credential user with a domain,
    // else the credential user.
    struct contact_case {
        const char* user;
        const char* expected;
    } cases[] = {{"", "bob"}, {"alice", "alice"}, {"alice@pbx.test", "bob"}, {"alice@", "alice@"}};
    for (const contact_case& c : cases) {
        call_ports[slot].credential_user = str(c.user);
        sip_packet response(200, str("Ok"), call_ports[slot].last_invite_received);
        call_ports[slot].set_response_contact(response);
        ASSERT_EQ(response.contact.size(), 1u);
        EXPECT_EQ(S(response.contact[0].uri().get_user()), c.expected) << c.user;
    }
}

TEST_F(LegIncomingTest, CancelBeforeTheAnswer) {
    int slot = waiting_leg("cancel-1");
    set_state(slot, 180, "<Ring180>true</Ring180>");
    answers().clear();
    message_spec cancel = in_dialog("CANCEL", "cancel-1", 1, slot);
    cancel.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1cancel-1";
    receive_from(cancel);
    ASSERT_EQ(statuses(), std::vector<int>({200, 487}));
    EXPECT_EQ(S(answers()[0].reason), "Ok");
    EXPECT_EQ(S(answers()[0].cseq_method), "CANCEL");
    EXPECT_EQ(S(answers()[1].reason), "Request Terminated");
    EXPECT_EQ(S(answers()[1].cseq_method), "INVITE");
    std::vector<std::string> events = take_ctrl_events();
    EXPECT_EQ(element(events, "DialogHangup", "Reason"), "cancel");
    EXPECT_EQ(call_ports[slot].state_code, 487);
    // The ACK of the 487 releases the leg.
    receive_from(in_dialog("ACK", "cancel-1", 1, slot));
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(LegIncomingTest, CancelWhileWaitingForTheStateIsReplayed) {
    int slot = waiting_leg("cancel-2");
    receive_from(in_dialog("CANCEL", "cancel-2", 1, slot));
    ASSERT_EQ(statuses(), std::vector<int>({100}));
    answers().clear();
    set_state(slot, 180);
    // The replayed CANCEL ends the call; no 180 after the 487.
    EXPECT_EQ(statuses(), std::vector<int>({200, 487}));
}

TEST_F(LegIncomingTest, CancelAfterChallengeGets481AndEndsTheLeg) {
    receive_from(invite("cancel-3"));
    int slot = next_call_port - 1;
    set_policy(slot, "<Realm>r</Realm><Username>a</Username><Password>p</Password>");
    take_ctrl_events();
    answers().clear();
    receive_from(in_dialog("CANCEL", "cancel-3", 1, slot));
    ASSERT_EQ(statuses(), std::vector<int>({481}));
    EXPECT_EQ(S(answers()[0].reason), "Call/Transaction Does Not Exist");
    std::vector<std::string> events = take_ctrl_events();
    EXPECT_EQ(count_events(events, "GetDialogState"), 0);
    EXPECT_EQ(count_events(events, "DialogEND"), 1);
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(LegIncomingTest, ByeEndsTheCall) {
    int slot = waiting_leg("bye-1");
    set_state(slot, 200);
    receive_from(in_dialog("ACK", "bye-1", 1, slot));
    answers().clear();
    take_ctrl_events();
    receive_from(in_dialog("BYE", "bye-1", 2, slot));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_EQ(S(answers()[0].reason), "Ok");
    EXPECT_FALSE(header(answers()[0], "User-Agent").empty());
    std::vector<std::string> events = take_ctrl_events();
    std::vector<std::string> names;
    for (const std::string& e : events)
        for (const std::string& m : link_test::message_names(e)) names.push_back(m);
    EXPECT_EQ(names, std::vector<std::string>({"DialogHangup", "DialogHangup", "DialogEND"}));
    EXPECT_EQ(element(events, "DialogHangup", "Reason"), "bye");
    EXPECT_NE(events[1].find("<Reason>reject</Reason>"), std::string::npos);
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(LegIncomingTest, ByeMediaCheck) {
    for (int ms : {5300, 4900}) {
        int a = waiting_leg("media-a" + std::to_string(ms));
        int b = waiting_leg("media-b" + std::to_string(ms));
        call_ports[a].media_started = true;
        call_ports[a].rtp_destinations.insert(b);
        rtimestamp now = rtimestamp::now();
        call_ports[b].last_media_time = now - rtimestamp::from_ms(ms);
        call_ports[b].peer_user_agent = str("PhoneB");
        take_ctrl_events();
        call_ports[a].check_media_before_bye(now);
        std::vector<std::string> events = take_ctrl_events();
        if (ms == 4900) {
            EXPECT_EQ(count_events(events, "AdminEmail"), 0);
            continue;
        }
        ASSERT_EQ(count_events(events, "AdminEmail"), 1);
        EXPECT_EQ(element(events, "AdminEmail", "Type"), "email_bye_no_media");
        EXPECT_EQ(element(events, "AdminEmail", "Subject"), "User disconnects call ");
        std::string body = value(events, "AdminEmail", "Body");
        EXPECT_NE(body.find("did not receive media for 5.3 s"), std::string::npos) << body;
        EXPECT_NE(body.find("(User-Agent=PhoneB)"), std::string::npos) << body;
        EXPECT_NE(body.find("The address of the other side was 127.0.0.1 "), std::string::npos) << body;
    }
}

TEST_F(LegIncomingTest, LoopRetransmissionStrayAckAndUnknownMethod) {
    int slot = waiting_leg("misc-1");
    set_state(slot, 200);
    answers().clear();

    // A request the leg sent itself comes back.
    call_port& leg = call_ports[slot];
    sip_packet sent(m_info, leg.local_party, leg.remote_party, leg.call_id, m_info);
    sent.cseq = 7;
    leg.last_request_sent = sent;
    message_spec looped = in_dialog("INFO", "misc-1", 7, slot);
    looped.from = "<sip:bob@pbx.test>;tag=" + S(leg.local_party.tag());
    sip_packet p(B(message_text(looped)));
    p.peer = loopback(5062);
    leg.receive_request(p);
    ASSERT_EQ(statuses(), std::vector<int>({482}));
    EXPECT_EQ(S(answers()[0].reason), "Loop Detected");
    answers().clear();

    // A stray ACK leaves the open INVITE in place.
    receive_from(in_dialog("ACK", "misc-1", 9, slot));
    EXPECT_FALSE(is_empty_packet(leg.last_invite_received));
    EXPECT_TRUE(answers().empty());
    // The INVITE repeated with the same CSeq is dropped without an answer.
    receive_from(invite("misc-1", 1));
    EXPECT_EQ(statuses(), std::vector<int>({}));
    receive_from(in_dialog("ACK", "misc-1", 1, slot));
    EXPECT_TRUE(is_empty_packet(leg.last_invite_received));

    receive_from(in_dialog("MESSAGE", "misc-1", 3, slot));
    ASSERT_EQ(statuses(), std::vector<int>({501}));
    EXPECT_EQ(S(answers()[0].reason), "Not Implemented");
}

TEST_F(LegIncomingTest, OfferWithoutMediaGets415WhenAnswered) {
    // A description without media lines is taken (it only changes the
    // offer/answer state); the answer then has no codec to offer.
    message_spec m = invite("bad-sdp-1");
    m.body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
    receive_from(m);
    int slot = next_call_port - 1;
    take_ctrl_events();
    answers().clear();
    set_policy(slot, "");
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 1);
    EXPECT_TRUE(statuses().empty());
    set_state(slot, 200);
    ASSERT_EQ(statuses(), std::vector<int>({415}));
    // Its ACK releases the leg.
    receive_from(in_dialog("ACK", "bad-sdp-1", 1, slot));
    EXPECT_TRUE(call_ports[slot].is_free());
}

TEST_F(LegIncomingTest, RequestsBeforeTheStateWasAskedGet481) {
    receive_from(invite("early-1"));
    int slot = next_call_port - 1;
    set_policy(slot, "<Realm>r</Realm><Username>a</Username><Password>p</Password>");
    answers().clear();
    take_ctrl_events();
    // An unchallenged BYE after the 401: no call to end, no call to route.
    receive_from(in_dialog("BYE", "early-1", 2, slot));
    ASSERT_EQ(statuses(), std::vector<int>({481}));
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 0);
    // An OPTIONS is challenged like the INVITE.
    receive_from(invite("early-2"));
    slot = next_call_port - 1;
    set_policy(slot, "<Realm>r</Realm><Username>a</Username><Password>p</Password>");
    answers().clear();
    receive_from(in_dialog("OPTIONS", "early-2", 2, slot));
    EXPECT_EQ(statuses(), std::vector<int>({401}));
}

// A challenged INVITE that never passes holds its slot for a bounded time
// only: a wrong answer ends the leg with the refusal, an unanswered
// challenge ends it when its timer fires; a leg whose caller answered
// rightly is left alone by the timer.
TEST_F(LegIncomingTest, ChallengedLegEndsOnAWrongAnswerOrWhenUnanswered) {
    const std::string policy = "<Realm>pbx.test</Realm><Username>alice</Username><Password>secret</Password>";
    auto challenged_leg = [&](const std::string& call_id, std::string& nonce) {
        receive_from(invite(call_id));
        int slot = next_call_port - 1;
        answers().clear();
        set_policy(slot, policy);
        EXPECT_EQ(statuses(), std::vector<int>({401}));
        nonce = answers().empty() ? std::string() : digest_param(header(answers()[0], "WWW-Authenticate"), "nonce");
        take_ctrl_events();
        answers().clear();
        return slot;
    };

    // Wrong password: the same 401 with a Warning, and the slot is free.
    std::string nonce;
    int slot = challenged_leg("bound-1", nonce);
    EXPECT_TRUE(call_ports[slot].challenge_timer.is_running());
    EXPECT_LE(call_ports[slot].challenge_timer.remaining_seconds(rtimestamp::now()),
              call_port::challenge_answer_seconds);
    // A second challenge (an answer with a nonce the leg never issued) does
    // not push the bound further out.
    rtimestamp due = call_ports[slot].challenge_timer.due_time();
    receive_from(invite("bound-1", 2, authorization("pbx.test", "forged", "sip:bob@pbx.test", "alice", "secret")));
    EXPECT_EQ(statuses(), std::vector<int>({401}));
    EXPECT_FALSE(header(answers()[0], "WWW-Authenticate").empty());
    EXPECT_TRUE(call_ports[slot].challenge_timer.due_time() == due);
    nonce = digest_param(header(answers()[0], "WWW-Authenticate"), "nonce");
    answers().clear();
    receive_from(invite("bound-1", 3, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "wrong")));
    ASSERT_EQ(statuses(), std::vector<int>({401}));
    EXPECT_NE(header(answers()[0], "Warning").find("Password does not match"), std::string::npos);
    EXPECT_TRUE(call_ports[slot].is_free());
    EXPECT_FALSE(call_ports[slot].challenge_timer.is_running());
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 0);

    // No answer: the timer frees the slot.
    slot = challenged_leg("bound-2", nonce);
    ASSERT_FALSE(call_ports[slot].is_free());
    call_port::challenge_expired(slot);
    EXPECT_TRUE(call_ports[slot].is_free());

    // A caller that answered rightly keeps its leg when the timer fires.
    slot = challenged_leg("bound-3", nonce);
    receive_from(invite("bound-3", 2, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret")));
    ASSERT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 1);
    call_port::challenge_expired(slot);
    EXPECT_FALSE(call_ports[slot].is_free());
    EXPECT_EQ(S(call_ports[slot].call_id), "bound-3");
}

// A leg that needs no credentials never arms the bound.
TEST_F(LegIncomingTest, UnchallengedLegHasNoChallengeBound) {
    int slot = waiting_leg("bound-4");
    EXPECT_FALSE(call_ports[slot].challenge_timer.is_running());
}

// A stranger's flood of INVITEs that never answer their challenge holds at
// most a share of the legs: beyond it each new challenge frees the oldest
// waiting leg, and a registered phone still gets a leg, is challenged and
// passes, its own waiting leg never counted nor freed by the flood.
TEST_F(LegIncomingTest, StrangersWaitingForTheirChallengeHoldABoundedShareOfTheLegs) {
    log_capture log;
    const std::string policy = "<Realm>pbx.test</Realm><Username>alice</Username><Password>secret</Password>";
    reg_in& phone = reg_ins[str("reg-phone")];
    phone.accepted = true;
    ipadr2regs.insert(str("udp:127.0.0.1:5070"), str("reg-phone"), str("alice"));
    // A new INVITE from that port; its leg's challenge, or -1 when it got no leg.
    auto challenge = [&](const std::string& call_id, int port, std::string* nonce = nullptr) {
        answers().clear();
        receive(invite(call_id), transport_udp, loopback(port));
        auto it = call_port_map.find(B(call_id));
        if (it == call_port_map.end()) return -1;
        int slot = it->second;
        // A slot taken again has a new number on the link.
        set_policy(call_port_link_id(slot), policy);
        EXPECT_EQ(statuses(), std::vector<int>({100, 401})) << call_id;
        if (nonce && !answers().empty())
            *nonce = digest_param(header(answers().back(), "WWW-Authenticate"), "nonce");
        take_ctrl_events();
        return slot;
    };
    const int flood = call_port_count + 88;
    for (int i = 0; i < flood; i++)
        ASSERT_GE(challenge("stranger-" + std::to_string(i), 5062), 0) << "INVITE " << i << " found no leg";
    EXPECT_EQ(challenged_legs_waiting(), call_port::max_challenged_legs);
    EXPECT_EQ(used_legs(), call_port::max_challenged_legs);
    int freed = 0;
    for (const std::string& l : log.lines())
        freed += l.rfind("Too many challenges waiting for an answer, leg of stranger-", 0) == 0;
    EXPECT_EQ(freed, flood - call_port::max_challenged_legs);
    // The newest wait, the oldest went.
    EXPECT_EQ(call_port_map.count(str("stranger-0")), 0u);
    EXPECT_EQ(call_port_map.count(B("stranger-" + std::to_string(flood - 1))), 1u);
    EXPECT_EQ(call_port_map.count(B("stranger-" + std::to_string(flood - call_port::max_challenged_legs))), 1u);

    // The phone is challenged, the flood goes on, and its answer passes.
    std::string nonce;
    int slot = challenge("phone-call", 5070, &nonce);
    ASSERT_GE(slot, 0);
    for (int i = 0; i < 2 * call_port::max_challenged_legs; i++)
        ASSERT_GE(challenge("later-" + std::to_string(i), 5062), 0);
    EXPECT_EQ(challenged_legs_waiting(), call_port::max_challenged_legs);
    ASSERT_EQ(S(call_ports[slot].call_id), "phone-call");
    answers().clear();
    receive(invite("phone-call", 2, authorization("pbx.test", nonce, "sip:bob@pbx.test", "alice", "secret")),
            transport_udp, loopback(5070));
    EXPECT_EQ(count_events(take_ctrl_events(), "GetDialogState"), 1);
    EXPECT_FALSE(call_ports[slot].is_free());
}
