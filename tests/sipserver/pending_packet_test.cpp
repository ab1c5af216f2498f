// Pending packets and sending: numbering, CSeq numbers of dialogs, the
// branch and the server's own Via, the destination jobs of requests and
// responses, and what is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "security/hash_text.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"
#include "send_fixture.h"

using namespace send_test;

namespace {

TEST_F(SendTest, PacketsAreNumberedDownwardsAndListedNewestFirst) {
    udp_peer peer;
    log_capture log;
    send_packet(request_to_peer("OPTIONS", peer, "a@pbx"));
    int first = newest_number();
    EXPECT_LT(first, 0);   // -1 in a fresh process
    send_packet(request_to_peer("OPTIONS", peer, "b@pbx"));
    ASSERT_EQ(pending_packets.size(), 2u);
    EXPECT_EQ(pending_packets.begin()->first, first - 1);
    EXPECT_EQ(pending_packets.rbegin()->first, first);
    // Log lines name the packet by its absolute value.
    EXPECT_TRUE(log.contains("Resolve " + std::to_string(1 - first) + ": url sip:bob@127.0.0.1:"));
    std::string listing = S(print_pending_packets());
    EXPECT_LT(listing.find(std::to_string(first - 1) + " 0 OPTIONS sip:bob@127.0.0.1:"),
              listing.find(std::to_string(first) + " 0 OPTIONS"));
    EXPECT_NE(listing.find("<br>\r\n"), std::string::npos);
    EXPECT_EQ(pending_packets_size(), 2);
    route_pending_packet(-7);
    EXPECT_EQ(log.count("Could not find packet with number 7"), 1);
}

TEST_F(SendTest, DialogCseqNumbers) {
    init_dialog_cseq(str("d@pbx"), str("fromtag1"));
    dialog_cseqs[str("d@pbx fromtag1")].next = 100;
    init_dialog_cseq(str("d@pbx"), str("fromtag1"));   // an existing entry stays
    EXPECT_EQ(next_dialog_cseq(m_info, str("d@pbx"), str("fromtag1")), 100u);
    EXPECT_EQ(next_dialog_cseq(m_invite, str("d@pbx"), str("fromtag1")), 101u);
    EXPECT_EQ(next_dialog_cseq(m_ack, str("d@pbx"), str("fromtag1")), 101u);
    EXPECT_EQ(next_dialog_cseq(m_cancel, str("d@pbx"), str("fromtag1")), 101u);
    EXPECT_EQ(next_dialog_cseq(m_bye, str("d@pbx"), str("fromtag1")), 102u);
    EXPECT_EQ(dialog_cseqs_size(), 1);
    // A dialog without entry: random numbers from 1 up, nothing stored.
    unsigned a = next_dialog_cseq(m_options, str("x@pbx"), str("t"));
    unsigned b = next_dialog_cseq(m_options, str("x@pbx"), str("t"));
    EXPECT_GE(a, 1u);
    EXPECT_LT(a, 0x80000000u);
    EXPECT_NE(a, b);
    EXPECT_EQ(dialog_cseqs_size(), 1);
    // A fresh entry starts below 32768; the key without a tag is the Call-ID.
    init_dialog_cseq(str("e@pbx"), str());
    EXPECT_LT(dialog_cseqs[str("e@pbx")].next, 32768);
    erase_dialog_cseq(str("e@pbx"), str());
    EXPECT_EQ(dialog_cseqs.count(str("e@pbx")), 0u);
}

TEST_F(SendTest, OwnViaBranchAndCseqOnTheWire) {
    udp_peer peer;
    init_dialog_cseq(str("call-1@pbx"), str("fromtag1"));
    dialog_cseqs[str("call-1@pbx fromtag1")].next = 100;
    send_packet(request_to_peer("MESSAGE", peer));
    std::string text = peer.receive(2000);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.rfind("MESSAGE sip:bob@127.0.0.1:", 0), 0u);
    std::string branch = ";branch=z9hG4bK-" + S(md5_hex(str("call-1@pbx 100MESSAGE")));
    EXPECT_EQ(header_of(text, "Via"), "SIP/2.0/UDP 127.0.0.1:" + std::to_string(local_port) + branch + ";rport");
    EXPECT_EQ(header_of(text, "CSeq"), "100 MESSAGE");
    EXPECT_EQ(S(newest().packet.branch), branch);
    EXPECT_EQ(newest().transport, 1);
    EXPECT_EQ(S(newest().socket_name), "udp:1");
    // A proxied request's branch includes the branch of its first Via.
    sip_packet proxied = request_to_peer("MESSAGE", peer, "p@pbx");
    proxied.via.push_back(str("SIP/2.0/UDP 10.1.1.1;branch=z9hG4bKabc"));
    proxied.cseq = 5;
    EXPECT_EQ(S(transaction_branch(proxied)), ";branch=z9hG4bK-" + S(md5_hex(str("p@pbx z9hG4bKabc 5MESSAGE"))));
    // An ACK of an INVITE transaction is keyed as the INVITE.
    sip_packet ack = request_to_peer("ACK", peer, "p@pbx");
    ack.cseq = 5;
    ack.invite_ack = true;
    EXPECT_EQ(S(transaction_branch(ack)), ";branch=z9hG4bK-" + S(md5_hex(str("p@pbx 5INVITE"))));
}

