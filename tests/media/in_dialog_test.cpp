// Requests inside an answered dialog, driven as the SIP server drives them:
// re-INVITE with hold and resume, UPDATE, PRACK, INFO, REFER, and what the
// leg sends on command (INFO digits and texts, NOTIFY, new parties, the
// re-INVITE of SendReinvite). Every SIP message a leg sends is captured.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"
#include "../link/link_test_util.h"
#include "../sipserver/dispatch_fixture.h"
#include "codecs/codec_table.h"
#include "link/dialog_setup_commands.h"
#include "link/dialog_state_command.h"
#include "media/dialog_setup_commands.h"
#include "media/dialog_state_command.h"
#include "media/in_dialog.h"
#include "media/leg_incoming.h"
#include "media/sdp_negotiation.h"
#include "sipserver/digest_check.h"

using namespace dispatch_test;

namespace {

// The direction follows the audio line, so it is an attribute of that line, and the extra media
// text comes last. An empty direction leaves the attribute out, which SDP reads as sendrecv. The
// o= line is the same in each offer, so a change is told from the offer's content, not from its
// version.
std::string sdp_with(const std::string& direction, const std::string& media = "") {
    std::string body =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=audio 4000 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n";
    if (!direction.empty()) body += "a=" + direction + "\r\n";
    return body + media;
}

std::string header(const sip_packet& p, const char* name) { return S(p.get_header(str(name))); }

// The bodies are joined without a separator, so an empty result stands for no body as well as for
// an empty one.
std::string body_of(const sip_packet& p) {
    std::string out;
    for (const str& b : p.bodies) out += S(b);
    return out;
}

// Fixture whose leg and digest senders both deliver into answers(), in the order of sending. What
// goes to call control is read apart from that with take_ctrl_events(). Both stores fill up until
// they are emptied, so a test clears them between steps to see one step's output alone.
class InDialogTest : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        register_codecs();
        load_codec_preference();
        // The setters hand back the sender they replace, and both are kept for TearDown.
        old_leg_sender = set_leg_sender(capture_answer);
        old_digest_sender = set_digest_sender(capture_answer);
    }
    // The senders outlive a single test, so the old ones must go back, or later tests in the same
    // process would still send into this capture.
    void TearDown() override {
        set_leg_sender(old_leg_sender);
        set_digest_sender(old_digest_sender);
        DispatchTest::TearDown();
    }

    // A request of the peer inside the dialog of that leg.
    static message_spec request(const std::string& method, int slot, unsigned cseq, const std::string& extra = "",
                                const std::string& type = "", const std::string& body = "") {
        message_spec m;
        m.method = method;
        // The Call-ID and the To tag are read from the leg itself, because together they make the
        // request one of its dialog. The slot must therefore hold a live leg.
        m.call_id = S(call_ports[slot].call_id);
        m.cseq = cseq;
        // The branch is built from method, CSeq and Call-ID. The same three values give the same
        // branch and thus a retransmission, while a new CSeq gives a new transaction: INVITE with
        // CSeq 5 on hold-1 is z9hG4bK-INVITE5hold-1 each time.
        m.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-" + method + std::to_string(cseq) + m.call_id;
        m.contact = "<sip:alice@127.0.0.1:5062>";
        m.to = "<sip:bob@pbx.test>;tag=" + S(call_ports[slot].local_party.tag());
        m.extra = extra;
        m.content_type = type;
        m.body = body;
        return m;
    }
    // The source port equals the one in Via and Contact, so the request comes from where the peer
    // says it is.
    static void receive_from(const message_spec& m) { receive(m, transport_udp, loopback(5062)); }

    // An inbound leg answered with 200 and acknowledged; captures emptied.
    int answered_leg(const std::string& call_id, const std::string& extra = "") {
        message_spec invite;
        invite.method = "INVITE";
        invite.call_id = call_id;
        invite.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1" + call_id;
        invite.contact = "<sip:alice@127.0.0.1:5062>";
        invite.extra = extra;
        invite.content_type = "application/sdp";
        invite.body = sdp_with("");
        receive_from(invite);
        // The INVITE just received took the newest slot, so this must be read before another call
        // comes in.
        int slot = next_call_port - 1;
        // The policy names no realm or user, so the INVITE is not challenged and goes straight on
        // to the dialog state.
        soap_set_dialog_policy(B("<CallID>" + std::to_string(slot) + "</CallID><Found>true</Found>"));
        soap_set_dialog_state(B("<CallID>" + std::to_string(slot) + "</CallID><StateCode>200</StateCode>"));
        // The ACK closes the INVITE. Without it the leg would still hold an open one when the test
        // sends its first re-INVITE.
        receive_from(request("ACK", slot, 1));
        answers().clear();
        take_ctrl_events();
        return slot;
    }
    void reinvite(int slot, unsigned cseq, const std::string& body) {
        receive_from(request("INVITE", slot, cseq, "", "application/sdp", body));
    }
    // A request counts as -1, so one list shows requests and responses in their order: {-1, 100}
    // is a request followed by a 100.
    std::vector<int> statuses() const {
        std::vector<int> out;
        for (const sip_packet& p : answers()) out.push_back(p.is_request ? -1 : p.status);
        return out;
    }
    // Returns copies, so a packet taken from here stays valid after answers().clear().
    std::vector<sip_packet> requests() const {
        std::vector<sip_packet> out;
        for (const sip_packet& p : answers())
            if (p.is_request) out.push_back(p);
        return out;
    }

    leg_sender old_leg_sender = nullptr;
    digest_sender old_digest_sender = nullptr;
};

