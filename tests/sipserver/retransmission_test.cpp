// Retransmission and repetition: the UDP schedules, the local 408, the
// matching of received messages against pending records, challenges
// answered once, PRACK, refused destinations and the end of a record.
#include <gtest/gtest.h>

#include "connection_test_util.h"
#include "send_fixture.h"
#include "sipserver/digest_credentials.h"
#include "sipserver/responses.h"

using namespace send_test;

namespace {

class Retransmission : public SendTest {
protected:
    // Runs the retransmission timer of a record until the lifetime would
    // end; returns the sending times in ms (the first send at 0).
    std::vector<int> schedule(int number, int lifetime_ms) {
        std::vector<int> times{0};
        int now = 0;
        for (;;) {
            pending_packet& r = pending_packets[number];
            if (!r.retransmit_timer.is_running()) break;
            // Up to the next multiple of 500 ms, which every interval is: on
            // a loaded machine a hundred ms and more may pass between arming
            // and reading.
            now += (r.retransmit_timer.remaining_ms() + 450) / 500 * 500;
            if (now >= lifetime_ms) break;
            resend_packet(number);
            times.push_back(now);
        }
        return times;
    }
    static std::string branch_of(const std::string& text) {
        std::string via = header_of(text, "Via");
        size_t at = via.find(";branch=");
        return at == std::string::npos ? std::string() : via.substr(at, via.find(';', at + 1) - at);
    }
    // A received message as the receive path would hand it on.
    static sip_packet received(const std::string& text) { return sip_packet(B(text)); }
    // The response of a peer to the request text it got.
    static sip_packet answer_to(const std::string& request_text, int status, const char* reason,
                                const char* extra_header = nullptr) {
        sip_packet req = received(request_text);
        sip_packet r(status, str(reason), req);
        if (extra_header) {
            str h(extra_header);
            int colon = h.find(":");
            r.add_header(h.left(colon), h.substr(colon + 1).trim(' '));
        }
        return r;
    }
};

TEST_F(Retransmission, InviteDoublesWithoutLimitAndEndsIn408) {
    udp_peer peer;
    send_packet(request_to_peer("INVITE", peer));
    int n = newest_number();
    EXPECT_NEAR(newest().lifetime_timer.remaining_ms(), 32000 - 250, 250);
    EXPECT_EQ(schedule(n, 32000), (std::vector<int>{0, 500, 1500, 3500, 7500, 15500, 31500}));
    int datagrams = 0;
    while (!peer.receive(200).empty()) datagrams++;
    EXPECT_EQ(datagrams, 7);
    pending_packet_remove(n);
    ASSERT_EQ(timeouts().size(), 1u);
    EXPECT_EQ(timeouts()[0].status, 408);
    EXPECT_EQ(S(timeouts()[0].reason), "Request Timeout");
    EXPECT_TRUE(timeouts()[0].timed_out);
    EXPECT_EQ(S(timeouts()[0].call_id), "call-1@pbx");
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_packet_callids.empty());
}