TEST_F(SendTest, SameTransactionSameBranchAndCancelFollowsItsInvite) {
    udp_peer peer;
    sip_packet invite = request_to_peer("INVITE", peer);
    invite.cseq = 7;   // no dialog entry: the server numbers it
    send_packet(invite);
    ASSERT_FALSE(peer.receive(2000).empty());
    pending_packet& inv = newest();
    str invite_branch = inv.packet.branch;
    sip_packet cancel = request("CANCEL", "sip:bob@elsewhere.example.com");
    cancel.cseq = inv.packet.cseq;   // the leg gives CANCEL its INVITE's number
    send_packet(cancel);
    std::string text = peer.receive(2000);
    ASSERT_FALSE(text.empty()) << "the CANCEL goes where the INVITE went";
    EXPECT_EQ(text.rfind("CANCEL ", 0), 0u);
    EXPECT_NE(header_of(text, "Via").find(S(invite_branch)), std::string::npos);
    EXPECT_EQ(header_of(text, "CSeq"), std::to_string(inv.packet.cseq) + " CANCEL");
}

TEST_F(SendTest, RequestsWithoutFromToOrCallIdAreDropped) {
    struct {
        const char* what;
        const char* log;
    } cases[] = {{"from", "send_packet: From missing c@pbx"},
                 {"to", "send_packet: To missing c@pbx"},
                 {"call-id", "send_packet: Call-ID missing "}};
    for (auto& c : cases) {
        log_capture log;
        sip_packet r = request("OPTIONS", "sip:127.0.0.1", "c@pbx");
        if (std::string(c.what) == "from") r.from = sip_address();
        if (std::string(c.what) == "to") r.to = sip_address();
        if (std::string(c.what) == "call-id") r.call_id = str();
        send_packet(r);
        EXPECT_EQ(log.count(c.log), 1) << c.what;
        EXPECT_TRUE(pending_packets.empty()) << c.what;
    }
}

TEST_F(SendTest, RequestDestinationJobs) {
    struct {
        const char* uri;
        const char* proxy;
        const char* route;
        std::vector<std::string> first_jobs;   // Resolve lines until the first DNS wait
    } cases[] = {
        {"sip:10.0.0.1;maddr=gw.example.com;transport=TLS", "", "",
         {"aaaa tls gw.example.com 5061"}},
        {"sip:gw.example.com;transport=TLS", "", "",
         {"url sip:gw.example.com;transport=TLS", "a tls gw.example.com 5061"}},
        {"sip:bob@pbx.test", "sip:proxy.example.com:5070", "",
         {"url sip:proxy.example.com:5070", "a udp proxy.example.com 5070"}},
        {"sip:bob@pbx.test", "proxy.example.com", "",
         {"url sip:proxy.example.com", "naptr proxy.example.com"}},
        {"sip:bob@pbx.test", "sip:proxy.example.com", "<sip:edge.example.com:5080;lr>",
         {"url sip:edge.example.com:5080;lr", "a udp edge.example.com 5080"}},
        {"sips:bob@pbx.test", "", "",
         {"url sips:bob@pbx.test", "naptrs pbx.test"}},
    };
    for (auto& c : cases) {
        clear_pending_packets();
        dns_services.clear();
        dns_services.server = name_server();
        log_capture log;
        sip_packet r = request("OPTIONS", c.uri);
        r.outbound_proxy = str(c.proxy);
        if (*c.route) r.add_route(str(c.route));
        send_packet(r);
        EXPECT_EQ(resolve_jobs(log), c.first_jobs) << c.uri << " " << c.proxy;
    }
    // A strict route leaves the request URI as the next hop.
    log_capture log;
    sip_packet r = request("OPTIONS", "sip:next.example.com:5090");
    r.add_route(str("<sip:edge.example.com>"));
    r.strict_route = true;
    send_packet(r);
    EXPECT_EQ(resolve_jobs(log).front(), "url sip:next.example.com:5090");
}