// A message or element that is absent reads as empty, which lets a table row expect "not reported"
// with an empty string.
std::string value(const std::vector<std::string>& events, const std::string& message, const std::string& name) {
    return link_test::message_values(events, message)[name];
}

}  // namespace

TEST_F(InDialogTest, HoldAndResumeByReinvite) {
    int slot = answered_leg("hold-1");
    call_port& leg = call_ports[slot];
    // Set by hand so that the check after the resume can see it being cleared.
    leg.talkspurt = 1;

    reinvite(slot, 2, sdp_with("sendonly"));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_FALSE(answers()[0].sdps.empty());
    std::vector<std::string> events = take_ctrl_events();
    // The reported state is the direction the peer offered, not the one in the leg's answer.
    EXPECT_EQ(value(events, "DialogHold", "State"), "sendonly");
    EXPECT_TRUE(leg.on_hold);
    // A held peer may send no audio for long, so the time-out grows from the 120 s of an active
    // call to an hour.
    EXPECT_EQ(leg.media_timeout, 3600u);
    // Closes the re-INVITE, so that the next one does not meet a pending INVITE.
    receive_from(request("ACK", slot, 2));
    answers().clear();

    reinvite(slot, 3, sdp_with("sendrecv"));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    events = take_ctrl_events();
    EXPECT_EQ(value(events, "DialogHold", "State"), "sendrecv");
    EXPECT_FALSE(leg.on_hold);
    EXPECT_FALSE(leg.talkspurt);   // the next audio packet carries the marker bit
    EXPECT_EQ(leg.media_timeout, 120u);
    receive_from(request("ACK", slot, 3));
    answers().clear();

    // A line without a direction is an active one; a short hold time-out
    // counts as 10 s.
    settings.set(s_timeout_hold, "5");
    // The setting changed in the middle of the call and counts from this hold on, so it is read
    // when the hold begins. It also shows that "inactive" is a hold like "sendonly".
    reinvite(slot, 4, sdp_with("inactive"));
    EXPECT_EQ(leg.media_timeout, 10u);
    receive_from(request("ACK", slot, 4));
    take_ctrl_events();
    reinvite(slot, 5, sdp_with(""));
    EXPECT_EQ(value(take_ctrl_events(), "DialogHold", "State"), "sendrecv");
    EXPECT_FALSE(leg.on_hold);

    // A retransmitted re-INVITE is not answered again.
    answers().clear();
    // Same CSeq and branch as the request before it, hence a retransmission and not a new offer.
    reinvite(slot, 5, sdp_with(""));
    EXPECT_TRUE(answers().empty());
}

TEST_F(InDialogTest, SecuredCallRenewsKeyWhileHeldAndStreamOnResume) {
    int slot = answered_leg("srtp-1");
    call_port& leg = call_ports[slot];
    // Keys as if exchanged over TLS (the test talks UDP).
    leg.remote_key = str(std::string(30, 'r').c_str());
    leg.local_key = str(std::string(30, 'k').c_str());
    // Copies of the present key and SSRC, to compare with after each re-INVITE has changed the
    // leg.
    str key = leg.local_key;
    str ssrc = leg.local_ssrc;

    // What counts is the state before the offer is applied. The leg is still active here, so the
    // key stays, although the same offer puts it on hold.
    reinvite(slot, 2, sdp_with("sendonly"));
    EXPECT_EQ(leg.local_key, key);   // put on hold with the current key
    EXPECT_TRUE(leg.on_hold);
    receive_from(request("ACK", slot, 2));
    reinvite(slot, 3, sdp_with("sendonly"));
    EXPECT_NE(leg.local_key, key);   // answered while held: new key
    EXPECT_EQ(leg.local_key.length(), 30);
    // While the call stays on hold only the key changes. The stream keeps its SSRC until the
    // resume.
    EXPECT_EQ(leg.local_ssrc, ssrc);
    receive_from(request("ACK", slot, 3));
    // The comparison value must be taken anew, since the re-INVITE before has already replaced the
    // key.
    key = leg.local_key;
    reinvite(slot, 4, sdp_with("sendrecv"));
    EXPECT_NE(leg.local_key, key);   // still held when answered
    EXPECT_NE(leg.local_ssrc, ssrc);
    EXPECT_EQ(leg.local_ssrc.length(), 4);
    // The new stream starts in the middle half of the 16-bit sequence numbers, 16384 to 65535 -
    // 16384 = 49151. The start is thus at least 16384 packets away from the wrap to 0 on either
    // side.
    EXPECT_GE(leg.tx_seq, 16384u);
    EXPECT_LE(leg.tx_seq, 49151u);
    EXPECT_FALSE(leg.on_hold);
}