TEST_F(Retransmission, OtherRequestsAndResponsesCapAtFourSeconds) {
    udp_peer peer;
    send_packet(request_to_peer("BYE", peer));
    EXPECT_EQ(schedule(newest_number(), 32000),
              (std::vector<int>{0, 500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}));
    clear_pending_packets();
    send_packet(response(200, "OK", "INVITE", "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port())));
    EXPECT_EQ(schedule(newest_number(), 12000), (std::vector<int>{0, 500, 1500, 3500, 7500, 11500}));
}

TEST_F(Retransmission, AckIsNotRetransmittedAndOwnLifetimeCounts) {
    udp_peer peer;
    sip_packet ack = request_to_peer("ACK", peer);
    ack.timeout = 5;
    send_packet(ack);
    EXPECT_FALSE(newest().retransmit_timer.is_running());
    EXPECT_NEAR(newest().lifetime_timer.remaining_ms(), 5000 - 250, 250);
    pending_packet_remove(newest_number());
    EXPECT_TRUE(timeouts().empty());   // an ACK simply ends
}

TEST_F(Retransmission, ResponsesToOurRequest) {
    udp_peer peer;
    struct {
        int status;
        bool absorbed;
        bool answered;
    } cases[] = {{100, true, false}, {179, true, false}, {180, false, false}, {183, false, false},
                 {200, false, true}, {486, false, true}};
    for (auto& c : cases) {
        clear_pending_packets();
        send_packet(request_to_peer("INVITE", peer));
        std::string text = peer.receive(2000);
        ASSERT_TRUE(newest().retransmit_timer.is_running());
        EXPECT_EQ(message_repetition(answer_to(text, c.status, "X")), c.absorbed) << c.status;
        EXPECT_FALSE(newest().retransmit_timer.is_running()) << c.status;
        EXPECT_EQ(newest().answered, c.answered) << c.status;
    }
    // An unanswered INVITE with a provisional answer still ends in 408.
    pending_packet_remove(newest_number());
    EXPECT_TRUE(timeouts().empty());   // the last one (486) was answered
    clear_pending_packets();
    send_packet(request_to_peer("INVITE", peer));
    message_repetition(answer_to(peer.receive(2000), 180, "Ringing"));
    pending_packet_remove(newest_number());
    EXPECT_EQ(timeouts().size(), 1u);
}

TEST_F(Retransmission, RepeatedRequestIsAnsweredFromTheStoredResponse) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKbye";
    sip_packet bye = request("BYE", "sip:pbx@127.0.0.1", "call-2@peer");
    bye.cseq = 9;
    bye.via.push_back(B(via));
    send_packet(sip_packet(200, str("OK"), bye));
    ASSERT_FALSE(peer.receive(2000).empty());
    EXPECT_TRUE(message_repetition(bye));
    std::string again = peer.receive(2000);
    EXPECT_EQ(again.rfind("SIP/2.0 200 OK", 0), 0u);
    // Only the printed answer and its key are kept for the repetitions.
    ASSERT_EQ(answer_records.size(), 1u);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_EQ(S(answer_records.begin()->second.printed), again);
    // Over TCP a repetition that names no connection is dropped without a
    // resend (a UDP destination never gets it). (A response with a lifetime
    // of its own stays a whole record.)
    clear_pending_packets();
    sip_packet ok(200, str("OK"), bye);
    ok.timeout = 32;
    send_packet(ok);
    ASSERT_FALSE(peer.receive(2000).empty());
    newest().transport = 2;
    EXPECT_TRUE(message_repetition(bye));
    EXPECT_TRUE(peer.receive(200).empty());
    // Another CSeq is a new request.
    sip_packet other = bye;
    other.cseq = 10;
    EXPECT_FALSE(message_repetition(other));
    // A response that is itself being repeated does not answer the request.
    clear_pending_packets();
    sip_packet invite = request("INVITE", "sip:pbx@127.0.0.1", "call-3@peer");
    invite.cseq = 1;
    invite.via.push_back(B(via));
    send_packet(sip_packet(200, str("OK"), invite));
    ASSERT_TRUE(newest().retransmit_timer.is_running());
    EXPECT_FALSE(message_repetition(invite));
}

TEST_F(Retransmission, RepeatOnANewConnectionIsAnsweredOnThatConnection) {
    // The first answer went on a connection that is gone; the client came
    // back on a new one and sent the request again.
    connection_test::tcp_pair fresh;
    fresh.accept_here();
    ASSERT_GE(fresh.server.get_socket(), 0);
    sip_connection& c = sip_connections[fresh.key];
    c.key = fresh.key;
    c.socket = fresh.server;
    sip_packet options = request("OPTIONS", "sip:pbx@127.0.0.1", "reconnect@peer");
    options.cseq = 3;
    options.via.push_back(B("SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bKopt"));
    sip_packet ok(200, str("OK"), options);
    ok.timeout = 32;
    ok.socket_name = str("127.0.0.1:5999");   // the old connection, closed
    send_packet(ok);
    ASSERT_FALSE(pending_packets.empty());
    sip_packet repeat = options;
    repeat.transport = transport_tcp;
    repeat.socket_name = fresh.key;
    repeat.peer = fresh.server.get_peer_address();
    EXPECT_TRUE(message_repetition(repeat));
    std::string got = connection_test::read_bytes(fresh.client, 20, 2000);
    EXPECT_EQ(got.rfind("SIP/2.0 200 OK", 0), 0u) << got;
    EXPECT_NE(got.find("z9hG4bKopt"), std::string::npos) << got;
    EXPECT_NE(got.find("Call-ID: reconnect@peer"), std::string::npos) << got;
    sip_connections.clear();
}

TEST_F(Retransmission, AckStopsTheFinalResponseAndGoesOn) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    sip_packet invite = request("INVITE", "sip:pbx@127.0.0.1", "call-4@peer");
    invite.cseq = 1;
    invite.via.push_back(B(via));
    sip_packet ok(200, str("OK"), invite);
    ok.call_port_index = 5;
    send_packet(ok);
    sip_packet ack = invite;
    ack.first_token = m_ack;
    ack.cseq_method = m_ack;
    EXPECT_FALSE(message_repetition(ack));
    EXPECT_TRUE(newest().answered);
    EXPECT_FALSE(newest().retransmit_timer.is_running());
    log_capture log;
    pending_packet_remove(newest_number());
    EXPECT_EQ(log.count("Did not receive ACK, disconnecting call call-4@peer"), 0);
}