TEST_F(SendTest, LoopbackProxyUsesTheLocalUdpPort) {
    sip_packet r = request("OPTIONS", "sip:bob@pbx.test");
    r.outbound_proxy = str("sip:loopback");
    log_capture log;
    send_packet(r);
    EXPECT_EQ(resolve_jobs(log), (std::vector<std::string>{"udp 127.0.0.1 " + std::to_string(local_port)}));
}

TEST_F(SendTest, EnumRequestUriBecomesAnEnumJob) {
    log_capture log;
    send_packet(request("INVITE", "sip:+4930123@e164.arpa;enum=TRUE"));
    EXPECT_EQ(log.count("Converting phone +4930123 into 3.2.1.0.3.9.4.e164.arpa"), 1);
    EXPECT_EQ(resolve_jobs(log), (std::vector<std::string>{"enum 3.2.1.0.3.9.4.e164.arpa"}));
    EXPECT_EQ(last_query_name(), "3.2.1.0.3.9.4.e164.arpa");
}

TEST_F(SendTest, ExplicitDestinationListRaisesTheBudget) {
    udp_peer peer;
    sip_packet r = request("OPTIONS", "sip:ignored.example.com");
    r.discover_lines = B("udp 127.0.0.1 " + std::to_string(peer.port()) + "\r\nudp 127.0.0.1 9\r\n");
    send_packet(r);
    EXPECT_FALSE(peer.receive(2000).empty());
    EXPECT_EQ(newest().budget, 50 + 8 - 1);
    EXPECT_EQ(jobs_of(newest()), (std::vector<std::string>{"udp 127.0.0.1 9"}));
}

TEST_F(SendTest, ResponseDestinationsFromTheVia) {
    udp_peer peer;
    std::string p = std::to_string(peer.port());
    struct {
        std::string via;
        std::vector<std::string> jobs;
    } cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5070;rport=" + p + ";received=127.0.0.1", {"udp 127.0.0.1 " + p}},
        {"SIP/2.0/UDP 127.0.0.1:5070;rport=" + p, {"aaaa udp 127.0.0.1 " + p, "a udp 127.0.0.1 " + p, "udp 127.0.0.1 " + p}},
        {"SIP/2.0/udp 127.0.0.1:" + p + ";branch=z9hG4bK1", {"aaaa udp 127.0.0.1 " + p, "a udp 127.0.0.1 " + p, "udp 127.0.0.1 " + p}},
        {"SIP/2.0/UDP 10.9.9.9:5070;maddr=127.0.0.1;rport=" + p, {"aaaa udp 127.0.0.1 " + p, "a udp 127.0.0.1 " + p, "udp 127.0.0.1 " + p}},
    };
    for (auto& c : cases) {
        clear_pending_packets();
        log_capture log;
        send_packet(response(200, "OK", "OPTIONS", c.via));
        EXPECT_EQ(resolve_jobs(log), c.jobs) << c.via;
        std::string text = peer.receive(2000);
        EXPECT_EQ(text.rfind("SIP/2.0 200 OK", 0), 0u) << c.via;
        // The peer's Via stays as it was, but for the protocol word that
        // names the transport actually used.
        EXPECT_NE(text.find("Via: SIP/2.0/UDP " + c.via.substr(12)), std::string::npos) << c.via;
    }
}