TEST_F(InDialogTest, ReinviteBeforeTheAnswerAndAfterTheEnd) {
    // Ringing: no answer to the new INVITE.
    int slot = answered_leg("state-1");
    call_port& leg = call_ports[slot];
    // The state is set back by hand, so the leg acts as if the call were still ringing, with its
    // dialog already set up.
    leg.state_code = 180;
    reinvite(slot, 2, sdp_with(""));
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(leg.invite_done);
    // Refused: the final response again, once.
    leg.state_code = 486;
    leg.state_reason = str("Busy Here");
    // CSeq 2 was never answered, and yet this one gets the 486 and not a 500: the refused state of
    // the call goes before the pending INVITE. The second copy is a retransmission and adds no
    // response.
    reinvite(slot, 3, sdp_with(""));
    reinvite(slot, 3, sdp_with(""));
    ASSERT_EQ(statuses(), std::vector<int>({486}));
    EXPECT_EQ(S(answers()[0].reason), "Busy Here");
}

TEST_F(InDialogTest, SecondInviteWhileOneIsPendingGets500WithRetryAfter) {
    int slot = answered_leg("pending-1");
    call_port& leg = call_ports[slot];
    leg.state_code = 180;   // the open INVITE gets no answer yet
    reinvite(slot, 2, sdp_with(""));
    EXPECT_TRUE(answers().empty());
    // This INVITE has a higher CSeq than the open one, so it is a new request and not a
    // repetition. It must be refused without touching the first.
    reinvite(slot, 3, sdp_with("sendonly"));
    ASSERT_EQ(statuses(), std::vector<int>({500}));
    std::string retry = header(answers()[0], "Retry-After");
    ASSERT_FALSE(retry.empty());
    // SIP has the server choose the wait at random between 0 and 10 s, so only the range can be
    // checked.
    EXPECT_GE(std::stoi(retry), 0);
    EXPECT_LE(std::stoi(retry), 10);
    EXPECT_EQ(S(answers()[0].cseq_method), "INVITE");
    EXPECT_EQ(answers()[0].cseq, 3u);
    // The open INVITE is still the first one, and its answer goes to it.
    EXPECT_EQ(leg.last_invite_received.cseq, 2u);
    // The refused offer was "sendonly". It must not be applied, so no hold is reported.
    EXPECT_EQ(count_events(take_ctrl_events(), "DialogHold"), 0);
}

TEST_F(InDialogTest, InviteCrossingOurOwnReinviteGets491) {
    int slot = answered_leg("glare-1");
    call_port& leg = call_ports[slot];
    // The leg's own INVITE stays without a response for now, which makes the peer's INVITE cross
    // it.
    leg.send_description_request(m_invite, leg.local_sdp);
    ASSERT_EQ(requests().size(), 1u);
    // A copy taken before the capture is emptied. The 200 further down is built from it, so that
    // it matches the leg's own transaction.
    const sip_packet own = requests()[0];
    answers().clear();
    reinvite(slot, 2, sdp_with("sendonly"));
    ASSERT_EQ(statuses(), std::vector<int>({491}));
    EXPECT_EQ(count_events(take_ctrl_events(), "DialogHold"), 0);
    // Once our INVITE has its final response, the peer's next one is taken.
    sip_packet ok(200, str("OK"), own);
    ok.to.set_tag(str("peer"));
    leg.receive_response(ok);
    answers().clear();
    // The peer sent no ACK for the 491, and the INVITE is still accepted: a refused one does not
    // stay open. Only the last message is checked, as others may go out before the 200.
    reinvite(slot, 3, sdp_with("sendonly"));
    std::vector<int> st = statuses();
    ASSERT_FALSE(st.empty());
    EXPECT_EQ(st.back(), 200);
}