TEST_F(Retransmission, UnacknowledgedFinalResponseEndsTheLegButAPlain180DoesNot) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    struct {
        int status;
        bool rseq;
        bool ends_leg;
    } cases[] = {{200, false, true}, {486, false, true}, {183, true, true}, {180, false, false}};
    for (auto& c : cases) {
        clear_pending_packets();
        sip_packet r = response(c.status, "X", "INVITE", via, 1, "call-5@peer");
        if (c.rseq) r.add_header(c_rseq, str("1"));
        r.call_port_index = 7;
        send_packet(r);
        log_capture log;
        pending_packet_remove(newest_number());
        EXPECT_EQ(log.count("Did not receive ACK, disconnecting call call-5@peer"), c.ends_leg ? 1 : 0) << c.status;
        EXPECT_TRUE(pending_packets.empty());
    }
}

TEST_F(Retransmission, RepeatedSuccessGetsTheStoredAckAgain) {
    udp_peer peer;
    init_dialog_cseq(str("call-1@pbx"), str("fromtag1"));
    send_packet(request_to_peer("INVITE", peer));
    std::string invite_text = peer.receive(2000);
    sip_packet ok = answer_to(invite_text, 200, "OK");
    EXPECT_FALSE(message_repetition(ok));
    sip_packet ack = request_to_peer("ACK", peer);
    ack.to = ok.to;
    send_packet(ack);
    std::string ack_text = peer.receive(2000);
    EXPECT_EQ(ack_text.rfind("ACK ", 0), 0u);
    EXPECT_EQ(header_of(ack_text, "CSeq"), header_of(invite_text, "CSeq").substr(0, header_of(invite_text, "CSeq").find(' ')) + " ACK");
    EXPECT_TRUE(message_repetition(ok));
    EXPECT_EQ(peer.receive(2000), ack_text);
}

TEST_F(Retransmission, ChallengeIsAnsweredOnceToTheSamePlace) {
    udp_peer peer;
    init_dialog_cseq(str("call-1@pbx"), str("fromtag1"));
    sip_packet reg = request_to_peer("REGISTER", peer);
    reg.auth_user = str("alice");
    reg.auth_pass = str("secret");
    send_packet(reg);
    std::string first = peer.receive(2000);
    log_capture log;
    sip_packet challenge =
        answer_to(first, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"pbx.test\",nonce=\"abc123\"");
    EXPECT_TRUE(message_repetition(challenge));
    EXPECT_EQ(log.count("Answer challenge with username alice"), 1);
    std::string second = peer.receive(2000);
    ASSERT_EQ(second.rfind("REGISTER ", 0), 0u);
    EXPECT_NE(header_of(second, "Authorization").find("username=\"alice\""), std::string::npos);
    EXPECT_NE(header_of(second, "CSeq"), header_of(first, "CSeq"));
    EXPECT_NE(branch_of(second), branch_of(first));
    // The challenged record is answered; the retry is a record of its own.
    EXPECT_EQ(pending_packets.size(), 2u);
    // A second challenge goes on to the owner.
    sip_packet again = answer_to(second, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"pbx.test\",nonce=\"def\"");
    EXPECT_FALSE(message_repetition(again));
    EXPECT_TRUE(peer.receive(200).empty());
    // Without a user name nothing is answered.
    clear_pending_packets();
    send_packet(request_to_peer("REGISTER", peer, "call-9@pbx"));
    std::string plain = peer.receive(2000);
    EXPECT_FALSE(message_repetition(answer_to(plain, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"x\",nonce=\"y\"")));
}