TEST_F(SendTest, ResponsesThatCannotBeSent) {
    {
        log_capture log;
        send_packet(response(200, "OK", "OPTIONS", "SIP/2.0/SCTP 127.0.0.1:5060"));
        EXPECT_EQ(log.count("Unsupported transport layer in SIP/2.0/SCTP"), 1);
        EXPECT_EQ(newest().transport, 0);   // nothing sent; the record waits for its lifetime
    }
    {
        log_capture log;
        sip_packet r = response(200, "OK", "ACK", "SIP/2.0/UDP 127.0.0.1:5060");
        size_t before = pending_packets.size();
        send_packet(r);
        EXPECT_EQ(pending_packets.size(), before);
        EXPECT_TRUE(resolve_jobs(log).empty());
    }
    {
        log_capture log;
        sip_packet r = response(200, "OK", "OPTIONS", "SIP/2.0/UDP 127.0.0.1:5060");
        r.via.clear();
        send_packet(r);
        r.peer = ip_address(parse_ip_address(str("192.0.2.1")), 5062);
        r.transport = 1;
        send_packet(r);
        EXPECT_EQ(log.count("Via is empty, cannot send reply"), 1);
        EXPECT_EQ(log.count("Via is empty, cannot send reply to udp:192.0.2.1:5062"), 1);
    }
    {
        // The connection a TLS response came over is gone: it is never reopened.
        log_capture log;
        sip_packet r = response(200, "OK", "OPTIONS", "SIP/2.0/TLS 127.0.0.1:5061");
        r.socket_name = str("127.0.0.1:5061");
        send_packet(r);
        EXPECT_EQ(resolve_jobs(log), (std::vector<std::string>{"tls 127.0.0.1 5061"}));
        EXPECT_EQ(log.count("Response to 127.0.0.1:5061 must be sent over existing connection"), 1);
    }
}

TEST_F(SendTest, WhichResponsesAreRepeated) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    struct {
        int status;
        const char* method;
        bool rseq;
        int leg;
        bool repeat;
        bool bytes;
    } cases[] = {{200, "INVITE", false, -1, true, false}, {486, "INVITE", false, -1, true, true},
                 {486, "INVITE", false, 3, true, false},  {200, "BYE", false, -1, false, true},
                 {180, "INVITE", true, -1, true, false},  {180, "INVITE", false, -1, false, true},
                 {183, "INVITE", true, -1, true, false},  {100, "INVITE", false, -1, false, true}};
    unsigned cseq = 1;
    for (auto& c : cases) {
        sip_packet r = response(c.status, "X", c.method, via, cseq++);
        if (c.rseq) r.add_header(c_rseq, str("1"));
        r.call_port_index = c.leg;
        send_packet(r);
        // A response that is not repeated keeps only its bytes (an answer
        // record under the same number), and so does a refusal to an INVITE
        // outside any leg, retransmitted from them; other repeated ones stay
        // whole.
        int number = newest_sent_number();
        const pending_packet* record = find_pending_packet(number);
        const answer_record* a = find_answer_record(number);
        std::string what = std::to_string(c.status) + " " + c.method + " leg " + std::to_string(c.leg);
        EXPECT_EQ(a != nullptr, c.bytes) << what;
        EXPECT_EQ(record != nullptr, !c.bytes) << what;
        EXPECT_EQ(record ? record->repeat && record->retransmit_timer.is_running() : a && a->interval == 1, c.repeat)
            << what;
    }
}

TEST_F(SendTest, NewResponseOfATransactionReplacesThePendingOne) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    send_packet(response(180, "Ringing", "INVITE", via, 3));
    send_packet(response(200, "OK", "BYE", via, 4));
    send_packet(response(486, "Busy Here", "INVITE", via, 3));
    // The 180 (kept as an answer record) is replaced; the 200 to BYE stays.
    // The 486 (kept as bytes too, retransmitted from them) is replaced in
    // its turn by a newer refusal.
    auto statuses = [] {
        std::multiset<int> out;
        for (auto& p : pending_packets) out.insert(p.second.packet.status);
        for (auto& a : answer_records) out.insert(a.second.status);
        return out;
    };
    EXPECT_EQ(statuses(), (std::multiset<int>{200, 486}));
    EXPECT_EQ(pending_packet_callids.size(), 2u);
    send_packet(response(500, "Server Internal Error", "INVITE", via, 3));
    EXPECT_EQ(statuses(), (std::multiset<int>{200, 500}));
    EXPECT_EQ(pending_packet_callids.size(), 2u);
    EXPECT_EQ(indexed_destination_records(), 1u);
}

