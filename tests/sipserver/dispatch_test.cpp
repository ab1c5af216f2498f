// The request dispatcher: direct answers, tags, loops, new legs and their
// limits, requests inside legs, registrations moving between addresses,
// connection authentication and configuration messages.
#include "dispatch_fixture.h"
#include "media/leg_incoming.h"
#include "security/hash_text.h"
#include "sipserver/responses.h"

using namespace dispatch_test;

namespace {

std::string md5_tag(const std::string& uri, const std::string& call_id) {
    return S(md5_hex(B(uri + " " + call_id)).left(10));
}

}  // namespace

// Requests that the dispatcher answers itself, or leaves unanswered.
TEST_F(DispatchTest, DirectAnswers) {
    // Each row sets just the fields that matter to its case; the rest comes from the defaults of
    // message_spec, so a row that names no To has a To without a tag and the CSeq method follows
    // the row's method. A To with a tag makes a request look like part of an existing dialog.
    struct {
        const char* name;
        message_spec m;
        int code;   // 0: no answer at all
        const char* reason;
    } cases[] = {
        {"OPTIONS", {.method = "OPTIONS"}, 200, "Ok"},
        {"BYE outside a leg", {.method = "BYE", .to = "<sip:bob@pbx.test>;tag=x1"}, 481,
         "Call/Transaction Does Not Exist"},
        {"CANCEL outside a leg", {.method = "CANCEL"}, 481, "Call/Transaction Does Not Exist"},
        {"NOTIFY outside a leg", {.method = "NOTIFY"}, 404, "Not Available"},
        {"PUBLISH", {.method = "PUBLISH"}, 501, "Not Supported"},
        {"unknown method", {.method = "FROBNICATE"}, 501, "Not Supported"},
        {"INFO outside a leg", {.method = "INFO", .to = "<sip:bob@pbx.test>;tag=x1"}, 501, "Not Supported"},
        {"ACK outside a leg", {.method = "ACK"}, 0, ""},
        {"OPTIONS without Via", {.method = "OPTIONS", .via = ""}, 0, ""},
        {"INVITE without Via", {.method = "INVITE", .via = ""}, 0, ""},
        {"INVITE without Contact", {.method = "INVITE", .contact = ""}, 400, "Bad Request"},
        // "Contact: *" means anything only alone and with Expires 0.
        {"REGISTER with Contact * without Expires", {.method = "REGISTER", .contact = "*"}, 400, "Bad Request"},
        {"REGISTER with Contact * and Expires 3600",
         {.method = "REGISTER", .contact = "*", .extra = "Expires: 3600\r\n"}, 400, "Bad Request"},
        {"REGISTER with Contact * beside a binding",
         {.method = "REGISTER", .contact = "*, <sip:a@192.0.2.1>", .extra = "Expires: 0\r\n"}, 400, "Bad Request"},
        {"SUBSCRIBE with Contact *", {.method = "SUBSCRIBE", .contact = "*", .extra = "Event: presence\r\n"}, 200,
         "Ok"},
        {"REGISTER with two Contacts", {.method = "REGISTER", .contact = "<sip:a@192.0.2.1>, <sip:b@192.0.2.1>"},
         500, "Expecting One Contact"},
        {"REGISTER without Contact", {.method = "REGISTER", .contact = ""}, 500, "Expecting One Contact"},
        {"REGISTER with a tel Contact", {.method = "REGISTER", .contact = "<tel:+4930123>"}, 500,
         "Expecting One Contact"},
        {"SUBSCRIBE refresh of an unknown Call-ID", {.method = "SUBSCRIBE", .to = "<sip:bob@pbx.test>;tag=old"},
         410, "Gone"},
        {"request without Call-ID", {.method = "MESSAGE", .call_id = ""}, 400, "Bad Request"},
        {"request without From", {.method = "INVITE", .from = ""}, 400, "Bad Request"},
        {"request without To", {.method = "OPTIONS", .to = ""}, 400, "Bad Request"},
        {"ACK without Call-ID", {.method = "ACK", .call_id = ""}, 0, ""},
    };
    for (const auto& c : cases) {
        // The rows share one fixture and mostly the same Call-ID, and receive() does not empty the
        // captured answers, so each row has to clear them itself or it would count the answer of
        // the row before.
        answers().clear();
        receive(c.m);
        if (c.code == 0) {
            EXPECT_TRUE(answers().empty()) << c.name;
        } else {
            // This has to stop the test, because the next lines index the first answer. The count
            // also catches a request that is answered twice.
            ASSERT_EQ(answers().size(), 1u) << c.name;
            EXPECT_EQ(answers()[0].status, c.code) << c.name;
            EXPECT_EQ(S(answers()[0].reason), c.reason) << c.name;
        }
        // Checked inside the loop because a leg left behind by one row would be found by the next
        // row with the same Call-ID and change its result.
        EXPECT_EQ(used_legs(), 0) << c.name;
    }
    // Checked once for the whole table: neither the refused REGISTER rows nor the SUBSCRIBE
    // answered with 200 may leave a registration record or an address entry behind.
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
}