TEST_F(Retransmission, InviteChallengeSendsTheAckFirst) {
    udp_peer peer;
    init_dialog_cseq(str("call-1@pbx"), str("fromtag1"));
    sip_packet invite = request_to_peer("INVITE", peer);
    invite.auth_user = str("alice");
    invite.auth_pass = str("secret");
    send_packet(invite);
    std::string first = peer.receive(2000);
    sip_packet challenge =
        answer_to(first, 407, "Proxy Authentication Required", "Proxy-Authenticate: Digest realm=\"p\",nonce=\"n1\"");
    challenge.to.set_tag(str("totag9"));
    EXPECT_TRUE(message_repetition(challenge));
    std::string ack = peer.receive(2000);
    std::string retry = peer.receive(2000);
    ASSERT_EQ(ack.rfind("ACK ", 0), 0u);
    std::string invite_cseq = header_of(first, "CSeq");
    EXPECT_EQ(header_of(ack, "CSeq"), invite_cseq.substr(0, invite_cseq.find(' ')) + " ACK");
    EXPECT_EQ(branch_of(ack), branch_of(first));
    EXPECT_NE(header_of(ack, "To").find("tag=totag9"), std::string::npos);
    ASSERT_EQ(retry.rfind("INVITE ", 0), 0u);
    EXPECT_FALSE(header_of(retry, "Proxy-Authorization").empty());
    EXPECT_NE(header_of(retry, "CSeq"), invite_cseq);
    EXPECT_NE(branch_of(retry), branch_of(first));
}

TEST_F(Retransmission, PrackStopsTheReliableProvisionalResponse) {
    udp_peer peer;
    sip_packet r = response(183, "Session Progress", "INVITE", "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()),
                            101, "call-6@peer");
    r.add_header(c_rseq, str("1"));
    send_packet(r);
    ASSERT_TRUE(newest().retransmit_timer.is_running());
    stop_message_repetition(str("call-6@peer"), 100, m_invite);
    EXPECT_TRUE(newest().retransmit_timer.is_running());
    stop_message_repetition(str("call-6@peer"), 101, m_invite);
    EXPECT_FALSE(newest().retransmit_timer.is_running());
}

TEST_F(Retransmission, RefusedDestinationMovesOnToTheNextTarget) {
    udp_peer first, second;
    sip_packet r = request("OPTIONS", "sip:ignored.example.com");
    r.discover_lines = B("udp 127.0.0.1 " + std::to_string(first.port()) + "\r\nudp 127.0.0.1 " +
                         std::to_string(second.port()) + "\r\n");
    send_packet(r);
    ASSERT_FALSE(first.receive(2000).empty());
    log_capture log;
    on_connection_refused(str("udp"), first.address());
    EXPECT_EQ(log.count("Connection refused on udp:127.0.0.1:" + std::to_string(first.port())), 1);
    EXPECT_FALSE(second.receive(2000).empty());
    EXPECT_EQ(newest().address, second.address());
    on_connection_refused(str("tcp"), second.address());
    EXPECT_EQ(log.count("Could not find packet for connection refused"), 1);
}