TEST_F(InDialogTest, RelayedOfferNeverAnsweredIsRefusedAndTheDialogGoesOn) {
    int a = answered_leg("unanswered-a");
    int b = answered_leg("unanswered-b");
    // The legs are joined in both directions, since the offer goes from A to B and the result
    // comes back from B to A.
    call_ports[a].add_rtp_destination(b);
    call_ports[b].add_rtp_destination(a);
    // The video line is what makes the leg relay the offer. With audio alone it answers by itself,
    // even while joined, as the last step of this test shows.
    std::string video = sdp_with("") + "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    reinvite(a, 2, video);
    ASSERT_EQ(statuses(), std::vector<int>({-1, 100}));
    // Bounded by 64 x T1.
    EXPECT_TRUE(call_ports[a].relay_timer.is_running());
    // 64 times the SIP default T1 of 0.5 s is 32 s. The lower limit leaves room for the time that
    // passes between the start of the timer and this check.
    EXPECT_GT(call_ports[a].relay_timer.remaining_seconds(), 30);
    EXPECT_LE(call_ports[a].relay_timer.remaining_seconds(), 32);
    // B's peer never answers; the bound runs out.
    answers().clear();
    // The timer's procedure is called directly, so the test does not have to wait 32 s.
    call_port::relay_timeout_proc(a);
    ASSERT_EQ(statuses(), std::vector<int>({488}));
    EXPECT_EQ(S(answers()[0].call_id), "unanswered-a");
    // Both legs must leave the relay, not just the one whose timer ran out.
    EXPECT_EQ(call_ports[a].relay_mode, 0);
    EXPECT_EQ(call_ports[b].relay_mode, 0);
    // A second run of the timer finds nothing to do.
    answers().clear();
    call_port::relay_timeout_proc(a);
    EXPECT_TRUE(answers().empty());
    // The next re-INVITE of A's peer is answered by the leg itself.
    receive_from(request("ACK", a, 2));
    // B's own INVITE still has no response at this point, and A answers all the same, because the
    // relay is over.
    reinvite(a, 3, sdp_with("sendonly"));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_EQ(S(answers()[0].call_id), "unanswered-a");
}

TEST_F(InDialogTest, T38OfferGetsTheLegsOwnOk) {
    int slot = answered_leg("t38-1");
    std::string offer =
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m=image 47010 udptl t38\r\na=T38FaxVersion:0\r\n";
    // The offer has an image line and no audio. No other leg is joined, so there is nobody to
    // relay it to.
    reinvite(slot, 2, offer);
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_EQ(S(answers()[0].reason), "OK");
    ASSERT_EQ(answers()[0].sdps.size(), 1u);
    ASSERT_EQ(answers()[0].sdps[0].media.size(), 1u);
    EXPECT_EQ(answers()[0].sdps[0].media[0].media_type, m_line::m_image);
    std::vector<std::string> events = take_ctrl_events();
    // The change to fax is no hold, even though the audio is gone. Call control hears of it as the
    // digit F instead.
    EXPECT_EQ(count_events(events, "DialogHold"), 0);
    EXPECT_EQ(value(events, "DialogDTMF", "DTMF"), "F");
    // The image line stays the leg's description.
    EXPECT_EQ(call_ports[slot].local_sdp.media[0].media_type, m_line::m_image);
}

TEST_F(InDialogTest, RelayedVideoOfferIsAnsweredByTheOtherLeg) {
    int a = answered_leg("relay-a");
    int b = answered_leg("relay-b");
    call_ports[a].add_rtp_destination(b);
    call_ports[b].add_rtp_destination(a);
    std::string video = sdp_with("") + "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    reinvite(a, 2, video);
    // B sends the relayed offer in a re-INVITE; A only answers 100.
    ASSERT_EQ(statuses(), std::vector<int>({-1, 100}));
    // A copy, because the capture is emptied before the refusal is built from this request.
    const sip_packet sent = answers()[0];
    EXPECT_EQ(S(sent.first_token), "INVITE");
    EXPECT_EQ(S(sent.call_id), "relay-b");
    // A gets the long time-out as on hold, but without a hold being reported to call control.
    EXPECT_EQ(call_ports[a].media_timeout, 3600u);
    EXPECT_EQ(count_events(take_ctrl_events(), "DialogHold"), 0);

    // B's peer refuses: A's INVITE gets the same code and reason.
    sip_packet refusal(488, str("Not Here"), sent);
    answers().clear();
    log_capture log;
    // The response is handed to B, whose INVITE it answers. B then passes code and reason on to
    // A's open INVITE.
    call_ports[b].receive_response(refusal);
    std::vector<sip_packet> to_a;
    for (const sip_packet& p : answers())
        if (!p.is_request && S(p.call_id) == "relay-a") to_a.push_back(p);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_EQ(to_a[0].status, 488);
    EXPECT_EQ(S(to_a[0].reason), "Not Here");
    EXPECT_EQ(log.count("Re-INVITE was rejected"), 1);
}