// The ";user=phone" parameter is there to show that it counts in the tag: the hash runs over the
// whole URI and not just over user and host.
TEST_F(DispatchTest, OptionsCarriesAllowAndTheMd5Tag) {
    receive({.method = "OPTIONS", .uri = "sip:bob@pbx.test;user=phone", .call_id = "opt-7"});
    sip_packet a = only_answer();
    EXPECT_EQ(S(a.get_header(c_allow)), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(S(a.to.tag()), md5_tag("sip:bob@pbx.test;user=phone", "opt-7"));
    EXPECT_EQ(S(a.call_id), "opt-7");
    ASSERT_EQ(a.via.size(), 1u);
    // The default Via asks with an empty rport. The fixture stamps it with the port of the peer,
    // 5070, and the answer has to carry the stamped Via back rather than the one the device wrote.
    EXPECT_NE(S(a.via[0]).find("rport=5070"), std::string::npos);
}

// The To tag marks the SUBSCRIBE as a refresh, and no record exists for its Call-ID, so it is
// gone. The answer keeps the tag the device sent, "old", instead of replacing it with an MD5 tag.
TEST_F(DispatchTest, GoneCarriesRetryAfter) {
    receive({.method = "SUBSCRIBE", .to = "<sip:bob@pbx.test>;tag=old", .extra = "Event: presence\r\n"});
    sip_packet a = only_answer();
    EXPECT_EQ(S(a.get_header(c_retry_after)), "60");
    EXPECT_EQ(S(a.to.tag()), "old");
}

// Works on two copies of one message, as a request and its retransmission would be, and calls the
// tagging directly without the dispatcher. Both copies must get the same tag, which holds because
// it depends on nothing but the URI and the Call-ID.
TEST_F(DispatchTest, TagRequestIsStable) {
    sip_packet a(B(message_text({.method = "REGISTER", .uri = "sip:pbx.test", .call_id = "reg-1"})));
    sip_packet b = a;
    tag_request(a);
    tag_request(b);
    EXPECT_EQ(S(a.to.tag()), md5_tag("sip:pbx.test", "reg-1"));
    EXPECT_EQ(a.to.tag(), b.to.tag());
    EXPECT_EQ(a.to.tag().length(), 10);
}

// The branch key is what the sending code puts after ";branch=z9hG4bK-".
TEST_F(DispatchTest, BranchKeyMatchesTheSendingCode) {
    // Three shapes of input for the key: a Via with a branch, no Via at all, and a Via without a
    // branch. The different CSeq numbers keep the three keys apart.
    sip_packet with_via(B(message_text({.method = "BYE", .cseq = 7})));
    sip_packet without_via(B(message_text({.method = "INFO", .via = "", .cseq = 8})));
    sip_packet ack(B(message_text({.method = "ACK", .via = "SIP/2.0/UDP 192.0.2.1", .cseq = 9})));
    // With this flag set the key is built with the method INVITE instead of ACK, so the ACK falls
    // under the method of the request it belongs to; the last expectation below spells the input
    // out.
    ack.invite_ack = true;
    for (sip_packet* m : {&with_via, &without_via, &ack}) {
        EXPECT_EQ(transaction_branch_key(*m).length(), 32);
        EXPECT_EQ(S(str(";branch=z9hG4bK-") + transaction_branch_key(*m)), S(transaction_branch(*m)));
    }
    // The hashed text is the Call-ID, a space, the received branch and another space if there is
    // one, then the CSeq number with the method directly behind it. Without a branch that gives
    // "cid-1@phone 8INFO"; with the default Via "z9hG4bK-1 " is inserted before "7BYE". A Via that
    // has no branch counts like a missing one.
    EXPECT_EQ(S(transaction_branch_key(without_via)), S(md5_hex(str("cid-1@phone 8INFO"))));
    EXPECT_EQ(S(transaction_branch_key(with_via)), S(md5_hex(str("cid-1@phone z9hG4bK-1 7BYE"))));
    EXPECT_EQ(S(transaction_branch_key(ack)), S(md5_hex(str("cid-1@phone 9INVITE"))));
}

TEST_F(DispatchTest, NewInviteTakesALeg) {
    log_capture log;
    sip_packet p = receive({.method = "INVITE", .call_id = "call-a", .extra = "Record-Route: <sip:proxy.test;lr>\r\n"});
    ASSERT_EQ(used_legs(), 1);
    // The fixture sets the next slot to 0 before each test, so the first leg is slot 0. The index
    // was not known when the packet was received; the dispatcher wrote it into the packet, which
    // receive() returns as it was left.
    EXPECT_EQ(p.call_port_index, 0);
    const call_port& leg = call_ports[0];
    EXPECT_EQ(S(leg.call_id), "call-a");
    EXPECT_TRUE(leg.inbound);
    // For an incoming call the From of the INVITE is the remote party and the To is the local one.
    // The INVITE had no To tag, so the leg's local tag is the one the exchange generated.
    EXPECT_EQ(S(leg.remote_party.tag()), "ft1");
    EXPECT_EQ(S(leg.local_party.tag()), md5_tag("sip:bob@pbx.test", "call-a"));
    EXPECT_EQ(S(leg.local_socket), "udp:5060");
    EXPECT_TRUE(leg.trunk_name.empty());
    EXPECT_NE(S(leg.sip_trace).find("Rx: udp:127.0.0.1:5070"), std::string::npos);
    // Route sets are keyed by the remote tag. The entry must be known to exist before at() is used
    // below, since at() throws for a missing key.
    ASSERT_EQ(leg.route_sets.count(str("ft1")), 1u);
    EXPECT_EQ(leg.route_sets.at(str("ft1")).routes.size(), 2u);
    // The Via matched the source: no proxy of its own.
    EXPECT_TRUE(leg.outbound_proxy.empty());
    EXPECT_FALSE(leg.flow_bound);
    EXPECT_EQ(call_port_map.count(str("call-a")), 1u);
    // The CSeq table is keyed by the Call-ID, a space and the local tag, while the leg map above
    // uses the Call-ID alone.
    EXPECT_EQ(dialog_cseqs.count(str("call-a ") + leg.local_party.tag()), 1u);
    // The leg answered the INVITE itself; the dispatcher sent nothing.
    EXPECT_TRUE(answers().empty());
}

TEST_F(DispatchTest, InviteRepeatedWithCredentialsReachesTheSameLeg) {
    log_capture log;
    receive({.method = "INVITE", .call_id = "call-r"});
    ASSERT_EQ(used_legs(), 1);
    // The control half has taken the call: the repeats are the leg's own.
    call_ports[0].policy_known = true;
    // No control half runs in these tests, so both flags are set by hand. The tag is copied next
    // because the later packets are compared with it after the leg has handled them.
    call_ports[0].dialog_known = true;
    str tag = call_ports[0].local_party.tag();
    sip_packet again = receive({.method = "INVITE", .call_id = "call-r", .cseq = 2,
                                .extra = "Authorization: Digest username=\"alice\"\r\n"});
    EXPECT_EQ(used_legs(), 1);
    EXPECT_EQ(again.call_port_index, 0);
    // The repeat carries no To tag of its own, so an equal tag here means it was taken from the
    // leg and written into the request.
    EXPECT_EQ(again.to.tag(), tag);
    // Shows that the repeat got as far as the leg and was not just matched to it: the leg now
    // remembers the INVITE with CSeq 2.
    EXPECT_EQ(call_ports[0].last_invite_received.cseq, 2u);

    // Without the receive path's lookup the dispatcher finds the leg itself.
    sip_packet third(B(message_text({.method = "INVITE", .call_id = "call-r", .cseq = 3})));
    // This packet bypasses receive(), so peer and transport are filled in by hand and the leg
    // index is left as the constructor set it. That forces the dispatcher to do the lookup.
    third.peer = loopback(5070);
    third.transport = transport_udp;
    travel_forward(third, third.text);
    EXPECT_EQ(used_legs(), 1);
    EXPECT_EQ(third.call_port_index, 0);
    EXPECT_EQ(third.to.tag(), tag);
    // Both repeats were tagged from the leg.
    EXPECT_TRUE(log.contains("Tagging request with existing tag"));
}

TEST_F(DispatchTest, LoopedInviteIsRefusedOrGoesToTheLoopbackTrunk) {
    // The leg stands for a call the exchange placed itself. The INVITE below has the same Call-ID
    // and carries the leg's local tag as its From tag, which is how the exchange's own request
    // looks when it comes back.
    int own = outgoing_leg("loop-1", "ourtag");
    receive({.method = "INVITE", .call_id = "loop-1", .from = "<sip:pbx@pbx.test>;tag=ourtag"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 482);
    EXPECT_EQ(S(a.reason), "Loop Detected");
    EXPECT_EQ(S(a.to.tag()), md5_tag("sip:bob@pbx.test", "loop-1"));
    // The one leg still in use is the outgoing one made above; the refused INVITE took none.
    EXPECT_EQ(used_legs(), 1);

    // With detection off the same INVITE is accepted as a second call. Both legs then share one
    // Call-ID, so the map holds two entries for "loop-1", and a lookup by Call-ID alone cannot
    // tell them apart; the tags do.
    settings.set(s_loop_detection, "false");
    sip_packet p = receive({.method = "INVITE", .call_id = "loop-1", .from = "<sip:pbx@pbx.test>;tag=ourtag"});
    EXPECT_TRUE(answers().empty());
    ASSERT_EQ(used_legs(), 2);
    ASSERT_NE(p.call_port_index, own);
    // The index is used on the next line, so a packet without a leg has to stop the test here.
    ASSERT_GE(p.call_port_index, 0);
    EXPECT_EQ(S(call_ports[p.call_port_index].trunk_name), "lo");
    EXPECT_EQ(call_port_map.count(str("loop-1")), 2u);
}

TEST_F(DispatchTest, ByeEndsTheLegAfterTheLegHandledIt) {
    receive({.method = "INVITE", .call_id = "call-b"});
    str tag = call_ports[0].local_party.tag();
    // Drops the events the INVITE caused, so that the exact count of two below belongs to the BYE.
    take_ctrl_events();
    receive({.method = "BYE", .call_id = "call-b", .to = "<sip:bob@pbx.test>;tag=" + S(tag), .cseq = 2});
    EXPECT_EQ(used_legs(), 0);
    EXPECT_EQ(call_port_map.count(str("call-b")), 0u);
    std::vector<std::string> events = take_ctrl_events();
    ASSERT_EQ(events.size(), 2u);
    // The Call-ID element towards the control half holds the slot number of the leg, here 0, and
    // not the SIP Call-ID "call-b".
    EXPECT_EQ(element(events, "DialogHangup", "Call-ID"), "0");
    EXPECT_EQ(element(events, "DialogHangup", "Reason"), "reject");
    // The order matters: the hangup with its reason comes from the leg's own handling, and the end
    // of the dialog may follow only after it, once the leg is released.
    EXPECT_NE(events[0].find("DialogHangup"), std::string::npos);
    EXPECT_NE(events[1].find("<sns:DialogEND><Call-ID>0</Call-ID></sns:DialogEND>"), std::string::npos);
}

// The same ACK is sent to a leg in state 486 and to one in state 200. After a final refusal the
// ACK completes the transaction and the leg is released with both closing events; after 200 it
// confirms the call, so the leg stays and no event is raised.
TEST_F(DispatchTest, AckEndsOnlyARejectedLeg) {
    for (int state : {486, 200}) {
        answers().clear();
        receive({.method = "INVITE", .call_id = "call-k"});
        // The second pass need not get slot 0 again, so the slot is derived from the allocation
        // counter, which stands one past the leg just taken.
        int slot = next_call_port - 1;
        str tag = call_ports[slot].local_party.tag();
        // The state is forced by hand; no answer was really sent for it. It must be set before the
        // ACK arrives, because the ACK is judged by it.
        call_ports[slot].state_code = state;
        take_ctrl_events();
        receive({.method = "ACK", .call_id = "call-k", .to = "<sip:bob@pbx.test>;tag=" + S(tag)});
        std::vector<std::string> events = take_ctrl_events();
        if (state == 486) {
            EXPECT_TRUE(call_ports[slot].is_free());
            EXPECT_EQ(count_events(events, "DialogHangup"), 1);
            EXPECT_EQ(count_events(events, "DialogEND"), 1);
        } else {
            EXPECT_FALSE(call_ports[slot].is_free());
            EXPECT_TRUE(events.empty());
        }
    }
}

TEST_F(DispatchTest, CancelGetsTheLegsTag) {
    receive({.method = "INVITE", .call_id = "call-c"});
    str tag = call_ports[0].local_party.tag();
    // The control half has taken the call, which is ringing.
    call_ports[0].policy_known = true;
    call_ports[0].dialog_known = true;
    // An INVITE waits in the policy queue until the control half has decided. The test skips that
    // step, so it has to hand the waiting INVITE to the leg itself; the CANCEL needs it to answer
    // the INVITE.
    call_ports[0].last_invite_received = call_ports[0].policy_queue.front();
    // Legs send through their own sender, separate from the dispatcher's. The fixture does not
    // replace or restore that one, so the test has to put the old one back itself.
    leg_sender old_leg_sender = set_leg_sender(capture_answer);
    // The receive path found the leg by the remote tag.
    sip_packet cancel = receive({.method = "CANCEL", .call_id = "call-c"});
    set_leg_sender(old_leg_sender);
    // The CANCEL came without a To tag; the dispatcher found the leg and gave the request the
    // leg's tag.
    EXPECT_EQ(cancel.to.tag(), tag);
    // Two answers are expected: first the one to the CANCEL itself, then the one that ends the
    // INVITE.
    ASSERT_EQ(answers().size(), 2u);
    EXPECT_EQ(S(answers()[0].cseq_method), "CANCEL");
    EXPECT_EQ(call_ports[0].state_code, 487);
    // The leg answered the INVITE 487: the ACK ends the leg.
    receive({.method = "ACK", .call_id = "call-c", .to = "<sip:bob@pbx.test>;tag=" + S(tag)});
    EXPECT_EQ(used_legs(), 0);
}

TEST_F(DispatchTest, RequestInALegClearsTryingAndCountsAsAuthenticated) {
    receive({.method = "INVITE", .call_id = "call-t"});
    EXPECT_TRUE(call_ports[0].trying_sent);
    str tag = call_ports[0].local_party.tag();
    // The control half has taken the call: the INFO is handled in the dialog.
    call_ports[0].policy_known = true;
    call_ports[0].dialog_known = true;
    std::vector<sip_packet> leg_answers;
    // The lambda below captures nothing, so it reaches the local vector through a static pointer.
    // The pointer is valid only while this test runs, which is one more reason to restore the
    // sender right after the request.
    static std::vector<sip_packet>* into = nullptr;
    into = &leg_answers;
    leg_sender old_leg_sender = set_leg_sender([](const sip_packet& p) { into->push_back(p); });
    receive({.method = "INFO", .call_id = "call-t", .to = "<sip:bob@pbx.test>;tag=" + S(tag), .cseq = 2});
    set_leg_sender(old_leg_sender);
    // The INVITE set this flag, as checked above; a further request inside the leg must clear it.
    EXPECT_FALSE(call_ports[0].trying_sent);
    ASSERT_EQ(leg_answers.size(), 1u);
    EXPECT_EQ(S(leg_answers[0].cseq_method), "INFO");
    EXPECT_TRUE(answers().empty());
}

TEST_F(DispatchTest, InviteRateLimitRefusesNewCalls) {
    log_capture log;
    settings.set(s_max_udp_invite, "10");
    // Eleven calls inside the current second (stamped ahead, so none ages
    // out while the test runs).
    rtimestamp ahead = rtimestamp::now() + rtimestamp::from_seconds(30);
    // The limit of 10 is exceeded only when more than ten calls are already counted: the eleventh
    // still finds ten and passes, and the INVITE below is the twelfth, finds eleven and is
    // refused.
    for (int i = 0; i < 11; i++) EXPECT_FALSE(check_invite_rate_at(ahead));
    receive({.method = "INVITE", .call_id = "call-12"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 501);
    EXPECT_EQ(S(a.reason), "Temporarily Unavailable");
    EXPECT_EQ(log.count("DoS protection: Not accepting more calls"), 1);
    EXPECT_EQ(used_legs(), 0);

    clear_invite_rate();
    receive({.method = "INVITE", .call_id = "call-13"});
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(used_legs(), 1);
    // The admitted call takes one entry in the emptied ring.
    EXPECT_EQ(invite_rate_size(), 1);

    // A negative limit refuses every new call; requests inside legs pass.
    settings.set(s_max_udp_invite, "-1");
    receive({.method = "INVITE", .call_id = "call-14"});
    EXPECT_EQ(only_answer().status, 501);
    // The leg of "call-13" is still in use, and the INFO carries its tag, so the request goes to
    // the leg without passing the limit for new calls.
    receive({.method = "INFO", .call_id = "call-13",
             .to = "<sip:bob@pbx.test>;tag=" + S(call_ports[0].local_party.tag())});
    EXPECT_TRUE(answers().empty());
}

// A flood of new calls from strangers fills the rate of the second; the
// registered devices of the exchange still call (their credentials are
// checked by the leg as always), and take no slot from the strangers.
TEST_F(DispatchTest, InviteRateLimitSparesTheSourcesOfAcceptedRegistrations) {
    settings.set(s_max_udp_invite, "10");
    rtimestamp ahead = rtimestamp::now() + rtimestamp::from_seconds(30);
    for (int i = 0; i < 11; i++) EXPECT_FALSE(check_invite_rate_at(ahead));
    // The address table leads from transport, host and port to the key of a registration record,
    // and the record says whether it was accepted. Both are needed for the exemption, so the
    // second record has an address entry but is not accepted.
    reg_in& record = reg_ins[str("reg-known")];
    record.accepted = true;
    ipadr2regs.insert(str("udp:127.0.0.1:5070"), str("reg-known"), str("alice"));
    reg_in& waiting = reg_ins[str("reg-waiting")];
    waiting.accepted = false;
    ipadr2regs.insert(str("udp:127.0.0.1:5072"), str("reg-waiting"), str("carol"));
    struct {
        const char* name;
        int port;
        bool refused;
    } cases[] = {
        {"the source of an accepted registration", 5070, false},
        {"another port of the same host", 5071, true},
        {"a source whose registration is not accepted", 5072, true},
    };
    int legs = 0;
    for (const auto& c : cases) {
        answers().clear();
        // Each case has its own Call-ID, so it counts as a new call and not as a repeat, and its
        // Via names the port it really comes from.
        message_spec m{.method = "INVITE", .call_id = std::string("rate-") + std::to_string(c.port),
                       .via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(c.port) + ";branch=z9hG4bK-1;rport"};
        receive(m, transport_udp, loopback(c.port));
        if (c.refused) {
            sip_packet a = only_answer();
            EXPECT_EQ(a.status, 501) << c.name;
        } else {
            EXPECT_TRUE(answers().empty()) << c.name;
            legs++;
        }
        EXPECT_EQ(used_legs(), legs) << c.name;
    }
    // Still the eleven entries made above: the exempt call was not counted, and the two refused
    // ones were not either.
    EXPECT_EQ(invite_rate_size(), 11);
}

TEST_F(DispatchTest, CpuLimitRefusesNewCalls) {
    // The fixture sets the threshold to 50, and the load must be above it to refuse a call: 51 is
    // refused with a mail to the administrator, 50 further down is admitted.
    fake_load() = 51;
    receive({.method = "INVITE", .call_id = "cpu-1"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 501);
    EXPECT_EQ(S(a.reason), "Temporarily Unavailable");
    std::vector<std::string> events = take_ctrl_events();
    EXPECT_EQ(element(events, "AdminEmail", "Type"), "email_cpu_limit");
    EXPECT_EQ(element(events, "AdminEmail", "Subject"), "CPU Limit");
    EXPECT_EQ(element(events, "AdminEmail", "Body"),
              "CPU meter shows 51, which is over the threshold of 50. Therefore, a new call has been rejected");
    fake_load() = 50;
    receive({.method = "INVITE", .call_id = "cpu-2"});
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(used_legs(), 1);
}

namespace {
// The dispatcher asks for the backlog through a plain function, so the value lives outside the
// test and can be changed between two requests.
int fake_backlog_ms = 0;
int read_fake_backlog() { return fake_backlog_ms; }
}  // namespace

TEST_F(DispatchTest, CallControlBacklogRefusesNewCallsWith503BeforeALeg) {
    log_capture log;
    // The fixture does not know this reader, so the test restores it in its last line. The rate
    // limit of 100 is far above the number of calls made here, so a refusal cannot come from it
    // while the ring still counts the admitted ones.
    backlog_reader old = set_call_control_backlog_reader(read_fake_backlog);
    settings.set(s_max_udp_invite, "100");
    clear_invite_rate();
    // Just below the limit a call is admitted; at the limit the next ones
    // are refused at once with a Retry-After, and no leg or rate slot is
    // taken; a request of the admitted leg still reaches it.
    fake_backlog_ms = call_control_backlog_limit_ms - 1;
    // One millisecond below the limit admits the call and the limit itself refuses it, so the
    // comparison includes the limit.
    receive({.method = "INVITE", .call_id = "bl-0"});
    EXPECT_EQ(used_legs(), 1);
    fake_backlog_ms = call_control_backlog_limit_ms;
    for (int i = 1; i <= 20; i++) {
        answers().clear();
        receive({.method = "INVITE", .call_id = "bl-" + std::to_string(i)});
        sip_packet a = only_answer();
        ASSERT_EQ(a.status, 503);
        EXPECT_EQ(S(a.reason), "Service Unavailable");
        // The wait is checked as a range from 2 to 10 seconds, not as a fixed number.
        int retry = a.get_header(str("Retry-After")).to_int();
        EXPECT_GE(retry, 2);
        EXPECT_LE(retry, 10);
        EXPECT_FALSE(a.to.tag().empty());
    }
    EXPECT_EQ(used_legs(), 1);
    EXPECT_EQ(call_port_map.count(str("bl-1")), 0u);
    EXPECT_EQ(invite_rate_size(), 1);
    // Twenty refusals write one line, at the start of the overload. The 500 in the text is the
    // reported backlog, which the test set to exactly the limit.
    EXPECT_EQ(log.count("Call control is 500 ms behind, new calls are refused with 503"), 1);
    fake_backlog_ms = 0;
    answers().clear();
    // The end of the overload is noticed by the next new call, not by the backlog falling: this
    // INVITE gets a leg and causes the line with the count of 20 from the loop above.
    receive({.method = "INVITE", .call_id = "bl-21"});
    EXPECT_EQ(used_legs(), 2);
    EXPECT_EQ(log.count("Call control caught up, 20 new calls were refused with 503"), 1);
    set_call_control_backlog_reader(old);
}

TEST_F(DispatchTest, NoFreeLegRefusesNewCalls) {
    log_capture log;
    // Takes every slot with a leg of its own Call-ID. The tag may be the same for all of them,
    // since the Call-IDs already differ.
    for (int i = 0; i < call_port_count; i++) outgoing_leg(("busy-" + std::to_string(i)).c_str(), "t");
    receive({.method = "INVITE", .call_id = "one-more"});
    // The first call is refused too, but its answer is thrown away so that the one examined below
    // belongs to the second. Both refusals together must have logged a single line.
    answers().clear();
    receive({.method = "INVITE", .call_id = "one-too-many"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(S(a.reason), "Service Unavailable");
    int retry = a.get_header(c_retry_after).to_int();
    EXPECT_GE(retry, 2);
    EXPECT_LE(retry, 10);
    EXPECT_EQ(call_port_map.count(str("one-too-many")), 0u);
    EXPECT_EQ(log.count("Every leg is in use, new calls are refused with 503"), 1);
    // The next call that gets a leg reports how many went without.
    release_call_port(call_port_map.find(str("busy-0"))->second);
    receive({.method = "INVITE", .call_id = "room-again"});
    EXPECT_EQ(call_port_map.count(str("room-again")), 1u);
    // The count of 2 covers "one-more" and "one-too-many".
    EXPECT_EQ(log.count("A leg is free again, 2 new calls were refused with 503"), 1);
}

TEST_F(DispatchTest, OutboundProxyOfANewLeg) {
    log_capture log;
    // Behind NAT: the Via names a private address, the datagram came from
    // the NAT's public port.
    sip_packet p = receive({.method = "INVITE", .call_id = "nat-1", .via = "SIP/2.0/UDP 10.0.0.5:5060;branch=z9hG4bK-n"},
                           transport_udp, loopback(40000));
    ASSERT_GE(p.call_port_index, 0);
    EXPECT_EQ(S(call_ports[p.call_port_index].outbound_proxy), "sip:127.0.0.1:40000;transport=udp");
    EXPECT_TRUE(call_ports[p.call_port_index].flow_bound);
    EXPECT_TRUE(log.contains("because UDP packet source did not match the via header"));

    // Over a TCP connection on which a registration keeps its flow.
    reg_ins[str("reg-flow")].transport = transport_tcp;
    sip_connections[str("127.0.0.1:40001")].registrations.insert(str("reg-flow"));
    sip_packet q = receive({.method = "INVITE", .call_id = "flow-1", .via = "SIP/2.0/TCP 127.0.0.1:40001;branch=z9hG4bK-f"},
                           transport_tcp, loopback(40001), "127.0.0.1:40001");
    ASSERT_GE(q.call_port_index, 0);
    EXPECT_EQ(S(call_ports[q.call_port_index].outbound_proxy), "sip:127.0.0.1:40001;transport=tcp");
    EXPECT_TRUE(call_ports[q.call_port_index].flow_bound);
}

TEST_F(DispatchTest, RegistrationFollowsItsDeviceAndForgetsItsAuthentication) {
    log_capture log;
    message_spec reg{.method = "REGISTER", .uri = "sip:pbx.test", .call_id = "reg-a",
                     .from = "<sip:201@pbx.test>;tag=r1", .to = "<sip:201@pbx.test>",
                     .via = "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r;rport"};
    sip_packet first = receive(reg);
    EXPECT_EQ(S(first.to.tag()), md5_tag("sip:pbx.test", "reg-a"));
    ASSERT_EQ(reg_ins.count(str("reg-a")), 1u);
    EXPECT_EQ(ipadr2regs.count(str("udp:127.0.0.1:5070")), 1u);
    // The reference is read again after the later requests, so it relies on a move changing this
    // record in place. Sender, acceptance and credit are set by hand to stand for a registration
    // that had been accepted.
    reg_in& record = reg_ins[str("reg-a")];
    record.from = first.from;
    record.accepted = true;
    record.auth_credit = 100;
    take_ctrl_events();

    // Same Call-ID from a new port, twice.
    reg.via = "SIP/2.0/UDP 127.0.0.1:5071;branch=z9hG4bK-r2;rport";
    receive(reg, transport_udp, loopback(5071));
    // The second request finds the source already moved to port 5071, so there is one log line and
    // one mail for the two.
    receive(reg, transport_udp, loopback(5071));
    EXPECT_EQ(log.count("Source address for <sip:201@pbx.test>;tag=r1 has changed from "
                        "udp:127.0.0.1:5070 to udp:127.0.0.1:5071"),
              1);
    std::vector<std::string> events = take_ctrl_events();
    EXPECT_EQ(count_events(events, "AdminEmail"), 1);
    EXPECT_EQ(element(events, "AdminEmail", "Type"), "email_address_change");
    EXPECT_EQ(element(events, "AdminEmail", "Subject"), "Address change for sip:201@pbx.test");
    EXPECT_NE(element(events, "AdminEmail", "Attachment").find("REGISTER sip:pbx.test SIP/2.0"), std::string::npos);
    // The entry of the old address must be replaced, not joined by a second one; otherwise port
    // 5070 would still lead to this registration.
    EXPECT_EQ(ipadr2regs.size(), 1u);
    EXPECT_EQ(ipadr2regs.count(str("udp:127.0.0.1:5071")), 1u);
    EXPECT_EQ(record.source, loopback(5071));
    // Acceptance and credit were earned at the old address, so a move takes both away although the
    // Call-ID is the same.
    EXPECT_FALSE(record.accepted);
    EXPECT_EQ(record.auth_credit, 0);

    // A SUBSCRIBE that moves sends no e-mail.
    receive({.method = "SUBSCRIBE", .call_id = "reg-a", .from = "<sip:201@pbx.test>;tag=r1",
             .to = "<sip:201@pbx.test>;tag=x", .extra = "Event: dialog\r\n"},
            transport_tcp, loopback(5072), "127.0.0.1:5072");
    EXPECT_EQ(count_events(take_ctrl_events(), "AdminEmail"), 0);
    // The key starts with the transport, so a change from UDP to TCP is a move as well. The To tag
    // does not lead to a 410 here because a record with this Call-ID exists.
    EXPECT_EQ(ipadr2regs.count(str("tcp:127.0.0.1:5072")), 1u);
    EXPECT_EQ(ipadr2regs.size(), 1u);
}

// Without a To tag the SUBSCRIBE is a new subscription, so the dispatcher tags it and creates the
// record; with a tag and no record it would have been answered 410.
TEST_F(DispatchTest, NewSubscriptionCreatesARecord) {
    sip_packet p = receive({.method = "SUBSCRIBE", .call_id = "sub-1", .extra = "Event: message-summary\r\n"});
    EXPECT_EQ(S(p.to.tag()), md5_tag("sip:bob@pbx.test", "sub-1"));
    ASSERT_EQ(reg_ins.count(str("sub-1")), 1u);
    EXPECT_EQ(reg_ins[str("sub-1")].transport, transport_udp);
    EXPECT_TRUE(answers().empty());   // the registrar answers
}

TEST_F(DispatchTest, RequestInsideARegistrationGoesToTheRegistrar) {
    // A record under the request's Call-ID is enough to route the NOTIFY to the registrar. The
    // same method without a record gets 404, so the 500 shows which path was taken.
    reg_ins[str("reg-i")].call_id = str("reg-i");
    receive({.method = "NOTIFY", .call_id = "reg-i", .to = "<sip:bob@pbx.test>;tag=a"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(S(a.reason), "Not Implemented");
}

// With the multicast setting on, a SUBSCRIBE for this event bypasses the registrar and leaves no
// record. With it off, the same event is treated as an ordinary subscription and gets one.
TEST_F(DispatchTest, UaProfileSubscriptionsGoToProfileDelivery) {
    settings.set(s_sip_mcast_net, "true");
    receive({.method = "SUBSCRIBE", .uri = "sip:MAC%3a000413@224.0.1.75", .call_id = "pnp-1",
             .extra = "Event: ua-profile;profile-type=device;vendor=\"x\"\r\n"});
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(reg_ins.empty());
    settings.set(s_sip_mcast_net, "false");
    receive({.method = "SUBSCRIBE", .call_id = "pnp-2", .extra = "Event: UA-Profile\r\n"});
    EXPECT_EQ(reg_ins.count(str("pnp-2")), 1u);
}

TEST_F(DispatchTest, MessageGoesToTheControlSide) {
    reg_in& record = reg_ins[str("reg-m")];
    record.call_id = str("reg-m");
    record.from = sip_address(str("<sip:alice@pbx.test>"));
    record.transport = transport_udp;
    record.source = loopback(5070);
    // The MESSAGE has a Call-ID of its own, so the sender's registration can be found only through
    // this address entry; its key is what the event reports as Id.
    ipadr2regs.emplace(str("udp:127.0.0.1:5070"), str("reg-m"));
    receive({.method = "MESSAGE", .call_id = "msg-1", .to = "<sip:bob@pbx.test>",
             .extra = "Subject: Hi <there>\r\n", .content_type = "text/plain", .body = "hello & bye"});
    sip_packet a = only_answer();
    EXPECT_EQ(a.status, 200);
    std::vector<std::string> events = take_ctrl_events();
    // The values are placed inside XML, so angle brackets and ampersands have to arrive escaped.
    // element() returns the raw text, which is why the entities are visible here.
    EXPECT_EQ(element(events, "Message", "From"), "&lt;sip:alice@pbx.test&gt;;tag=ft1");
    EXPECT_EQ(element(events, "Message", "To"), "&lt;sip:bob@pbx.test&gt;");
    EXPECT_EQ(element(events, "Message", "Type"), "text/plain");
    EXPECT_EQ(element(events, "Message", "Body"), "hello &amp; bye");
    EXPECT_EQ(element(events, "Message", "Subject"), "Hi &lt;there&gt;");
    EXPECT_EQ(element(events, "Message", "Id"), "reg-m");
}

// Configuration messages need a sender authenticated by its connection:
// a TLS connection from the address of an accepted registration of the
// same URI. Nothing else counts, in any spelling of the type.
TEST_F(DispatchTest, ConfigurationMessagesNeedAnAuthenticatedSender) {
    reg_in& record = reg_ins[str("reg-tls")];
    record.call_id = str("reg-tls");
    record.from = sip_address(str("<sip:alice@pbx.test>"));
    record.transport = transport_tls;
    record.source = loopback(5061);
    record.accepted = true;
    ipadr2regs.emplace(str("tls:127.0.0.1:5061"), str("reg-tls"));
    // Every row of the table sends this TLS Via, including those received over UDP. What a device
    // writes there must not count: the transport and source the packet really had decide.
    const std::string tls_via = "SIP/2.0/TLS 127.0.0.1:5061;branch=z9hG4bK-c";
    struct {
        const char* name;
        const char* content_type;
        int transport;
        int port;
        const char* socket;
        const char* extra;
        int code;
    } cases[] = {
        {"TLS from the registration", "x-pbx-config", transport_tls, 5061, "127.0.0.1:5061", "", 200},
        {"TLS with a matching preferred identity", "x-pbx-config", transport_tls, 5061, "127.0.0.1:5061",
         "P-Preferred-Identity: <sip:alice@pbx.test>\r\n", 200},
        {"TLS with another preferred identity", "x-pbx-config", transport_tls, 5061, "127.0.0.1:5061",
         "P-Preferred-Identity: <sip:mallory@pbx.test>\r\n", 403},
        {"UDP from the same address", "x-pbx-config", transport_udp, 5061, "udp:5060", "", 403},
        {"TLS from another port", "x-pbx-config", transport_tls, 5062, "127.0.0.1:5062", "", 403},
        {"tunnelled with a TLS transport item", "x-pbx-config", transport_tls, 5061, "t:192.0.2.50:5061", "", 403},
        {"type with a parameter", "x-pbx-config;a=b", transport_udp, 5061, "udp:5060", "", 403},
        {"type in capitals with blanks", " X-PBX-Config ; a=b", transport_udp, 5061, "udp:5060", "", 403},
        {"other type over UDP", "text/plain", transport_udp, 5061, "udp:5060", "", 200},
    };
    for (const auto& c : cases) {
        answers().clear();
        take_ctrl_events();
        receive({.method = "MESSAGE", .via = tls_via, .extra = c.extra, .content_type = c.content_type,
                 .body = "<config/>"},
                c.transport, loopback(c.port), c.socket);
        ASSERT_EQ(answers().size(), 1u) << c.name;
        EXPECT_EQ(answers()[0].status, c.code) << c.name;
        if (c.code == 403) { EXPECT_EQ(S(answers()[0].reason), "Authentication Required") << c.name; }
        // A refused message must not reach the control half at all, so a 403 goes with no Message
        // event and a 200 with exactly one.
        EXPECT_EQ(count_events(take_ctrl_events(), "Message"), c.code == 200 ? 1 : 0) << c.name;
    }

    // The same device after its registration moved to another address: the
    // old acceptance no longer authenticates anything.
    receive({.method = "REGISTER", .uri = "sip:pbx.test", .call_id = "reg-tls", .to = "<sip:alice@pbx.test>",
             .via = "SIP/2.0/TLS 127.0.0.1:5063;branch=z9hG4bK-m"},
            transport_tls, loopback(5063), "127.0.0.1:5063");
    EXPECT_FALSE(record.accepted);
    answers().clear();
    receive({.method = "MESSAGE", .via = tls_via, .content_type = "x-pbx-config", .body = "<config/>"}, transport_tls,
            loopback(5063), "127.0.0.1:5063");
    // The message comes from the very address the record now holds, over TLS, and is still
    // refused, because the move withdrew the acceptance.
    EXPECT_EQ(only_answer().status, 403);
}