// Refusals come in bursts (every datagram to a closed port brings one).
// Each record on the refused destination is moved on once; a record put
// there after an earlier refusal is moved on by the next one, however soon
// it comes; a record with nowhere left to go fails (a local 503) at its
// second refusal, once; and a record that ended leaves nothing behind for a
// refusal to find.
TEST_F(Retransmission, EveryRefusalMovesOnTheRecordsPutThereSinceTheLastOne) {
    udp_peer closed, second, third;
    auto send_via = [&](const char* call_id, std::vector<udp_peer*> targets) {
        sip_packet r = request("OPTIONS", "sip:ignored.example.com", call_id);
        std::string lines;
        for (udp_peer* t : targets) lines += "udp 127.0.0.1 " + std::to_string(t->port()) + "\r\n";
        r.discover_lines = B(lines);
        send_packet(r);
        return newest_number();
    };
    log_capture log;
    int a = send_via("call-a@pbx", {&closed, &second});
    int stuck = send_via("call-stuck@pbx", {&closed});
    on_connection_refused(str("udp"), closed.address());
    EXPECT_EQ(pending_packets[a].address, second.address());
    EXPECT_EQ(pending_packets[stuck].address, closed.address());
    EXPECT_TRUE(timeouts().empty());

    // Sent to the same destination right after its refusal, then refused.
    int b = send_via("call-b@pbx", {&closed, &third});
    on_connection_refused(str("udp"), closed.address());
    EXPECT_EQ(pending_packets[b].address, third.address());
    EXPECT_EQ(pending_packets[a].address, second.address());
    // The record with nowhere to go failed at its second refusal.
    ASSERT_EQ(timeouts().size(), 1u);
    EXPECT_EQ(timeouts()[0].status, 503);
    EXPECT_EQ(S(timeouts()[0].call_id), "call-stuck@pbx");
    on_connection_refused(str("udp"), closed.address());
    EXPECT_EQ(timeouts().size(), 1u);
    EXPECT_EQ(log.count("Could not find packet for connection refused"), 0);

    // Once the records of a destination have ended, a refusal finds none
    // (said once for a burst of refusals).
    pending_packet_remove(stuck);
    EXPECT_EQ(indexed_destination_records(), 2u);
    on_connection_refused(str("udp"), closed.address());
    on_connection_refused(str("udp"), closed.address());
    EXPECT_EQ(log.count("Could not find packet for connection refused"), 1);
    clear_pending_packets();
    EXPECT_EQ(indexed_destination_records(), 0u);
}

// RFC 3261 8.1.3.1: a request whose last target is refused has failed at
// the transport, and its owner hears a 503 at once rather than the 408 at
// the end of the lifetime; nothing more goes to the refusing port. Over
// UDP a refusal names only the address, so it takes a second one after the
// record's own repeat, and none once a provisional answer came. An ACK or a
// response has no owner to tell and is left as it was.
TEST_F(Retransmission, RefusedLastTargetFailsAtOnceWith503) {
    udp_peer closed;
    send_packet(request_to_peer("INVITE", closed));
    int n = newest_number();
    ASSERT_FALSE(closed.receive(2000).empty());
    log_capture log;
    on_connection_refused(str("udp"), closed.address());
    EXPECT_TRUE(timeouts().empty());
    EXPECT_TRUE(pending_packets[n].retransmit_timer.is_running());
    resend_packet(n);
    ASSERT_FALSE(closed.receive(2000).empty());
    on_connection_refused(str("udp"), closed.address());
    ASSERT_EQ(timeouts().size(), 1u);
    EXPECT_EQ(timeouts()[0].status, 503);
    EXPECT_EQ(S(timeouts()[0].reason), "Service Unavailable");
    EXPECT_TRUE(timeouts()[0].timed_out);
    EXPECT_EQ(S(timeouts()[0].cseq_method), "INVITE");
    EXPECT_EQ(log.count("Transport failure of INVITE call-1@pbx to 127.0.0.1:" + std::to_string(closed.port())), 1);
    EXPECT_FALSE(pending_packets[n].retransmit_timer.is_running());
    EXPECT_TRUE(closed.receive(700).empty());
    // Its lifetime ends without a 408 on top.
    pending_packet_remove(n);
    EXPECT_EQ(timeouts().size(), 1u);
    EXPECT_TRUE(pending_packets.empty());

    sip_packet ack = request_to_peer("ACK", closed);
    send_packet(ack);
    on_connection_refused(str("udp"), closed.address());
    EXPECT_EQ(timeouts().size(), 1u);

    // A provisional answer came: the refusals belong to something else.
    udp_peer live;
    send_packet(request_to_peer("INVITE", live, "call-2@pbx"));
    int m = newest_number();
    std::string sent = live.receive(2000);
    ASSERT_FALSE(sent.empty());
    message_repetition(answer_to(sent, 180, "Ringing"));
    on_connection_refused(str("udp"), live.address());
    on_connection_refused(str("udp"), live.address());
    EXPECT_EQ(timeouts().size(), 1u);
    EXPECT_FALSE(pending_packets[m].answered);
}