TEST_F(InDialogTest, UpdateWithAndWithoutDescription) {
    int slot = answered_leg("upd-1");
    call_port& leg = call_ports[slot];
    int state = leg.sdp_state;
    // Without a description the UPDATE is no offer: the 200 carries none either, and the
    // offer/answer state must stay as it was.
    receive_from(request("UPDATE", slot, 2));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    EXPECT_EQ(S(answers()[0].reason), "Ok");
    EXPECT_TRUE(answers()[0].sdps.empty());
    EXPECT_EQ(answers()[0].contact.size(), 1u);
    EXPECT_TRUE(answers()[0].headers.empty());
    EXPECT_EQ(leg.sdp_state, state);
    answers().clear();

    // Taken before the offer arrives, so that it is the version of the last description the peer
    // got.
    str version = leg.local_sdp.session_version;
    receive_from(request("UPDATE", slot, 3, "", "application/sdp", sdp_with("")));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    ASSERT_EQ(answers()[0].sdps.size(), 1u);
    EXPECT_EQ(S(answers()[0].sdps[0].kind), "answer");
    EXPECT_EQ(leg.sdp_state, sdp_answer_sent);
    // The answer is the description the peer has already: same version.
    EXPECT_EQ(answers()[0].sdps[0].session_version, version);
    // UPDATE is complete with its 200, there is no ACK to wait for, so no request may be left
    // open.
    EXPECT_TRUE(is_empty_packet(leg.last_request_received));
    answers().clear();
    // A changed answer (the held peer gets "recvonly") raises it by one.
    receive_from(request("UPDATE", slot, 4, "", "application/sdp", sdp_with("sendonly")));
    ASSERT_EQ(statuses(), std::vector<int>({200}));
    ASSERT_EQ(answers()[0].sdps.size(), 1u);
    // Compared with the version from before CSeq 3, which holds because that answer did not raise
    // it. The version is decimal text, hence the helper instead of a plain addition.
    EXPECT_EQ(answers()[0].sdps[0].session_version, increment_decimal(version));
}

TEST_F(InDialogTest, HoldAnswerRaisesTheVersionAndAnIdenticalAnswerKeepsIt) {
    int slot = answered_leg("version-1");
    str first = call_ports[slot].local_sdp.session_version;
    struct {
        const char* direction;
        bool changed;   // against the description sent before
    } steps[] = {{"", false}, {"sendonly", true}, {"sendonly", false}, {"sendrecv", true}, {"", false}};
    str previous = first;
    unsigned cseq = 2;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.direction) + " at " + std::to_string(cseq));
        answers().clear();
        reinvite(slot, cseq, sdp_with(step.direction));
        ASSERT_EQ(statuses(), std::vector<int>({200}));
        ASSERT_EQ(answers()[0].sdps.size(), 1u);
        str version = answers()[0].sdps[0].session_version;
        // Each answer is compared with the one just before it, so a wrong step shows at its own
        // row and does not shift the rows after it.
        EXPECT_EQ(version, step.changed ? increment_decimal(previous) : previous);
        previous = version;
        receive_from(request("ACK", slot, cseq));
        cseq++;
    }
}

TEST_F(InDialogTest, PrackIsAnsweredWithOrWithoutAKnownResponse) {
    int slot = answered_leg("prack-1");
    // The header need not fit a response the leg has sent: numbers it never used, unreadable text
    // and a missing header all get the same 200.
    for (const char* rack : {"RAck: 1 1 INVITE\r\n", "RAck: 99 7 INVITE\r\n", "RAck: junk\r\n", ""}) {
        // Static, so the number goes on rising from one turn of the loop to the next: 2, 3, 4, 5.
        // With a repeated number the request would be a retransmission and stay unanswered.
        static unsigned cseq = 2;
        receive_from(request("PRACK", slot, cseq++, rack));
        ASSERT_EQ(statuses(), std::vector<int>({200})) << rack;
        EXPECT_EQ(S(answers()[0].reason), "Ok");
        answers().clear();
    }
}

TEST_F(InDialogTest, InfoDtmfRelaySignals) {
    // Digits give their own value, * gives 10, # gives 11 and B gives 13, so the letters count on
    // from A as 12. A value that cannot be read gives 16, and a body without a Signal line gives
    // no code at all. Upper and lower case differ, in the name as well as in the letter.
    struct signal_case {
        const char* body;
        std::vector<int> codes;
    } cases[] = {
        {"Signal=5\r\nDuration=160\r\n", {5}},
        {"Signal= #\r\nDuration= 160", {11}},
        {"Signal=B\r\n", {13}},
        {"Signal=b\r\n", {16}},
        {"signal=5\r\n", {}},
        {"Signal=*\r\n", {10}},
        {"Signal=-3\r\n", {-3}},
        {"Signal=12345678901\r\n", {16}},
        {"Signal=7=8\r\n", {7}},
        {"Signal=\r\n", {16}},
        {"Duration=160", {}},
    };
    for (const signal_case& c : cases) EXPECT_EQ(dtmf_relay_signals(str(c.body)), c.codes) << c.body;

    int a = answered_leg("info-a");
    int b = answered_leg("info-b", "Allow-Events: telephone-event\r\n");
    call_ports[a].add_rtp_destination(b);
    call_ports[a].analyse_dtmf = 1;
    // Digits go on by INFO only while this leg's peer sends no telephone
    // events of its own.
    call_ports[a].rx_codecs.codec_to_payload.erase(codec_dtmf);
    log_capture log;
    // The parameter after the content type must not hinder its recognition, and it is not passed
    // on: the relayed INFO has the bare type.
    receive_from(request("INFO", a, 2, "", "application/dtmf-relay; x=1", "Signal= #\r\nDuration= 160\r\n"));
    EXPECT_EQ(log.count("Received INFO DTMF 11"), 1);
    EXPECT_EQ(value(take_ctrl_events(), "DialogDTMF", "DTMF"), "#");
    std::vector<sip_packet> sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(S(sent[0].first_token), "INFO");
    EXPECT_EQ(S(sent[0].call_id), "info-b");
    EXPECT_EQ(S(sent[0].content_type), "application/dtmf-relay");
    // The body is written anew from code 11 and not copied, which shows in the missing line end
    // after the duration.
    EXPECT_EQ(body_of(sent[0]), "Signal= #\r\nDuration= 160");
    EXPECT_EQ(statuses().front(), -1);   // relayed before the answer
    EXPECT_EQ(statuses().back(), 200);
}