// The records of a Call-ID come oldest first, whatever kind each became (a
// request still pending, a response kept as bytes under its number), and
// no other Call-ID's: repetition matching takes the first that fits.
// Handing a message over (send_packet_moved) puts the same bytes on the
// wire as sending a copy of it.
TEST_F(SendTest, RecordsOfACallIdOldestFirstAndAHandedOverMessageGoesOutAlike) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    send_packet(response(200, "OK", "BYE", via, 4, "same@peer"));
    int first = newest_sent_number();
    send_packet(request_to_peer("OPTIONS", peer, "same@peer"));
    int second = newest_sent_number();
    send_packet(response(200, "OK", "MESSAGE", via, 5, "same@peer"));
    int third = newest_sent_number();
    send_packet(response(200, "OK", "MESSAGE", via, 5, "same@peeR"));
    ASSERT_NE(find_answer_record(first), nullptr);
    ASSERT_NE(find_pending_packet(second), nullptr);
    EXPECT_EQ(records_of_call_id(str("same@peer")), (std::vector<int>{first, second, third}));
    EXPECT_EQ(records_of_call_id(str("same@pee")), std::vector<int>());
    EXPECT_EQ(pending_packet_callids.count(str("same@peeR")), 1u);

    clear_pending_packets();
    while (!peer.receive(200).empty()) {
    }
    sip_packet r = response(200, "OK", "BYE", via, 9, "moved@peer");
    r.add_header(c_warning, str("399 pbx \"kept\""));
    send_packet(r);
    std::string copied = peer.receive(2000);
    clear_pending_packets();
    send_packet_moved(std::move(r));
    std::string moved = peer.receive(2000);
    ASSERT_FALSE(copied.empty());
    EXPECT_EQ(moved, copied);
    const answer_record* a = find_answer_record(newest_sent_number());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(S(a->call_id), "moved@peer");
    EXPECT_EQ(S(a->printed), moved);
}

// An answer record's key texts (Call-ID, From tag, CSeq method) are the
// response's, and stay whole when the response's own record is gone; they
// live in the printed datagram (the record holds no block for them).
TEST_F(SendTest, AnswerRecordKeysAreTheResponsesOwnTexts) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    for (const char* call_id : {"call-2@peer", "a-much-longer-call-id-0123456789abcdef@host.example"}) {
        sip_packet r = response(200, "OK", "BYE", via, 7, call_id);
        str tag = r.from.tag();
        ASSERT_FALSE(tag.empty());
        send_packet(r);
        r = sip_packet();   // nothing of the message itself stays
        const answer_record* a = find_answer_record(newest_sent_number());
        ASSERT_NE(a, nullptr) << call_id;
        EXPECT_EQ(S(a->call_id), call_id);
        EXPECT_EQ(a->from_tag, tag);
        EXPECT_EQ(S(a->cseq_method), "BYE");
        EXPECT_EQ(a->cseq, 7u);
        EXPECT_TRUE(S(a->printed).find(call_id) != std::string::npos);
    }
    EXPECT_EQ(answer_records.size(), 2u);
}

// A flood of new Call-IDs earns refusals; the bound keeps what they hold
// in check: at the bound the oldest refusal goes first, successes and
// requests stay, and a repeated refusal to an INVITE that finds no room is
// sent once without retransmission state.
// After a flood the held records end over 32 s: their memory goes back to
// the system each time the count falls to a quarter of the count at the
// last step, down to the last few records (not only at the first steps);
// a small peak does not start it.
TEST_F(SendTest, FreedMemoryGoesBackInStepsDownToTheLastRecords) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    auto hold = [&](int n) {
        for (int i = 0; i < n; i++) {
            std::string call_id = "flood-" + std::to_string(i) + "@peer";
            send_packet(response(200, "OK", "REGISTER", via, 1, call_id.c_str()));
        }
        EXPECT_EQ(held_packets(), n);
    };
    // Ends every record, oldest first; the counts left when memory went back.
    auto end_all = [&] {
        std::vector<int> steps;
        std::vector<std::pair<int, str>> records;
        for (auto& a : answer_records) records.emplace_back(a.first, a.second.call_id);
        std::sort(records.begin(), records.end(), [](auto& a, auto& b) { return a.first > b.first; });
        for (auto& r : records) {
            int before = memory_give_backs();
            remove_pending_packet(r.first, r.second);
            if (memory_give_backs() != before) steps.push_back(held_packets());
        }
        return steps;
    };
    hold(5000);
    EXPECT_EQ(end_all(), (std::vector<int>{1249, 312, 78, 19}));
    hold(1000);
    EXPECT_EQ(end_all(), std::vector<int>{});
}