TEST_F(Retransmission, TimerOfARecordNotRetransmittingMovesOn) {
    udp_peer first, second;
    sip_packet r = request("ACK", "sip:ignored.example.com");
    r.cseq = 3;
    r.discover_lines = B("udp 127.0.0.1 " + std::to_string(first.port()) + "\r\nudp 127.0.0.1 " +
                         std::to_string(second.port()) + "\r\n");
    send_packet(r);
    ASSERT_FALSE(first.receive(2000).empty());
    resend_packet(newest_number());
    EXPECT_FALSE(second.receive(2000).empty());
    log_capture log;
    resend_packet(-4242);
    EXPECT_EQ(log.count("resend_packet: Could not find packet with number 4242"), 1);
    pending_packet_remove(-4242);   // nothing happens
}

TEST_F(Retransmission, BadTargetsAreSkipped) {
    udp_peer peer;
    sip_packet r = request("OPTIONS", "sip:ignored.example.com");
    r.discover_lines = B("udp not-an-address 5060\r\nudp 127.0.0.1 0\r\nudp 127.0.0.1 " + std::to_string(peer.port()));
    send_packet(r);
    EXPECT_FALSE(peer.receive(2000).empty());
}

}  // namespace

namespace {

// An answer record holds its own copies of the key and the printed bytes
// (nothing of the request), answers repetitions until its end, and then
// leaves no trace in either map.
TEST_F(Retransmission, AnswerRecordKeepsBytesAndKeyUntilItsEnd) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKopt";
    sip_packet options = request("OPTIONS", "sip:pbx@127.0.0.1", "call-opt@peer");
    options.cseq = 4;
    options.via.push_back(B(via));
    send_packet(sip_packet(200, str("OK"), options));
    std::string first = peer.receive(2000);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(answer_records.size(), 1u);
    int number = answer_records.begin()->first;
    const answer_record& a = answer_records.begin()->second;
    EXPECT_EQ(S(a.call_id), "call-opt@peer");
    EXPECT_EQ(S(a.cseq_method), "OPTIONS");
    EXPECT_EQ(a.cseq, 4u);
    EXPECT_EQ(S(a.printed), first);
    EXPECT_NE(a.call_id.buffer_id(), options.call_id.buffer_id());   // a copy of its own
    ASSERT_EQ(pending_packet_callids.count(str("call-opt@peer")), 1u);

    // Another From tag or method is no repetition.
    sip_packet other = options;
    other.from.set_tag(str("other"));
    EXPECT_FALSE(message_repetition(other));
    EXPECT_TRUE(message_repetition(options));
    EXPECT_EQ(peer.receive(2000), first);

    pending_packet_remove(number);   // its lifetime is over
    EXPECT_TRUE(answer_records.empty());
    EXPECT_TRUE(pending_packet_callids.empty());
    EXPECT_FALSE(message_repetition(options));
    EXPECT_TRUE(peer.receive(200).empty());
}


// A refusal to a stranger's INVITE is kept as its bytes only and still
// behaves as a whole record does: sent again after T1, doubling up to T2,
// until its ACK (an ACK of another From tag is not its ACK); a repeated
// INVITE gets the same bytes, while they are being retransmitted and after
// the ACK; the ACK goes on to dispatch.
TEST_F(Retransmission, RefusalKeptAsBytesIsRetransmittedUntilItsAck) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKinv";
    sip_packet invite = request("INVITE", "sip:pbx@127.0.0.1", "stranger@peer");
    invite.cseq = 1;
    invite.via.push_back(B(via));
    sip_packet ack = invite;
    ack.first_token = m_ack;
    ack.cseq_method = m_ack;
    sip_packet foreign_ack = ack;
    foreign_ack.from.set_tag(str("other"));
    struct {
        int ack_at;   // ms after the first sending; 0: no ACK
        std::vector<int> times;
    } cases[] = {{0, {500, 1500, 3500, 7500, 11500, 15500, 19500, 23500, 27500, 31500}}, {2000, {500, 1500}}};
    for (auto& c : cases) {
        clear_pending_packets();
        send_packet(sip_packet(401, str("Unauthorized"), invite));
        rtimestamp sent = rtimestamp::now();
        std::string first = peer.receive(2000);
        ASSERT_EQ(first.rfind("SIP/2.0 401 ", 0), 0u) << first;
        ASSERT_TRUE(pending_packets.empty());
        ASSERT_EQ(answer_records.size(), 1u);
        std::vector<int> times;
        for (int ms = 10; ms <= 32000; ms += 10) {
            if (ms == c.ack_at) {
                EXPECT_FALSE(message_repetition(foreign_ack));
                EXPECT_EQ(answer_records.begin()->second.interval, 4);
                EXPECT_FALSE(message_repetition(ack));
                EXPECT_EQ(answer_records.begin()->second.interval, 0);
            }
            if (ms == 1000) {
                EXPECT_TRUE(message_repetition(invite));
                EXPECT_EQ(peer.receive(2000), first);
            }
            int n = resend_due_answer_records(sent + rtimestamp::from_ms(ms));
            if (n == 0) continue;
            EXPECT_EQ(n, 1) << ms;
            times.push_back(ms);
            EXPECT_EQ(peer.receive(2000), first) << ms;
        }
        EXPECT_EQ(times, c.times) << c.ack_at;
        EXPECT_TRUE(peer.receive(100).empty());
        EXPECT_TRUE(message_repetition(invite));
        EXPECT_EQ(peer.receive(2000), first);
    }
}