TEST_F(InDialogTest, InfoAocTextRecordAndClientCode) {
    int a = answered_leg("aoc-a");
    int b = answered_leg("aoc-b");
    call_ports[a].add_rtp_destination(b);
    // Each row gives one INFO and its three possible effects: a relay to the other leg, a
    // recording state and a client code. The type is compared without regard to case or
    // parameters, so "Text/Plain;charset=utf-8" goes on as "text/plain". An empty text is not
    // relayed, and the client code is reported even with an unknown type.
    struct info_case {
        const char* type;
        const char* body;
        const char* extra;
        const char* relayed_type;   // empty: nothing relayed
        const char* record;
        const char* cmc;
    } cases[] = {
        {"application/vnd.etsi.aoc+xml", "<aoc/>", "", "application/vnd.etsi.aoc+xml", "", ""},
        {"Text/Plain;charset=utf-8", "hello", "", "text/plain", "", ""},
        {"text/plain", "", "Record: on\r\n", "", "on", ""},
        {"application/unknown", "x", "X-ClientCode: 4711\r\n", "", "", "4711"},
        {"", "", "", "", "", ""},
    };
    unsigned cseq = 2;
    for (const info_case& c : cases) {
        receive_from(request("INFO", a, cseq++, c.extra, c.type, c.body));
        std::vector<sip_packet> sent = requests();
        if (*c.relayed_type) {
            ASSERT_EQ(sent.size(), 1u) << c.type;
            EXPECT_EQ(S(sent[0].call_id), "aoc-b");
            EXPECT_EQ(S(sent[0].content_type), c.relayed_type);
            EXPECT_EQ(body_of(sent[0]), c.body);
        } else {
            EXPECT_TRUE(sent.empty()) << c.type;
        }
        // The response is the last message, after anything relayed to the other leg. An INFO that
        // has no effect still gets its 200.
        ASSERT_EQ(statuses().back(), 200) << c.type;
        // The Record header comes back in the 200 with the same value that is reported to call
        // control.
        EXPECT_EQ(header(answers().back(), "Record"), c.record);
        std::vector<std::string> events = take_ctrl_events();
        EXPECT_EQ(value(events, "DialogRec", "State"), c.record);
        EXPECT_EQ(value(events, "CMC", "Cmc"), c.cmc) << c.type;
        answers().clear();
    }
}

TEST_F(InDialogTest, ReferAcceptedThenNotifyUnlessReferSubIsFalse) {
    // The rows cover the short header name "r", a Refer-Sub value in capitals and a request
    // without Refer-To. The last is accepted too and reported with an empty target.
    struct refer_case {
        const char* extra;
        bool notify;
        const char* refer_to;
    } cases[] = {
        {"Refer-To: <sip:300@pbx.test>\r\nReferred-By: <sip:alice@pbx.test>\r\n", true, "<sip:300@pbx.test>"},
        {"r: <sip:301@pbx.test>\r\nRefer-Sub: FALSE\r\n", false, "<sip:301@pbx.test>"},
        {"Refer-Sub: true\r\n", true, ""},
    };
    int slot = answered_leg("refer-1", "User-Agent: PhoneA\r\n");
    unsigned cseq = 2;
    for (const refer_case& c : cases) {
        receive_from(request("REFER", slot, cseq++, std::string(c.extra) + "User-Agent: PhoneA\r\n"));
        ASSERT_GE(answers().size(), 1u);
        // The 202 has to come first; the NOTIFY belongs to a subscription that only exists once
        // the REFER is accepted.
        EXPECT_EQ(answers()[0].status, 202);
        EXPECT_EQ(S(answers()[0].reason), "Accepted");
        std::vector<sip_packet> sent = requests();
        if (c.notify) {
            ASSERT_EQ(sent.size(), 1u) << c.extra;
            EXPECT_EQ(S(sent[0].first_token), "NOTIFY");
            // The leg reports success at once and ends the subscription in the same NOTIFY. It
            // does not wait for the outcome of the transfer, so this says nothing about whether
            // the new call succeeded.
            EXPECT_EQ(body_of(sent[0]), "SIP/2.0 200 Ok\r\n");
            EXPECT_EQ(S(sent[0].content_type), "message/sipfrag");
            EXPECT_EQ(header(sent[0], "Subscription-State"), "terminated;reason=noresource");
            EXPECT_EQ(header(sent[0], "Event"), "refer");
        } else {
            EXPECT_TRUE(sent.empty()) << c.extra;
        }
        std::vector<std::string> events = take_ctrl_events();
        ASSERT_EQ(count_events(events, "DialogRefer"), 1);
        EXPECT_EQ(value(events, "DialogRefer", "ReferTo"), c.refer_to);
        answers().clear();
    }
}