// A flood's answer records end microseconds apart, 32 s after it. They end
// in turns, not in a run of the timer each: a turn meets a bounded number
// of them; one that stops short has the next turn follow after a pause (in
// which the worker lets srv_run_mutex go), the others come at least the
// spacing apart; a turn run early, as the worker may run a job half a
// millisecond before its time, counts as run at its time (it is never set
// again for the same moment); and no record ends before its time.
TEST_F(SendTest, AnswerRecordsEndInBoundedTurnsNotOneRunEach) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    const int n = 3000;
    for (int i = 0; i < n; i++) {
        std::string call_id = "turn-" + std::to_string(i) + "@peer";
        send_packet(response(i % 2 ? 200 : 401, "X", "REGISTER", via, 1, call_id.c_str()));
    }
    ASSERT_EQ((int)answer_records.size(), n);
    rtimestamp first = answer_records.begin()->second.due, last = first;
    for (auto& a : answer_records) {
        if (a.second.due < first) first = a.second.due;
        if (last < a.second.due) last = a.second.due;
    }
    auto held_after = [](rtimestamp t) {
        int k = 0;
        for (auto& a : answer_records) k += t < a.second.due;
        return k;
    };
    const rtimestamp pause = rtimestamp::from_ms(answer_record_pause_ms);
    const rtimestamp spacing = rtimestamp::from_ms(answer_record_spacing_ms);
    rtimestamp t = next_answer_record_turn();
    EXPECT_TRUE(t == first);
    int turns = 0;
    while (t.value != 0 && turns <= n) {
        int later = held_after(t);
        int ended = end_due_answer_records(rtimestamp(t.value - 400000));
        turns++;
        EXPECT_GT(ended, 0) << "turn " << turns;
        EXPECT_LE(ended, answer_record_turn_entries) << "turn " << turns;
        EXPECT_EQ(held_after(t), later) << "a record ended before its time in turn " << turns;
        rtimestamp next = next_answer_record_turn();
        if (next.value == 0) break;
        ASSERT_TRUE(t < next) << "turn " << turns << " set again for the same moment";
        if ((int)answer_records.size() > later)
            EXPECT_TRUE(next == t + pause) << "turn " << turns;
        else
            EXPECT_TRUE(t + spacing <= next) << "turn " << turns;
        t = next;
    }
    EXPECT_TRUE(answer_records.empty());
    EXPECT_EQ(held_packets(), 0);
    int bound = n / answer_record_turn_entries + 1 + (int)((last - first).ns() / spacing.ns()) + 1;
    EXPECT_LE(turns, bound) << "records spread over " << (last - first).to_ms() << " ms";
}

TEST_F(SendTest, HeldAnswersStayWithinTheBoundOldestRefusalFirst) {
    udp_peer peer;
    log_capture log;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    int old = set_max_held_packets(4);
    send_packet(response(200, "OK", "REGISTER", via, 1, "ok@peer"));
    send_packet(response(401, "Unauthorized", "REGISTER", via, 1, "r1@peer"));
    send_packet(response(404, "Not Found", "OPTIONS", via, 1, "r2@peer"));
    send_packet(request_to_peer("OPTIONS", peer, "q@pbx"));
    ASSERT_EQ(held_packets(), 4);
    EXPECT_FALSE(log.contains("Held answers reached their limit"));

    // Each new refusal pushes out the oldest refusal, never the success or
    // the request.
    struct {
        const char* call_id;
        std::vector<std::string> kept;
    } steps[] = {{"r3@peer", {"ok@peer", "r2@peer", "q@pbx", "r3@peer"}},
                 {"r4@peer", {"ok@peer", "r3@peer", "q@pbx", "r4@peer"}}};
    for (auto& step : steps) {
        send_packet(response(403, "Forbidden", "MESSAGE", via, 1, step.call_id));
        EXPECT_EQ(held_packets(), 4) << step.call_id;
        std::multiset<std::string> kept;
        for (auto& l : pending_packet_callids) kept.insert(S(l.first));
        EXPECT_EQ(kept, std::multiset<std::string>(step.kept.begin(), step.kept.end())) << step.call_id;
    }
    EXPECT_EQ(log.count("Held answers reached their limit of 4, oldest refusals go first"), 1);

    // No refusal left to push out: an INVITE refusal is sent once and not
    // kept, what is held stays.
    clear_pending_packets();
    send_packet(response(200, "OK", "REGISTER", via, 1, "ok1@peer"));
    send_packet(response(200, "OK", "REGISTER", via, 1, "ok2@peer"));
    send_packet(request_to_peer("OPTIONS", peer, "q1@pbx"));
    send_packet(request_to_peer("OPTIONS", peer, "q2@pbx"));
    ASSERT_EQ(held_packets(), 4);
    while (!peer.receive(50).empty()) {
    }
    send_packet(response(501, "Not Implemented", "INVITE", via, 1, "inv@peer"));
    EXPECT_EQ(held_packets(), 4);
    EXPECT_EQ(pending_packet_callids.count(str("inv@peer")), 0u);
    EXPECT_FALSE(peer.receive_containing("inv@peer", 1000).empty());
    // Below the bound an INVITE refusal is kept for its ACK again.
    clear_pending_packets();
    send_packet(response(501, "Not Implemented", "INVITE", via, 1, "inv2@peer"));
    ASSERT_EQ(answer_records.size(), 1u);
    EXPECT_EQ(answer_records.begin()->second.interval, 1);
    set_max_held_packets(old);
}

