// The DNS resolver and its cache: query bytes, one query per key, resends
// and the negative entry, which answers are believed (source, port, id,
// question), what is cached (the question's name and its CNAME chain), and
// hostile packets.
#include "sipserver/dns_resolver.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/ip.h"
#include "core/netconf.h"
#include "core/timer.h"
#include "dns_test_util.h"
#include "config/process_options.h"
#include "sipserver/dns_sockets.h"
#include "core/server_lock.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"
#include "sipserver_test_util.h"

using namespace sipserver_test;
using dns_test::answer;

namespace {

struct sent_query {
    str server;
    str packet;
};
std::vector<sent_query> sent;
void capture(const str& server, const str& packet) { sent.push_back({server, packet}); }

// Holds the number given to each callback in the order they ran, which shows both a missing call
// and a doubled one.
std::vector<int> callback_order;
void note_callback(int n) { callback_order.push_back(n); }

// Both addresses are listed in the fixture's resolv.conf, in this order. A first query goes to ns1
// alone and resends go to both.
const str ns1 = parse_ip_address(str("127.0.0.53"));
const str ns2 = parse_ip_address(str("127.0.0.54"));

class DnsResolver : public ::testing::Test {
protected:
    // The resolver is cleared only after the new configuration has been read, and the sender is
    // replaced before any test can start a query. The previous sender is kept for TearDown.
    void SetUp() override {
        char tmpl[] = "/tmp/dns-test-XXXXXX";
        dir = mkdtemp(tmpl);
        std::string etc = dir + "/etc";
        mkdir(etc.c_str(), 0755);
        write_resolv("nameserver 127.0.0.53\nnameserver 127.0.0.54\nsearch corp.test\n");
        set_host_root(B(dir));
        read_network_configuration();
        dns_services.clear();
        old_sender = set_dns_query_sender(capture);
        sent.clear();
        callback_order.clear();
    }
    void TearDown() override {
        dns_services.clear();
        set_dns_query_sender(old_sender);
        set_host_root(str());
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
    // Only changes the file. A test that calls it later must also call read_network_configuration
    // for the new text to count.
    void write_resolv(const std::string& text) {
        FILE* f = fopen((dir + "/etc/resolv.conf").c_str(), "w");
        fputs(text.c_str(), f);
        fclose(f);
    }
    static int id_of(const str& packet) { return (int)((packet.at(0) << 8) | packet.at(1)); }
    // Needs at least one captured query, as back() on an empty vector is undefined. A test without
    // servers has to take the id from pending instead.
    int last_id() const { return id_of(sent.back().packet); }
    // Delivered on the socket its query left from, unless another is named.
    static void deliver(const answer& a, const str& from = ns1, int port = 53) {
        str bytes = B(a.bytes);
        dns_services.receive(bytes, ip_address(from, port), dns_services.query_socket(id_of(bytes)));
    }
    // Keeps two results apart: "<miss>" means no entry at all, while an empty string is a negative
    // entry, that is, a name known to have no answer.
    static std::string cached(const char* name, int type) {
        str out;
        if (!dns_services.lookup(str(name), type, out)) return "<miss>";
        return S(out);
    }

    std::string dir;
    dns_query_sender old_sender = nullptr;
};

TEST_F(DnsResolver, QueryBytesFollowTheLayout) {
    str q = dns_resolver::make_query(str("Sip.Example.COM"), 0x1234, dns_srv);
    // The header: id 0x1234, then the flags with recursion desired, one question, and zero for the
    // three other counts. The explicit length is needed because the text holds zero bytes.
    std::string expected("\x12\x34\x01\x10\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    // The name is sent in lower case. The literals are split because a hex escape takes in every
    // hex digit that follows: without the split the "e" of "example" would become part of \x07.
    expected += std::string("\x03sip\x07" "example\x03" "com\x00", 17);
    // Type 0x21 is 33, SRV, and class 1 is Internet.
    expected += std::string("\x00\x21\x00\x01", 4);
    EXPECT_EQ(S(q), expected);
    // Runs of dots are one cut, pieces are trimmed, an empty piece ends the name.
    str q2 = dns_resolver::make_query(str("a..b. .c"), 1, dns_a);
    // "a..b. .c" gives the labels a and b. The piece holding one blank is empty once trimmed and
    // ends the name, so c is never sent. Nine bytes remain: 1 a 1 b 0, then type 1 and class 1.
    EXPECT_EQ(S(q2.substr(12)), std::string("\x01" "a\x01" "b\x00\x00\x01\x00\x01", 9));
    // An over-long label is cut so that no length byte reads as a pointer.
    str q3 = dns_resolver::make_query(str(std::string(200, 'x').c_str()), 1, dns_a);
    // A length byte with its two top bits set marks a compression pointer. 200 is 0xC8 and would
    // read as one; 63 is 0x3F, the longest length that cannot.
    EXPECT_EQ((int)q3.at(12), 63);
}

TEST_F(DnsResolver, OneQueryPerKeyAndEveryCallbackOnceInOrder) {
    dns_services.resolve(str("host.example.com"), dns_a, callback(note_callback, 1));
    // The spelling differs only in case, so this call joins the query already running and adds its
    // callback behind the first.
    dns_services.resolve(str("HOST.example.com"), dns_a, callback(note_callback, 2));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].server, ns1);
    int id = last_id();
    deliver(answer(id, "host.example.com", 1).a("host.example.com", 192, 0, 2, 7));
    EXPECT_EQ(callback_order, (std::vector<int>{1, 2}));
    EXPECT_EQ(cached("host.Example.com", dns_a), "192.0.2.7");
    // A second copy of the answer runs nothing again.
    deliver(answer(id, "host.example.com", 1).a("host.example.com", 192, 0, 2, 8));
    EXPECT_EQ(callback_order.size(), 2u);
    EXPECT_EQ(cached("host.example.com", dns_a), "192.0.2.7");
    EXPECT_EQ(dns_services.pending_size(), 0);
}

TEST_F(DnsResolver, QueryIdsAreRandomNonZeroAndUnique) {
    std::set<int> ids;
    for (int i = 0; i < 300; i++) {
        // Each name is different, so no request joins another, and none is answered. All 300 ids
        // are therefore in use together and must differ.
        dns_services.resolve(str::format("n%d.example.com", i), dns_a, callback(dns_no_callback));
        int id = last_id();
        EXPECT_NE(id, 0);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 300u);
    // Sequential ids would make these the range first..first+299.
    EXPECT_GT(*ids.rbegin() - *ids.begin(), 1000);
}

TEST_F(DnsResolver, AnswersAreBelievedOnlyFromListedServersOnPort53ForTheAskedQuestion) {
    dns_services.resolve(str("decoy.example.com"), dns_a, callback(dns_no_callback));
    // The decoy query exists to have a second open socket. An answer that is right in all else but
    // arrives on that socket must still be refused.
    unsigned other_socket = dns_services.query_socket(last_id());
    dns_services.resolve(str("victim.example.com"), dns_a, callback(note_callback, 1));
    int id = last_id();
    unsigned own = dns_services.query_socket(id);
    ASSERT_NE(own, 0u);
    ASSERT_NE(own, other_socket);
    const str stranger = parse_ip_address(str("127.0.0.99"));
    // Each row spoils one property of an otherwise right answer, so a row that gets through names
    // the check that let it pass. XOR with a nonzero constant gives an id that differs from the
    // real one.
    struct {
        const char* what;
        answer reply;
        str from;
        int port;
        unsigned socket;
    } cases[] = {
        {"unlisted source", answer(id, "victim.example.com", 1), stranger, 53, own},
        {"wrong source port", answer(id, "victim.example.com", 1), ns1, 5353, own},
        {"unknown id", answer(id ^ 0x5555, "victim.example.com", 1), ns1, 53, own},
        {"other name", answer(id, "other.example.com", 1), ns1, 53, own},
        {"other type", answer(id, "victim.example.com", 28), ns1, 53, own},
        {"another query's socket", answer(id, "victim.example.com", 1), ns1, 53, other_socket},
        {"a standing DNS port", answer(id, "victim.example.com", 1), ns1, 53, 0},
    };
    for (auto& c : cases) {
        // Each reply offers both names, so a record cached under the asked name or under the other
        // one would be noticed.
        c.reply.a("victim.example.com", 6, 6, 6, 6).a("other.example.com", 6, 6, 6, 6);
        dns_services.receive(B(c.reply.bytes), ip_address(c.from, c.port), c.socket);
        EXPECT_EQ(cached("victim.example.com", dns_a), "<miss>") << c.what;
        EXPECT_EQ(cached("other.example.com", dns_a), "<miss>") << c.what;
        EXPECT_TRUE(callback_order.empty()) << c.what;
    }
    // The refused answers did not end the query either. If they did, a forged packet could stop
    // the real answer from being taken.
    EXPECT_EQ(dns_services.pending_size(), 2);
    // The second listed server may answer, and the question's case does not matter.
    deliver(answer(id, "VICTIM.example.COM", 1).a("Victim.Example.Com", 192, 0, 2, 1), ns2);
    EXPECT_EQ(cached("victim.example.com", dns_a), "192.0.2.1");
    EXPECT_EQ(callback_order, (std::vector<int>{1}));
    // The server whose answer was accepted becomes the current one, here ns2 although ns1 was
    // asked first.
    EXPECT_EQ(dns_services.server, ns2);
}

TEST_F(DnsResolver, UnsolicitedAnswerFillsNothing) {
    // No query is pending under this id, so there is no question the answer could be matched with.
    deliver(answer(4242, "planted.example.com", 1).a("planted.example.com", 6, 6, 6, 6));
    EXPECT_EQ(cached("planted.example.com", dns_a), "<miss>");
    EXPECT_EQ(dns_services.cache_size(), 0);
}

TEST_F(DnsResolver, ResponseCodes) {
    struct {
        int rcode;
        // Codes 3 (no such name) and 5 (refused) are final and leave a negative entry. Codes 1, 2
        // and 4 do not settle the question, so the query stays pending and no callback runs.
        bool completes;
    } cases[] = {{3, true}, {5, true}, {2, false}, {1, false}, {4, false}};
    for (auto& c : cases) {
        dns_services.clear();
        callback_order.clear();
        dns_services.resolve(str("gone.example.com"), dns_srv, callback(note_callback, c.rcode));
        deliver(answer(last_id(), "gone.example.com", 33, c.rcode));
        if (c.completes) {
            EXPECT_EQ(cached("gone.example.com", dns_srv), "") << c.rcode;
            EXPECT_EQ(callback_order.size(), 1u) << c.rcode;
            // The cache key is the type's name, a blank and the name in lower case.
            auto it = dns_services.cache.find(str("SRV gone.example.com"));
            ASSERT_NE(it, dns_services.cache.end());
            // A negative entry lives for one minute; after that the name may be asked again.
            EXPECT_NEAR(it->second.timer.remaining_ms(), 60000, 1000);
        } else {
            EXPECT_EQ(cached("gone.example.com", dns_srv), "<miss>") << c.rcode;
            EXPECT_TRUE(callback_order.empty()) << c.rcode;
            EXPECT_EQ(dns_services.pending_size(), 1) << c.rcode;
        }
    }
}

TEST_F(DnsResolver, ResendScheduleThenNegativeEntry) {
    log_capture log;
    dns_services.resolve(str("silent.example.com"), dns_a, callback(note_callback, 7));
    int id = last_id();
    ASSERT_EQ(sent.size(), 1u);
    // The wait doubles from 500 ms up to 4000 ms and stays there. The index is the number of
    // resends done so far. With all seven waits a silent name is given up after 19.5 seconds.
    const int expected_delay[] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
    EXPECT_NEAR(dns_services.pending[id].timer.remaining_ms(), expected_delay[0], 50);
    for (int tries = 1; tries <= 6; tries++) {
        dns_resolver::resend_request(id);
        // Every resend goes to every listed server.
        ASSERT_EQ(sent.size(), 1u + 2u * tries);
        EXPECT_EQ(sent[sent.size() - 2].server, ns1);
        EXPECT_EQ(sent.back().server, ns2);
        // The packet is resent byte for byte, id included, so an answer to any of the copies fits
        // the pending query.
        EXPECT_EQ(sent.back().packet, sent[0].packet);
        EXPECT_NEAR(dns_services.pending[id].timer.remaining_ms(), expected_delay[tries], 50);
        EXPECT_TRUE(callback_order.empty());
    }
    dns_resolver::resend_request(id);   // the seventh timer gives up
    EXPECT_EQ(sent.size(), 13u);
    EXPECT_EQ(callback_order, (std::vector<int>{7}));
    EXPECT_EQ(cached("silent.example.com", dns_a), "");
    // The query is gone by now, so a further timer call finds nothing under this id and only
    // writes a log line.
    dns_resolver::resend_request(id);
    EXPECT_EQ(log.count(str::format("DNS: Resending packet %d not found", id).to_string()), 1);
    // A late answer after the give-up runs no callback.
    deliver(answer(id, "silent.example.com", 1).a("silent.example.com", 1, 2, 3, 4));
    EXPECT_EQ(callback_order.size(), 1u);
}

TEST_F(DnsResolver, ARecordsTtlAndLastRecordWins) {
    dns_services.resolve(str("two.example.com"), dns_a, callback(dns_no_callback));
    deliver(answer(last_id(), "two.example.com", 1)
                .a("two.example.com", 192, 0, 2, 1, 10)
                .a("two.example.com", 192, 0, 2, 2, 10));
    // An entry of type A holds a single address, and the later record in the answer replaces the
    // earlier one.
    EXPECT_EQ(cached("two.example.com", dns_a), "192.0.2.2");
    auto it = dns_services.cache.find(str("A two.example.com"));
    ASSERT_NE(it, dns_services.cache.end());
    EXPECT_NEAR(it->second.timer.remaining_ms(), 60000, 1000);   // a TTL of 10 s counts as 60
    // Expiry removes the entry and logs it.
    log_capture log;
    // Does what the entry's timer would do after a minute, without the wait. It takes the full
    // cache key, type included.
    dns_resolver::unregister_entry(str("A two.example.com"));
    EXPECT_EQ(cached("two.example.com", dns_a), "<miss>");
    EXPECT_EQ(log.count("DNS: A two.example.com expired"), 1);
}

// A TTL is held between 60 and 86400 seconds. So -5 becomes 60, 3600 stays, and 86401 becomes
// 86400. The upper limit also matters for the arithmetic: 0x7FFFFFFF seconds in milliseconds does
// not fit in 32 bits, while 86400000 does.
TEST_F(DnsResolver, TtlsBelowAMinuteCountAsAMinuteAndAboveADayAsADay) {
    struct {
        int32_t ttl;
        int expected_ms;
    } cases[] = {{0, 60000},          {-5, 60000},         {59, 60000},
                 {3600, 3600000},     {86400, 86400000},   {86401, 86400000},
                 {0x7FFFFFFF, 86400000}};
    for (auto& c : cases) {
        dns_services.clear();
        dns_services.resolve(str("ttl.example.com"), dns_a, callback(dns_no_callback));
        deliver(answer(last_id(), "ttl.example.com", 1).a("ttl.example.com", 192, 0, 2, 1, c.ttl));
        auto it = dns_services.cache.find(str("A ttl.example.com"));
        ASSERT_NE(it, dns_services.cache.end()) << c.ttl;
        EXPECT_NEAR(it->second.timer.remaining_ms(), c.expected_ms, 1000) << c.ttl;
    }
}

TEST_F(DnsResolver, AaaaValuesAreBracketed) {
    dns_services.resolve(str("six.example.com"), dns_aaaa, callback(dns_no_callback));
    // Four bytes, eleven zeros and a final 7 make the 16 bytes of an IPv6 address. The run of
    // zeros is written as "::".
    std::string v6("\x20\x01\x0d\xb8", 4);
    v6 += std::string(11, '\0');
    v6 += '\x07';
    deliver(answer(last_id(), "six.example.com", 28).aaaa("six.example.com", v6));
    EXPECT_EQ(cached("six.example.com", dns_aaaa), "[2001:db8::7]");
}

TEST_F(DnsResolver, SrvAnswerLinesAndDroppedRecords) {
    log_capture log;
    dns_services.resolve(str("_sip._udp.example.com"), dns_srv, callback(dns_no_callback));
    // The arguments are priority, weight, port, target and TTL, while a cached line puts the
    // target before the port. The record with port 0 and the one owned by the _tcp name are left
    // out; the other three keep the order of the answer.
    deliver(answer(last_id(), "_sip._udp.example.com", 33)
                .srv("_sip._udp.example.com", 10, 60, 5060, "a.example.com", 3600)
                .srv("_sip._udp.example.com", 10, 20, 5060, "b.example.com", 120)
                .srv("_sip._udp.example.com", 20, 0, 0, "zero.example.com", 30)
                .srv("_sip._tcp.example.com", 5, 5, 5060, "other.example.com", 30)
                .srv("_sip._udp.example.com", 20, 0, 5061, "c.example.com", 600));
    EXPECT_EQ(cached("_sip._udp.example.com", dns_srv),
              "10 60 a.example.com 5060\r\n10 20 b.example.com 5060\r\n20 0 c.example.com 5061\r\n");
    auto it = dns_services.cache.find(str("SRV _sip._udp.example.com"));
    ASSERT_NE(it, dns_services.cache.end());
    // Only kept records count for the lifetime: the smallest of 3600, 120 and 600 is 120. The
    // dropped ones have a TTL of 30, which would have shown up here as 60 seconds.
    EXPECT_NEAR(it->second.timer.remaining_ms(), 120000, 1000);   // the smallest TTL
    EXPECT_EQ(log.count("Received DNS SRV answer with port set to zero for domain _sip._udp.example.com"), 1);
    EXPECT_TRUE(log.contains("DNS: Received invalid address specification"));
    EXPECT_EQ(cached("_sip._tcp.example.com", dns_srv), "<miss>");
}

TEST_F(DnsResolver, CnameChainAnswersAndOtherOwnersAreNotCached) {
    dns_services.resolve(str("www.example.com"), dns_a, callback(dns_no_callback));
    int id = last_id();
    answer reply(id, "www.example.com", 1);
    // www leads to web and web to edge, and the address belongs to edge. Only owners reachable
    // from the question in this way are cached, which keeps a server from slipping in records for
    // names nobody asked about.
    reply.cname("www.example.com", "web.example.net")
        .cname("web.example.net", "edge.example.org")
        .a("edge.example.org", 192, 0, 2, 9)
        .a("bank.example.com", 6, 6, 6, 6)           // not in the chain
        .cname("mail.example.com", "evil.example.com");   // not in the chain
    // An additional-section record must not be cached either.
    reply.bytes += dns_test::wire_name("ns.example.com");
    dns_test::put16(reply.bytes, 1);
    dns_test::put16(reply.bytes, 1);
    dns_test::put32(reply.bytes, 300);
    dns_test::put16(reply.bytes, 4);
    reply.bytes += std::string("\x06\x06\x06\x06", 4);
    // The additional count is the two header bytes at offsets 10 and 11, high byte first. Setting
    // the low one to 1 makes the parser see the record just appended.
    reply.bytes[11] = 1;
    deliver(reply);
    EXPECT_EQ(cached("www.example.com", dns_a), "192.0.2.9");   // through the chain
    EXPECT_EQ(S(dns_services.canonical_name(str("www.example.com"))), "edge.example.org");
    // The A answer is stored under edge.example.org and reached over the cached CNAMEs. A negative
    // entry under www would hide it.
    EXPECT_EQ(dns_services.cache.count(str("A www.example.com")), 0u);   // no negative entry
    EXPECT_EQ(cached("bank.example.com", dns_a), "<miss>");
    EXPECT_EQ(cached("mail.example.com", dns_cname), "<miss>");
    EXPECT_EQ(cached("ns.example.com", dns_a), "<miss>");
}

TEST_F(DnsResolver, NameWithoutAnswerGetsNegativeEntry) {
    dns_services.resolve(str("_sip._tcp.example.com"), dns_srv, callback(note_callback, 1));
    // An accepted reply that holds no records counts as a final answer: an empty entry is stored
    // and the callback runs.
    deliver(answer(last_id(), "_sip._tcp.example.com", 33));
    EXPECT_EQ(cached("_sip._tcp.example.com", dns_srv), "");
    EXPECT_EQ(callback_order.size(), 1u);
}

TEST_F(DnsResolver, NaptrLines) {
    dns_services.resolve(str("example.com"), dns_naptr, callback(dns_no_callback));
    // A cached line always has six words: order, preference, flags, service, regexp and
    // replacement. An empty field is written as "-", so a reader that splits at blanks finds each
    // word in its place.
    deliver(answer(last_id(), "example.com", 35)
                .naptr("example.com", 10, 50, "s", "SIP+D2U", "", "_sip._udp.example.com", 600)
                .naptr("example.com", 20, 50, "u", "E2U+sip", "!^.*$!sip:x@example.com!", "", 90)
                .naptr("example.com", 30, 50, "s", "SIP+D2T", "a b", "_sip._tcp.example.com", 90));
    // The record whose regexp holds a blank would break the line into more
    // words; it is left out.
    EXPECT_EQ(cached("example.com", dns_naptr),
              "10 50 s SIP+D2U - _sip._udp.example.com\r\n20 50 u E2U+sip !^.*$!sip:x@example.com! -\r\n");
}

TEST_F(DnsResolver, CompressionPointerLoopsAndCnameCyclesEnd) {
    // A question name that points at itself.
    dns_services.resolve(str("loop.example.com"), dns_a, callback(note_callback, 1));
    // Written byte by byte, because the packet needs a question name that is nothing but a
    // pointer.
    std::string p;
    dns_test::put16(p, (unsigned)last_id());
    p += std::string("\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00", 10);
    // The two top bits mark a pointer and the other 14 give the offset, here 12, where the pointer
    // itself stands. Following it without a limit would never end.
    p += std::string("\xc0\x0c", 2);   // offset 12 points to itself
    dns_test::put16(p, 1);
    dns_test::put16(p, 1);
    p += std::string("\xc0\x0c", 2);
    dns_test::put16(p, 1);
    dns_test::put16(p, 1);
    dns_test::put32(p, 300);
    dns_test::put16(p, 4);
    p += std::string("\x01\x02\x03\x04", 4);
    dns_services.receive(B(p), ip_address(ns1, 53), dns_services.query_socket(last_id()));
    str out;
    int next = 0;
    dns_resolver::read_name(B(p), 12, out, next);
    // Reading goes on behind the two-byte pointer, at 12 + 2 = 14, wherever the pointer led.
    // Otherwise the type and class would be read from the wrong place.
    EXPECT_EQ(next, 14);

    // Cached CNAMEs that form a cycle.
    dns_services.add_entry(str("a.example.com"), str("b.example.com"), 300, dns_cname);
    dns_services.add_entry(str("b.example.com"), str("a.example.com"), 300, dns_cname);
    EXPECT_EQ(cached("a.example.com", dns_a), "<miss>");
    str c = dns_services.canonical_name(str("a.example.com"));
    // Which name of the cycle comes back does not matter; the call only has to end.
    EXPECT_TRUE(c == "a.example.com" || c == "b.example.com");
    // And one within an answer.
    dns_services.resolve(str("c1.example.com"), dns_a, callback(dns_no_callback));
    deliver(answer(last_id(), "c1.example.com", 1)
                .cname("c1.example.com", "c2.example.com")
                .cname("c2.example.com", "c1.example.com"));
    EXPECT_EQ(cached("c1.example.com", dns_cname), "c2.example.com");
}

TEST_F(DnsResolver, TruncatedAnswersNeverCacheGarbage) {
    dns_services.resolve(str("cut.example.com"), dns_srv, callback(dns_no_callback));
    int id = last_id();
    answer full(id, "cut.example.com", 33);
    full.srv("cut.example.com", 1, 1, 5060, "target.example.com");
    // Tries every length from empty up to one byte short of the whole. The bound stays right when
    // full is rebuilt below, since the name and the records are the same and only the id changes.
    for (size_t n = 0; n < full.bytes.size(); n++) {
        std::string cut = full.bytes.substr(0, n);
        dns_services.receive(B(cut), ip_address(ns1, 53), dns_services.query_socket(id));
        str out;
        if (dns_services.lookup(str("cut.example.com"), dns_srv, out)) {
            // Only the negative entry of a complete question may appear.
            EXPECT_EQ(S(out), "") << n;
            dns_services.cache.clear();
            // An entry means that the query has ended. The next cut needs a pending query to be
            // matched with, so the entry is dropped, the name asked again, and the packet rebuilt
            // under the new id.
            dns_services.resolve(str("cut.example.com"), dns_srv, callback(dns_no_callback));
            id = last_id();
            full = answer(id, "cut.example.com", 33);
            full.srv("cut.example.com", 1, 1, 5060, "target.example.com");
        }
    }
    // One query is pending here whichever way the loop went, so the whole packet is accepted and
    // shows that the cuts left nothing behind.
    deliver(full);
    EXPECT_EQ(cached("cut.example.com", dns_srv), "1 1 target.example.com 5060\r\n");
}

TEST_F(DnsResolver, HostileTargetsAreRejected) {
    log_capture log;
    dns_services.resolve(str("_sip._udp.bad.com"), dns_srv, callback(dns_no_callback));
    // A target whose label holds CR LF would add a line of its own.
    deliver(answer(last_id(), "_sip._udp.bad.com", 33)
                .srv("_sip._udp.bad.com", 1, 1, 5060, "x\r\n0 0 evil.com 5060")
                .srv("_sip._udp.bad.com", 1, 1, 5060, "ok.bad.com"));
    // Only the bad record is dropped; the good one of the same answer is still used.
    EXPECT_EQ(cached("_sip._udp.bad.com", dns_srv), "1 1 ok.bad.com 5060\r\n");
    EXPECT_TRUE(log.contains("DNS: Received invalid address specification"));
}

TEST_F(DnsResolver, SearchDomainCompletesDotlessNames) {
    dns_services.resolve(str("pbx"), dns_a, callback(note_callback, 1));
    ASSERT_EQ(sent.size(), 1u);
    // Sixteen bytes from offset 12: the labels pbx, corp and test with their length bytes take 14,
    // then come the closing zero and the first byte of the type.
    EXPECT_EQ(S(sent[0].packet.substr(12, 16)), std::string("\x03pbx\x04" "corp\x04test\x00\x00", 16));
    deliver(answer(last_id(), "pbx.corp.test", 1).a("pbx.corp.test", 10, 1, 1, 1));
    // A lookup completes the name just as the query did, so the short and the full name reach the
    // same entry.
    EXPECT_EQ(cached("pbx", dns_a), "10.1.1.1");
    EXPECT_EQ(cached("PBX.corp.test", dns_a), "10.1.1.1");
    dns_services.resolve(str("pbx.other"), dns_a, callback(dns_no_callback));
    // This name already has a dot and is sent as it stands, without the search domain.
    EXPECT_EQ(S(sent.back().packet.substr(12, 11)), std::string("\x03pbx\x05other\x00", 11));
}

TEST_F(DnsResolver, EmptyNameIsNeverAsked) {
    log_capture log;
    // No query starts and the callback never runs for an empty name, so a caller that waits for
    // its callback has to rule this case out first.
    dns_services.resolve(str(), dns_a, callback(note_callback, 1));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(callback_order.empty());
    EXPECT_EQ(log.count("DNS: Cannot resolve empty DNS address"), 1);
}

TEST_F(DnsResolver, NoServerSendsNothingButStillGivesUp) {
    write_resolv("");
    bool v4 = system_ipv4, v6 = system_ipv6;
    // Switched off only while the configuration is read, then put back, as both flags are global
    // and later tests depend on them.
    system_ipv4 = system_ipv6 = false;   // no built-in fall-back servers
    read_network_configuration();
    system_ipv4 = v4;
    system_ipv6 = v6;
    log_capture log;
    dns_services.resolve(str("nobody.example.com"), dns_a, callback(note_callback, 1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(log.count("DNS: No server found"), 1);
    // Nothing was sent, so last_id() cannot be used. The query is pending all the same, and its id
    // is the key.
    int id = dns_services.pending.begin()->first;
    // Six resends that reach no server, then the call that gives up. The caller gets its callback
    // even with no server configured.
    for (int i = 0; i < 7; i++) dns_resolver::resend_request(id);
    EXPECT_EQ(callback_order, (std::vector<int>{1}));
    EXPECT_EQ(cached("nobody.example.com", dns_a), "");
}

TEST_F(DnsResolver, BlockingFormReturnsLiteralsUnchanged) {
    EXPECT_EQ(S(resolve_address_blocking(str("10.0.0.1"))), "10.0.0.1");
    EXPECT_EQ(S(resolve_address_blocking(str("[2001:db8::1]"))), "[2001:db8::1]");
    EXPECT_TRUE(sent.empty());
    // Cached answers: a name with only an A record gives the A text once
    // the AAAA question has its negative entry.
    dns_services.add_entry(str("mail.example.com"), str(), 60, dns_aaaa);
    dns_services.add_entry(str("mail.example.com"), str("192.0.2.25"), 60, dns_a);
    EXPECT_EQ(S(resolve_address_blocking(str("mail.example.com"))), "192.0.2.25");
}

TEST_F(DnsResolver, EachQueryLeavesFromASocketOfItsOwnUntilItEnds) {
    dns_services.resolve(str("one.example.com"), dns_a, callback(dns_no_callback));
    int first = last_id();
    dns_services.resolve(str("two.example.com"), dns_a, callback(dns_no_callback));
    int second = last_id();
    unsigned s1 = dns_services.query_socket(first), s2 = dns_services.query_socket(second);
    ASSERT_NE(s1, 0u);
    ASSERT_NE(s2, 0u);
    EXPECT_NE(s1, s2);
    // The local ports are compared as well as the socket numbers: an answer has to hit the port of
    // its own query, so two queries must not share one.
    int p1 = dns_socket_local_port(s1), p2 = dns_socket_local_port(s2);
    EXPECT_GT(p1, 0);
    EXPECT_GT(p2, 0);
    EXPECT_NE(p1, p2);
    EXPECT_EQ(dns_sockets_size(), 2);
    // Resends go out from the query's own socket.
    dns_resolver::resend_request(first);
    EXPECT_EQ(dns_services.query_socket(first), s1);
    // The socket closes with its query.
    deliver(answer(first, "one.example.com", 1).a("one.example.com", 192, 0, 2, 1));
    EXPECT_EQ(cached("one.example.com", dns_a), "192.0.2.1");
    // Port 0 means that the socket is no longer open. The socket of the second query stays, which
    // leaves a count of 1.
    EXPECT_EQ(dns_socket_local_port(s1), 0);
    EXPECT_EQ(dns_sockets_size(), 1);
    // A late copy on the closed socket's number is not believed either.
    deliver(answer(second, "two.example.com", 1).a("two.example.com", 192, 0, 2, 2));
    EXPECT_EQ(dns_sockets_size(), 0);
    dns_services.resolve(str("one-more.example.com"), dns_a, callback(dns_no_callback));
    unsigned s3 = dns_services.query_socket(last_id());
    // A new query does not get the number of a socket just closed, so a late packet tagged with an
    // old number cannot be taken for its answer.
    EXPECT_NE(s3, s1);
    EXPECT_NE(s3, s2);
}

TEST_F(DnsResolver, SocketsAreBoundedAndSharedUnderAFloodOfNames) {
    log_capture log;
    // 64 + 40 = 104 names: the first 64 queries can each open a socket, and the other 40 have to
    // use one that is already open.
    const int names = dns_max_sockets + 40;
    std::vector<int> ids;
    for (int i = 0; i < names; i++) {
        dns_services.resolve(str::format("f%d.example.com", i), dns_a, callback(dns_no_callback));
        // The ids are kept because the answers come only after all queries are out, when last_id()
        // would give just the final one.
        ids.push_back(last_id());
    }
    EXPECT_EQ(dns_sockets_size(), dns_max_sockets);
    // Forty queries go over the limit, but the line is written once, so a flood of names does not
    // flood the log too.
    EXPECT_EQ(log.count("DNS: 64 sockets open, further queries share them"), 1);
    // Every query is still answered on its (shared) socket, and the sockets
    // close once no query uses them.
    for (int i = 0; i < names; i++) {
        std::string name = "f" + std::to_string(i) + ".example.com";
        deliver(answer(ids[i], name, 1).a(name, 192, 0, 2, 3));
    }
    EXPECT_EQ(dns_services.pending_size(), 0);
    // f99 comes after the first 64 names, so its answer came in over a shared socket.
    EXPECT_EQ(cached("f99.example.com", dns_a), "192.0.2.3");
    EXPECT_EQ(dns_sockets_size(), 0);
}

// What a DNS socket sends, as its receiver sees it.
struct udp_listener {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;
    // The port in the zeroed address is 0, which lets the kernel pick a free one, and getsockname
    // then reads it back. Binding to loopback keeps the datagrams on this machine.
    udp_listener() {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&sa, sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd, (sockaddr*)&sa, &len);
        port = ntohs(sa.sin_port);
    }
    // Closes the descriptor on every way out, including the early return of a failed ASSERT.
    ~udp_listener() { close(fd); }
    // Source port of the next datagram; 0 when none came within a second.
    int source_port_of_next() {
        pollfd p{fd, POLLIN, 0};
        // The wait is limited, so a datagram that never arrives fails the test instead of blocking
        // it in recvfrom.
        if (poll(&p, 1, 1000) <= 0) return 0;
        char buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (recvfrom(fd, buf, sizeof buf, 0, (sockaddr*)&from, &len) <= 0) return 0;
        return ntohs(from.sin_port);
    }
};

TEST_F(DnsResolver, SuccessiveSocketsSendFromDifferentKernelChosenPorts) {
    udp_listener server;
    const ip_address to(parse_ip_address(str("127.0.0.1")), server.port);
    std::set<int> ports;
    std::vector<unsigned> opened;
    for (int i = 0; i < 8; i++) {
        unsigned s = open_dns_socket(to.address);
        ASSERT_NE(s, 0u);
        // The sockets stay open until all eight have sent. A port released early could be given
        // out again and would make the count of distinct ports below unreliable.
        opened.push_back(s);
        ASSERT_TRUE(send_on_dns_socket(s, to, str("query")));
        int port = server.source_port_of_next();
        ASSERT_NE(port, 0) << "datagram " << i << " did not arrive";
        // The port the receiver sees must be the one the resolver reports, as the tests address
        // their answers by that number.
        EXPECT_EQ(port, dns_socket_local_port(s));
        ports.insert(port);
    }
    EXPECT_EQ(ports.size(), 8u);
    for (unsigned s : opened) release_dns_socket(s);
    // Sending on a released socket number reports failure and does not go out from some other
    // socket.
    EXPECT_FALSE(send_on_dns_socket(opened[0], to, str("query")));
    EXPECT_EQ(dns_sockets_size(), 0);
}

TEST_F(DnsResolver, CacheIsBoundedAndKeepsTheEntriesInUse) {
    log_capture log;
    set_log_level(2);   // not the lines of every query, which would crowd out the mark
    dns_services.add_entry(str("busy.example.com"), str("192.0.2.80"), 86400, dns_a);
    // 5000 names over the limit, so entries are dropped many times and not just once at the edge.
    const int names = dns_max_cache_entries + 5000;
    for (int i = 0; i < names; i++) {
        // A name an unauthenticated request made the server look up, with a
        // TTL of 68 years.
        std::string name = "n" + std::to_string(i) + ".flood.test";
        dns_services.resolve(B(name), dns_a, callback(dns_no_callback));
        deliver(answer(last_id(), name, 1).a(name, 198, 51, 100, i & 0xFF, 0x7FFFFFFF));
        // Each of these lookups counts as a use and moves the entry away from the end that is
        // dropped first. A thousand new names between two lookups are far fewer than the 20000
        // entries the cache holds.
        if (i % 1000 == 0) {
            EXPECT_EQ(cached("busy.example.com", dns_a), "192.0.2.80") << i;
        }
    }
    EXPECT_EQ(dns_services.cache_size(), dns_max_cache_entries);
    // The list of recent use and the cache must hold the same keys. An entry missing from the list
    // could never be dropped, and a leftover one would name an entry that is gone.
    EXPECT_EQ((int)dns_services.recent.size(), dns_max_cache_entries);
    EXPECT_EQ(log.count("DNS: Cache full (20000 entries), dropping the least recently used"), 1);
    EXPECT_EQ(cached("busy.example.com", dns_a), "192.0.2.80");
    EXPECT_EQ(cached("n0.flood.test", dns_a), "<miss>");   // the oldest unused went first
    EXPECT_NE(cached(("n" + std::to_string(names - 1) + ".flood.test").c_str(), dns_a), "<miss>");
    auto it = dns_services.cache.find(B("A n" + std::to_string(names - 1) + ".flood.test"));
    ASSERT_NE(it, dns_services.cache.end());
    // The TTL of 0x7FFFFFFF seconds is cut to one day, so a flood cannot hold its places in the
    // cache for years.
    EXPECT_LE(it->second.timer.remaining_ms(), 86400 * 1000);
    EXPECT_EQ(dns_services.pending_size(), 0);
    EXPECT_EQ(dns_sockets_size(), 0);
    // Expiry keeps the use order in step with the cache.
    dns_resolver::unregister_entry(str("A busy.example.com"));
    EXPECT_EQ((int)dns_services.recent.size(), dns_services.cache_size());
}

TEST_F(DnsResolver, NetworkThreadReadsTheSocketOfAQueryStartedWhileItWaits) {
    settings_guard settings;
    // Both flags are global; they are saved here and put back once the thread has ended.
    bool saved_bypass = lock_bypass, saved_check = check_ports;
    lock_bypass = false;
    check_ports = false;
    reset_sip_ports();
    settings.set(s_ip_sip_udp_port, ("127.0.0.1:" + std::to_string(free_udp_port())).c_str());
    settings.set(s_ip_sip_tcp_port, "");
    settings.set(s_ip_sip_tls_port, "");
    std::thread network(run_pbxsrv_sip);
    bool up = false;
    // Waits up to 200 times 10 ms, two seconds, for the thread to open its port. The list of ports
    // is read under the mutex, because the thread fills it at the same time.
    for (int i = 0; i < 200 && !up; i++) {
        {
            mutex_holder h(srv_run_mutex);
            up = !sip_udp_ports.empty();
        }
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    log_capture log;
    // The query starts only when the thread is already running, so its socket is not among those
    // the thread began with.
    dns_services.resolve(str("threaded.example.com"), dns_a, callback(note_callback, 1));
    int id = last_id();
    int port = dns_socket_local_port(dns_services.query_socket(id));
    // The thread must read the new socket: an answer from a port other than
    // 53 is read there and turned away.
    udp_peer spoofer;
    answer reply(id, "threaded.example.com", 1);
    reply.a("threaded.example.com", 6, 6, 6, 6);
    spoofer.send_to(port, B(reply.bytes));
    std::string expected = "DNS: Answer " + std::to_string(id) + " from 127.0.0.1:" +
                           std::to_string(spoofer.port()) + " ignored";
    bool seen = false;
    for (int i = 0; i < 200 && !seen; i++) {
        seen = log.count(expected) > 0;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread is stopped and joined before the results are checked. Leaving the test with a
    // std::thread still joinable would end the whole program, and the globals may only be put back
    // when the thread no longer reads them.
    stop_sip_network_thread();
    network.join();
    reset_sip_ports();
    check_ports = saved_check;
    lock_bypass = saved_bypass;
    EXPECT_TRUE(up) << "the SIP network thread did not open its port";
    EXPECT_TRUE(seen) << "no line: " << expected;
    EXPECT_EQ(cached("threaded.example.com", dns_a), "<miss>");
    EXPECT_TRUE(callback_order.empty());
}

}  // namespace