TEST_F(InDialogTest, DigitsTextAocAndNotifySent) {
    EXPECT_EQ(info_dtmf_signal(11), '#');
    // The function takes a code or the character itself: 7 and '7' (55 in ASCII) both give '7'.
    // Values that are neither, such as 20 and -1, give 'F'.
    EXPECT_EQ(info_dtmf_signal('7'), '7');
    EXPECT_EQ(info_dtmf_signal(7), '7');
    EXPECT_EQ(info_dtmf_signal(20), 'F');
    EXPECT_EQ(info_dtmf_signal(10), '*');
    EXPECT_EQ(info_dtmf_signal(12), 'A');
    EXPECT_EQ(info_dtmf_signal(-1), 'F');

    int slot = answered_leg("send-1");
    call_port& leg = call_ports[slot];
    leg.send_info_dtmf(11);
    leg.send_notify(str("talk"));
    leg.send_aoc(str("<aoc/>"));
    std::vector<sip_packet> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(body_of(sent[0]), "Signal= #\r\nDuration= 160");
    EXPECT_EQ(S(sent[1].first_token), "NOTIFY");
    EXPECT_EQ(header(sent[1], "Event"), "talk");
    EXPECT_TRUE(sent[1].bodies.empty());
    EXPECT_EQ(S(sent[2].content_type), "application/vnd.etsi.aoc+xml");
    for (const sip_packet& p : sent) {
        EXPECT_EQ(S(p.call_id), "send-1");
        // In requests of the leg its own party is the From and the peer is the To, also in a
        // dialog that the peer began.
        EXPECT_EQ(p.from.tag(), leg.local_party.tag());
        EXPECT_EQ(p.to.tag(), leg.remote_party.tag());
    }
}

TEST_F(InDialogTest, CallerIdChangesByPeerCapability) {
    // A peer with "callerid" gets the new parties as text in the body, and the leg keeps its old
    // ones. With "from-change" the leg changes its parties and shows them in the headers of an
    // empty INFO, unless the flag asks for the change only. A peer with neither gets nothing, but
    // the leg changes all the same.
    struct cid_case {
        const char* supported;
        bool only;
        const char* sent_type;   // "-": nothing sent; "": INFO without body
        bool parties_change;
    } cases[] = {
        {"callerid", false, "message/sipfrag", false},
        {"from-change", true, "-", true},
        {"from-change", false, "", true},
        {"timer", false, "-", true},
    };
    int n = 0;
    for (const cid_case& c : cases) {
        int slot = answered_leg("cid-" + std::to_string(n++), std::string("Supported: ") + c.supported + "\r\n");
        call_port& leg = call_ports[slot];
        str local_tag = leg.local_party.tag(), remote_tag = leg.remote_party.tag();
        // Printed to text before the update, for the rows where the party must stay unchanged.
        str old_local = leg.local_party.uri().print();
        // A line end in a text from the link never makes a header line.
        leg.update_caller_id(str("\"New\" <sip:500@pbx.test>\r\nX-Evil: 1"), str("<sip:600@pbx.test>"), c.only);
        std::vector<sip_packet> sent = requests();
        if (std::string(c.sent_type) == "-") {
            EXPECT_TRUE(sent.empty()) << c.supported;
        } else {
            ASSERT_EQ(sent.size(), 1u) << c.supported;
            EXPECT_EQ(S(sent[0].first_token), "INFO");
            EXPECT_EQ(S(sent[0].content_type), c.sent_type);
            EXPECT_TRUE(header(sent[0], "X-Evil").empty());
            if (std::string(c.sent_type) == "message/sipfrag") {
                std::string body = body_of(sent[0]);
                // The search includes the line end, because the words may remain inside the From
                // line. What must not happen is that they begin a line of their own.
                EXPECT_EQ(body.find("\r\nX-Evil"), std::string::npos) << body;
                EXPECT_EQ(body.substr(0, 6), "From: ");
                EXPECT_EQ(body.substr(body.size() - 2), "\r\n");
                EXPECT_NE(body.find("\r\nTo: <sip:600@pbx.test>\r\n"), std::string::npos) << body;
            } else {
                EXPECT_EQ(S(sent[0].from.uri().get_user()), "500");
                EXPECT_EQ(S(sent[0].to.uri().get_user()), "600");
            }
        }
        if (c.parties_change) {
            EXPECT_EQ(S(leg.local_party.uri().get_user()), "500") << c.supported;
            EXPECT_EQ(S(leg.remote_party.uri().get_user()), "600");
        } else {
            EXPECT_EQ(leg.local_party.uri().print(), old_local);
        }
        // The tags identify the dialog and the new parties come without any. The old tags must be
        // carried over, or later requests would no longer match the dialog.
        EXPECT_EQ(leg.local_party.tag(), local_tag);
        EXPECT_EQ(leg.remote_party.tag(), remote_tag);
        answers().clear();
    }
}