// A refusal to an INVITE kept as bytes (retransmitted until its ACK) takes
// its turn at the bound as any refusal does, oldest first, and leaves
// nothing behind: neither its place in the index of destinations nor a
// retransmission.
TEST_F(SendTest, RetransmittedRefusalsGoAtTheBoundInTheirTurn) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    int old = set_max_held_packets(3);
    send_packet(response(401, "Unauthorized", "REGISTER", via, 1, "r1@peer"));
    send_packet(response(486, "Busy Here", "INVITE", via, 1, "inv@peer"));
    send_packet(response(200, "OK", "REGISTER", via, 1, "ok@peer"));
    ASSERT_EQ(held_packets(), 3);
    ASSERT_EQ(indexed_destination_records(), 1u);
    struct {
        const char* call_id;
        std::vector<std::string> kept;
        size_t indexed;
    } steps[] = {{"r2@peer", {"inv@peer", "ok@peer", "r2@peer"}, 1}, {"r3@peer", {"ok@peer", "r2@peer", "r3@peer"}, 0}};
    for (auto& step : steps) {
        send_packet(response(403, "Forbidden", "MESSAGE", via, 1, step.call_id));
        EXPECT_EQ(held_packets(), 3) << step.call_id;
        std::multiset<std::string> kept;
        for (auto& l : pending_packet_callids) kept.insert(S(l.first));
        EXPECT_EQ(kept, std::multiset<std::string>(step.kept.begin(), step.kept.end())) << step.call_id;
        EXPECT_EQ(indexed_destination_records(), step.indexed) << step.call_id;
    }
    while (!peer.receive(50).empty()) {
    }
    EXPECT_EQ(resend_due_answer_records(rtimestamp::now() + rtimestamp::from_ms(40000)), 0);
    EXPECT_TRUE(peer.receive(200).empty());
    set_max_held_packets(old);
}

// A flood of OPTIONS of new Call-IDs earns successes: answers to OPTIONS go
// at the bound as refusals do (an OPTIONS repeated after its record went is
// answered again alike), answers to other requests stay.
TEST_F(SendTest, AnswersToOptionsGoAtTheBoundAsRefusalsDo) {
    udp_peer peer;
    std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port());
    int old = set_max_held_packets(3);
    send_packet(response(200, "OK", "REGISTER", via, 1, "ok@peer"));
    send_packet(response(200, "OK", "OPTIONS", via, 1, "o1@peer"));
    send_packet(response(200, "OK", "OPTIONS", via, 1, "o2@peer"));
    ASSERT_EQ(held_packets(), 3);
    struct {
        int status;
        const char* method;
        const char* call_id;
        std::vector<std::string> kept;
    } steps[] = {{200, "OPTIONS", "o3@peer", {"ok@peer", "o2@peer", "o3@peer"}},
                 {401, "REGISTER", "r1@peer", {"ok@peer", "o3@peer", "r1@peer"}},
                 {200, "OPTIONS", "o4@peer", {"ok@peer", "r1@peer", "o4@peer"}}};
    for (auto& step : steps) {
        send_packet(response(step.status, "X", step.method, via, 1, step.call_id));
        EXPECT_EQ(held_packets(), 3) << step.call_id;
        std::multiset<std::string> kept;
        for (auto& l : pending_packet_callids) kept.insert(S(l.first));
        EXPECT_EQ(kept, std::multiset<std::string>(step.kept.begin(), step.kept.end())) << step.call_id;
    }
    // Nothing left to push out: the answer to OPTIONS is sent once and not
    // kept.
    clear_pending_packets();
    for (const char* id : {"ok1@peer", "ok2@peer", "ok3@peer"})
        send_packet(response(200, "OK", "REGISTER", via, 1, id));
    while (!peer.receive(50).empty()) {
    }
    send_packet(response(200, "OK", "OPTIONS", via, 1, "o5@peer"));
    EXPECT_EQ(held_packets(), 3);
    EXPECT_EQ(pending_packet_callids.count(str("o5@peer")), 0u);
    EXPECT_FALSE(peer.receive_containing("o5@peer", 1000).empty());
    set_max_held_packets(old);
}