// A refused destination ends the retransmission of a refusal kept as bytes
// (it has no other target), found through the index of destinations; the
// bytes stay for a repeated request until the record ends, which leaves
// nothing behind.
TEST_F(Retransmission, RefusedDestinationEndsTheRetransmissionOfARefusalKeptAsBytes) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) + ";branch=z9hG4bKinv";
    sip_packet invite = request("INVITE", "sip:pbx@127.0.0.1", "closed@peer");
    invite.cseq = 1;
    invite.via.push_back(B(via));
    send_packet(sip_packet(403, str("Forbidden"), invite));
    rtimestamp sent = rtimestamp::now();
    std::string first = peer.receive(2000);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(answer_records.size(), 1u);
    int number = answer_records.begin()->first;
    EXPECT_EQ(indexed_destination_records(), 1u);
    log_capture log;
    on_connection_refused(str("udp"), peer.address());
    EXPECT_EQ(log.count("Could not find packet for connection refused"), 0);
    EXPECT_EQ(answer_records.begin()->second.interval, 0);
    EXPECT_EQ(indexed_destination_records(), 0u);
    EXPECT_EQ(resend_due_answer_records(sent + rtimestamp::from_ms(40000)), 0);
    EXPECT_TRUE(message_repetition(invite));
    EXPECT_EQ(peer.receive(2000), first);
    pending_packet_remove(number);
    EXPECT_TRUE(answer_records.empty());
    EXPECT_TRUE(pending_packet_callids.empty());
    EXPECT_FALSE(message_repetition(invite));
}

// A refusal that arrives after its leg is gone (a cancelled fork of a call
// that has ended) still gets the INVITE transaction's ACK, with the
// INVITE's branch and CSeq number; one whose Via is not of our INVITE, or
// the local time-out, gets nothing.
TEST_F(Retransmission, RefusalOfAnInviteWhoseLegIsGoneIsAcknowledged) {
    udp_peer peer;
    sip_packet invite = request_to_peer("INVITE", peer, "gone-1@pbx");
    send_packet(invite);
    std::string text = peer.receive(2000);
    ASSERT_FALSE(text.empty());
    clear_pending_packets();   // the leg and its INVITE record are gone
    auto refusal = [&](const std::string& via) {
        sip_packet r = answer_to(text, 487, "Request Terminated");
        if (!via.empty()) r.via.assign(1, B(via));
        r.to.set_tag(str("devtag"));
        r.peer = peer.address();
        r.transport = 1;
        r.socket_name = str("udp:1");
        r.call_port_index = -1;
        return r;
    };

    sip_packet r = refusal("");
    travel_backward(r);
    std::string ack = peer.receive(2000);
    ASSERT_EQ(ack.rfind("ACK ", 0), 0u) << ack;
    EXPECT_EQ(branch_of(ack), branch_of(text));
    EXPECT_EQ(header_of(ack, "CSeq"), std::to_string(received(text).cseq) + " ACK");
    EXPECT_NE(header_of(ack, "To").find("tag=devtag"), std::string::npos);

    sip_packet foreign = refusal("SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-not-ours");
    travel_backward(foreign);
    sip_packet timed_out = refusal("");
    timed_out.timed_out = true;
    travel_backward(timed_out);
    EXPECT_TRUE(peer.receive(300).empty());
}

}  // namespace