TEST_F(InDialogTest, SendReinviteTargets) {
    // The re-INVITE goes to the side opposite one that has sent an answer. A is looked at first,
    // so B gets it when both have answered. A side on a trunk is passed over in favour of the
    // other. With both on trunks nothing is sent unless the setting allows it, and then A gets it.
    // An offer still open on the chosen side rules it out.
    struct target_case {
        const char* name;
        const char* trunk_a;
        const char* trunk_b;
        const char* trunk_reinvite;
        int state_a, state_b;
        const char* expected_call_id;   // "": nothing sent
        std::vector<const char*> lines;
    } cases[] = {
        {"a answered", "", "", "false", sdp_answer_sent, sdp_answer_sent, "b", {"Performing Re-INVITE"}},
        {"b answered", "", "", "false", sdp_answer_received, sdp_early_answer_sent, "a", {"Performing Re-INVITE"}},
        {"nobody answered", "", "", "false", sdp_answer_received, sdp_answer_received, "",
         {"Cannot perform Re-INVITE"}},
        {"b on trunk", "", "1", "false", sdp_answer_sent, sdp_answer_sent, "a", {"Performing Re-INVITE"}},
        {"a on trunk", "1", "", "false", sdp_answer_sent, sdp_answer_sent, "b", {"Performing Re-INVITE"}},
        {"both trunks", "1", "2", "false", sdp_answer_sent, sdp_answer_sent, "",
         {"Re-INVITE on trunk", "Cannot perform Re-INVITE"}},
        {"both trunks allowed", "1", "2", "true", sdp_answer_sent, sdp_answer_sent, "a",
         {"Re-INVITE on trunk", "Performing Re-INVITE"}},
        {"offer open", "", "", "false", sdp_answer_sent, sdp_offer_sent, "",
         {"Cannot send Re-INVITE (offer has already been sent and UA does not support UPDATE)"}},
    };
    int n = 0;
    for (const target_case& c : cases) {
        std::string id = std::to_string(n++);
        int a = answered_leg("a" + id);
        int b = answered_leg("b" + id);
        // One direction is enough here, because the search for the other side starts from A, on
        // which the command is called.
        call_ports[a].add_rtp_destination(b);
        call_ports[a].trunk_name = str(c.trunk_a);
        call_ports[b].trunk_name = str(c.trunk_b);
        // The set-up has left its own offer/answer states on both legs, so each row overwrites
        // them after the legs are joined.
        call_ports[a].sdp_state = c.state_a;
        call_ports[b].sdp_state = c.state_b;
        // Written in every row, so the value of the row before does not carry over.
        settings.set(s_trunk_reinvite, c.trunk_reinvite);
        // A new capture for each row, so that the count of each expected line starts at zero.
        log_capture log;
        call_ports[a].send_reinvite();
        std::vector<sip_packet> sent = requests();
        if (*c.expected_call_id) {
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(S(sent[0].first_token), "INVITE") << c.name;
            EXPECT_EQ(S(sent[0].call_id), c.expected_call_id + id) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
        for (const char* line : c.lines) EXPECT_EQ(log.count(line), 1) << c.name << ": " << line;
        answers().clear();
    }

    // No other side, or two.
    int a = answered_leg("alone");
    log_capture log;
    call_ports[a].send_reinvite();
    call_ports[a].add_rtp_destination(answered_leg("x1"));
    call_ports[a].add_rtp_destination(answered_leg("x2"));
    call_ports[a].send_reinvite();
    // One line for the leg on its own and one for the leg with two others: the command needs
    // exactly one other side and does not pick among several.
    EXPECT_EQ(log.count("Re-INVITE is not possible because there is no other side"), 2);
    EXPECT_TRUE(requests().empty());
}