TEST_F(SendTest, AddressSplitting) {
    struct {
        const char* text;
        const char* host;
        const char* port;
    } cases[] = {{"[2001:db8::1]:5061", "2001:db8::1", "5061"},
                 {"10.0.0.1", "10.0.0.1", ""},
                 {"10.0.0.1:5060", "10.0.0.1", "5060"},
                 {" host.example.com : 5070 ", "host.example.com", "5070"},
                 {"[::1]", "::1", ""}};
    for (auto& c : cases) {
        EXPECT_EQ(S(host_of_address(str(c.text))), c.host) << c.text;
        EXPECT_EQ(S(port_of_address(str(c.text))), c.port) << c.text;
    }
}

TEST_F(SendTest, TransportNames) {
    EXPECT_EQ(S(transport_name(1)), "udp");
    EXPECT_EQ(S(transport_name(2)), "tcp");
    EXPECT_EQ(S(transport_name(3)), "tls");
    EXPECT_EQ(S(transport_name(4)), "");
}

}  // namespace

namespace {

// A TCP listener on 127.0.0.1 that accepts one connection and reads what
// comes within the time.
struct tcp_listener_peer {
    int fd = -1;
    int port = 0;
    tcp_listener_peer() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        listen(fd, 4);
        socklen_t len = sizeof a;
        getsockname(fd, (sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~tcp_listener_peer() { close(fd); }
    std::string accept_and_read(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return std::string();
        int c = accept(fd, nullptr, nullptr);
        std::string out;
        pollfd q{c, POLLIN, 0};
        while (out.find("\r\n\r\n") == std::string::npos && poll(&q, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        close(c);
        return out;
    }
};

TEST_F(SendTest, RequestOverTcpOpensAConnectionAResponseNeverDoes) {
    tcp_listener_peer listener;
    ASSERT_TRUE(lock_bypass);
    lock_bypass = false;   // the connection thread takes srv_run_mutex for real
    srv_run_mutex.lock();
    sip_packet r = request("OPTIONS", "sip:bob@127.0.0.1:" + std::to_string(listener.port) + ";transport=tcp");
    send_packet(r);
    EXPECT_EQ(newest().transport, 2);
    EXPECT_EQ(S(newest().socket_name), "127.0.0.1:" + std::to_string(listener.port));
    srv_run_mutex.unlock();
    std::string text = listener.accept_and_read(3000);
    EXPECT_EQ(text.rfind("OPTIONS sip:bob@127.0.0.1:", 0), 0u);
    EXPECT_EQ(header_of(text, "Via").rfind("SIP/2.0/TCP 127.0.0.1:", 0), 0u);
    srv_run_mutex.lock();
    {
        log_capture log;
        sip_packet resp = response(200, "OK", "OPTIONS", "SIP/2.0/TCP 127.0.0.1:" + std::to_string(listener.port + 1));
        send_packet(resp);
        EXPECT_EQ(log.count("Response to 127.0.0.1:" + std::to_string(listener.port + 1) +
                            " must be sent over existing connection"),
                  1);
    }
    clear_pending_packets();
    srv_run_mutex.unlock();
    // The listener closed the connection: its thread ends and removes it.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; i++) {
        srv_run_mutex.lock();
        gone = sip_connections.empty() && sip_threads.empty();
        srv_run_mutex.unlock();
        if (!gone) usleep(10000);
    }
    EXPECT_TRUE(gone);
    lock_bypass = true;
}

}  // namespace
