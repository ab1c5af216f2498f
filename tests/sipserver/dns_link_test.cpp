// DNS lookups over the link: DNSRequest answered from the cache at once or
// after the query, the Type rule, requests joining one query, the empty
// Result of a name without answer, the empty Adr, CNAME steps and their
// bound, and the two writers.
#include "link/dns_link.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dns_test_util.h"
#include "core/netconf.h"
#include "link/link_dispatch.h"
#include "../link/link_test_util.h"
#include "sipserver/dns_link.h"
#include "sipserver/dns_resolver.h"

using namespace link_test;
using dns_test::answer;

namespace {

// One query as the resolver handed it to the sender hook. The tests read the id and the question
// back out of the raw packet to build a matching answer.
struct sent_query {
    str server;
    str packet;
};
std::vector<sent_query> sent;
// Takes the place of the network sender from SetUp to TearDown, so a query ends up in sent and no
// server has to exist.
void capture(const str& server, const str& packet) { sent.push_back({server, packet}); }

// Must be the address SetUp writes into resolv.conf: an answer from an unlisted address is
// ignored.
const str ns1 = parse_ip_address(str("127.0.0.53"));

// The id is the first two bytes, high byte first: 0x12 0x34 gives 0x1234.
int id_of(const str& packet) { return (int)((packet.at(0) << 8) | packet.at(1)); }
// Wire type of a query packet: the two bytes behind the question name.
int qtype_of(const str& packet) {
    // The DNS header takes 12 bytes, so the question name starts at offset 12. Each label is a
    // length byte and that many characters, and a zero byte ends the name. For "a.b" i goes 12,
    // 14, 16 and stops on the zero there.
    int i = 12;
    while (i < packet.length() && packet.at(i) != 0) i += 1 + packet.at(i);
    // i still stands on the closing zero, so the type is the two bytes after it, high byte first.
    return (packet.at(i + 1) << 8) | packet.at(i + 2);
}
// Takes the same walk over the labels as qtype_of and puts the dots back between them. The packet
// must hold a plain name, as compression pointers are not followed.
std::string qname_of(const str& packet) {
    std::string out;
    int i = 12;
    while (i < packet.length() && packet.at(i) != 0) {
        int n = packet.at(i);
        if (!out.empty()) out += '.';
        out += S(packet.substr(i + 1, n));
        i += 1 + n;
    }
    return out;
}

// Reads the id out of the answer to find the socket its query left from, then hands the bytes in
// as if ns1 had sent them from port 53. Call it while the query is still pending.
void deliver(const answer& a) {
    str bytes = B(a.bytes);
    dns_services.receive(bytes, ip_address(ns1, 53), dns_services.query_socket(id_of(bytes)));
}

// Builds the inner XML of a DNSRequest. Nothing is escaped here, so a caller with special
// characters escapes them first. A null type leaves the element out, while "" writes an empty one,
// and the two are echoed differently.
std::string request(const std::string& adr, const char* type, const std::string& arg) {
    std::string m = "<Adr>" + adr + "</Adr>";
    if (type) m += std::string("<Type>") + type + "</Type>";
    return m + "<Arg>" + arg + "</Arg>";
}

struct response {
    std::string adr, type, result, arg;
};
// Takes the whole control queue, so a second call sees only what was queued since. Events other
// than DNSResponse are dropped without notice.
std::vector<response> responses() {
    std::vector<response> out;
    for (const std::string& e : take_ctrl_queue()) {
        auto v = message_values({e}, "DNSResponse");
        if (v["__present"] != "1") continue;
        out.push_back({v["Adr"], v["Type"], v["Result"], v["Arg"]});
    }
    return out;
}

class DnsLink : public ::testing::Test {
protected:
    // The host root has to point at the temporary directory before the configuration is read, or
    // the machine's own resolv.conf would decide which servers are listed.
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/dnslink-test-XXXXXX";
        dir = mkdtemp(tmpl);
        mkdir((dir + "/etc").c_str(), 0755);
        FILE* f = fopen((dir + "/etc/resolv.conf").c_str(), "w");
        fputs("nameserver 127.0.0.53\nsearch corp.test\n", f);
        fclose(f);
        set_host_root(B(dir));
        read_network_configuration();
        dns_services.clear();
        old_sender = set_dns_query_sender(capture);
        sent.clear();
        clear_queues();
    }
    void TearDown() override {
        dns_services.clear();
        set_dns_query_sender(old_sender);
        set_host_root(str());
        clear_queues();
        std::string cmd = "rm -rf " + dir;
        (void)system(cmd.c_str());
    }
    std::string dir;
    dns_query_sender old_sender = nullptr;
};

TEST_F(DnsLink, CachedNameIsAnsweredWhileTheRequestIsHandled) {
    dns_services.add_entry(str("sip.example.test"), str("192.0.2.5"), 300, dns_a);
    // Through the reader, in one envelope with a second command behind it:
    // the answer is queued before that command runs.
    str envelope = B("<env:Envelope xmlns:env=\"e\" xmlns:sns=\"s\"><env:Body><sns:DNSRequest>" +
                     request("sip.example.test", "a", "one 1") +
                     "</sns:DNSRequest><sns:MoveIVR><From>1</From><To>2</To></sns:MoveIVR></env:Body></env:Envelope>");
    // A lambda with captures does not convert to a plain function pointer, so the count lives in a
    // static. Its initialiser runs only once per process, hence the separate reset for repeated
    // runs.
    static size_t queued_before_next = 0;
    queued_before_next = 0;
    link_handler old = nullptr;
    ASSERT_TRUE(set_srv_soap_handler("MoveIVR", [](const str&) {
        mutex_holder h(ctrl_queue_mutex);
        queued_before_next = ctrl_queue.size();
    }, &old));
    dispatch_srv_soap(envelope);
    set_srv_soap_handler("MoveIVR", old);
    // The handler of the second command saw one queued event, so the answer was written while the
    // first command was still being handled and not at some later point.
    EXPECT_EQ(queued_before_next, 1u);
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].adr, "sip.example.test");
    EXPECT_EQ(r[0].type, "a");
    EXPECT_EQ(r[0].result, "192.0.2.5");
    EXPECT_EQ(r[0].arg, "one 1");
    EXPECT_TRUE(sent.empty());
}

// Only the lower-case texts "srv" and "naptr" select types 33 and 35. Any other text in the table,
// even "SRV" or "aaaa", asks for an A record (type 1). The response repeats the text as it was
// sent, and a missing element is echoed as "a".
TEST_F(DnsLink, TypeTextSelectsTheRecordTypeAndIsEchoed) {
    struct {
        const char* type;   // null: no Type element
        int wire;
        const char* echoed;
    } cases[] = {
        {"srv", 33, "srv"},   {"naptr", 35, "naptr"}, {"SRV", 1, "SRV"}, {"NAPTR", 1, "NAPTR"},
        {"aaaa", 1, "aaaa"},  {"a", 1, "a"},          {nullptr, 1, "a"}, {"", 1, ""},
        {"x<y", 1, "x<y"},
    };
    int n = 0;
    for (auto& c : cases) {
        // A new name for each row, since most rows ask for type 1 and would otherwise be answered
        // from the cache entry of an earlier row.
        std::string name = "t" + std::to_string(n++) + ".example.test";
        sent.clear();
        // request() pastes the type in as it stands, so "x<y" has to be escaped here. It is
        // expected back in its plain form.
        std::string type_xml = c.type ? S(xml_escape(str(c.type))) : std::string();
        soap_dns_request(B(request(name, c.type ? type_xml.c_str() : nullptr, "arg")));
        ASSERT_EQ(sent.size(), 1u) << name;
        EXPECT_EQ(qtype_of(sent[0].packet), c.wire) << (c.type ? c.type : "(none)");
        EXPECT_TRUE(responses().empty());
        // The answer repeats the type that was really asked; one for another type would not be
        // accepted for this query.
        answer a(id_of(sent[0].packet), name, c.wire);
        if (c.wire == 1) a.a(name, 192, 0, 2, 9);
        if (c.wire == 33) a.srv(name, 10, 0, 5060, "sip.example.test");
        if (c.wire == 35) a.naptr(name, 10, 50, "s", "SIP+D2U", "", "_sip._udp.example.test");
        deliver(a);
        auto r = responses();
        ASSERT_EQ(r.size(), 1u) << name;
        EXPECT_EQ(r[0].type, c.echoed);
        EXPECT_EQ(r[0].adr, name);
        EXPECT_FALSE(r[0].result.empty()) << name;
        if (c.wire == 1) {
            EXPECT_EQ(r[0].result, "192.0.2.9");
        }
    }
}

// The name is compared without regard to case when requests are joined, yet each request keeps its
// own spelling of Adr and its own Arg for the response.
TEST_F(DnsLink, TwoRequestsForOneNameJoinOneQueryAndEachGetsItsArg) {
    soap_dns_request(B(request("pbx.example.test", "srv", "first")));
    soap_dns_request(B(request("PBX.example.test", "srv", "second")));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(responses().empty());
    deliver(answer(id_of(sent[0].packet), "pbx.example.test", 33).srv("pbx.example.test", 10, 0, 5070,
                                                                      "sip.example.test"));
    auto r = responses();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].arg, "first");
    EXPECT_EQ(r[0].adr, "pbx.example.test");
    EXPECT_EQ(r[1].arg, "second");
    EXPECT_EQ(r[1].adr, "PBX.example.test");
    EXPECT_EQ(r[0].result, r[1].result);
    EXPECT_NE(r[0].result.find("5070"), std::string::npos);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(DnsLink, NameWithoutAnswerGetsAnEmptyResultAfterTheLastRetry) {
    soap_dns_request(B(request("silent.example.test", nullptr, "s")));
    ASSERT_EQ(sent.size(), 1u);
    int id = id_of(sent[0].packet);
    // Calls the timer's function directly instead of waiting. Six calls resend and leave the query
    // open; the seventh, after the loop, ends it.
    for (int i = 0; i < 6; i++) {
        dns_resolver::resend_request(id);
        EXPECT_TRUE(responses().empty()) << i;
    }
    dns_resolver::resend_request(id);   // gives up
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].result, "");
    EXPECT_EQ(r[0].type, "a");
    EXPECT_EQ(r[0].arg, "s");
    // A nonexistent name answered by the server ends the same way at once.
    sent.clear();
    soap_dns_request(B(request("gone.example.test", "naptr", "g")));
    ASSERT_EQ(sent.size(), 1u);
    // Response code 3 says that the name does not exist, so one answer ends the query without any
    // resend.
    deliver(answer(id_of(sent[0].packet), "gone.example.test", 35, 3));
    r = responses();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].result, "");
    EXPECT_EQ(r[0].type, "naptr");
    // Asked again: answered from the negative entry, no query.
    sent.clear();
    soap_dns_request(B(request("gone.example.test", "naptr", "h")));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(responses().size(), 1u);
}

TEST_F(DnsLink, EmptyAdrIsRefusedWithoutAnswer) {
    // If the empty name were completed with the search domain it would become corp.test and hit
    // the entry added below. No response and no query shows that it is refused before that step.
    log_capture log;
    // Even with a cached entry for the bare search domain.
    dns_services.add_entry(str("corp.test"), str("192.0.2.1"), 300, dns_a);
    soap_dns_request(B(request("", "a", "e")));
    // A request without any Adr element is treated like one with an empty Adr.
    soap_dns_request(B("<Arg>only</Arg>"));
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(responses().empty());
    EXPECT_TRUE(log.contains("DNS: Cannot resolve empty DNS address"));
}

TEST_F(DnsLink, CnameStepIsFollowedAndTheRequestsOwnAdrAnswered) {
    soap_dns_request(B(request("alias.example.test", "a", "c")));
    ASSERT_EQ(sent.size(), 1u);
    // An answer that only names the canonical name: the request asks again
    // for that name.
    deliver(answer(id_of(sent[0].packet), "alias.example.test", 1).cname("alias.example.test", "real.other.test"));
    EXPECT_TRUE(responses().empty());
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(qname_of(sent[1].packet), "real.other.test");
    deliver(answer(id_of(sent[1].packet), "real.other.test", 1).a("real.other.test", 198, 51, 100, 4));
    auto r = responses();
    ASSERT_EQ(r.size(), 1u);
    // The response carries the name that was asked for, not the canonical name that the second
    // query used.
    EXPECT_EQ(r[0].adr, "alias.example.test");
    EXPECT_EQ(r[0].result, "198.51.100.4");
}

TEST_F(DnsLink, CnameLoopEndsInOneAnswerAfterBoundedQueries) {
    soap_dns_request(B(request("loop1.example.test", "a", "L")));
    int answered = 0;
    // The limit of 100 rounds only keeps a broken bound from hanging the test; the real limit is
    // checked after the loop.
    for (int round = 0; round < 100 && answered == 0; round++) {
        if (dns_services.pending_size() == 0) break;
        // q refers into sent, which grows when deliver sets off the next query. It must not be
        // used after that call, which is why the name is copied out first.
        const str& q = sent.back().packet;
        std::string name = qname_of(q);
        std::string other = name == "loop1.example.test" ? "loop2.example.test" : "loop1.example.test";
        // Both CNAME records go into each answer, so whichever name is asked next leads back to
        // the other one.
        deliver(answer(id_of(q), name, 1).cname(name, other).cname(other, name));
        answered = (int)responses().size();
    }
    EXPECT_EQ(answered, 1);
    EXPECT_LE((int)sent.size(), dns_request_max_requeries + 2);
    EXPECT_EQ(dns_services.pending_size(), 0);
}

TEST_F(DnsLink, LongAndOddNamesNeverReadPastTheirBuffers) {
    std::string long_name(5000, 'x');
    // Puts a dot at 60, 121 and so on, which gives labels of 60 characters. Each label is within
    // the DNS limit of 63, so it is the total length that is out of range.
    for (int i = 60; i < 5000; i += 61) long_name[i] = '.';
    const std::string names[] = {long_name, "..", " ", "a b", std::string("\x01\x02", 2), "\xc0\xc1"};
    for (const std::string& n : names) {
        sent.clear();
        soap_dns_request(B(request(S(xml_escape(B(n))), "srv", "o")));
        // Seven calls are enough to make a query give up. The inner loop takes the first pending
        // entry and leaves at once, because resend_request may erase that entry and the iterator
        // with it.
        for (int i = 0; i < 7 && dns_services.pending_size() > 0; i++)
            for (auto& p : dns_services.pending) {
                dns_resolver::resend_request(p.first);
                break;
            }
        // Each ends in exactly one answer (possibly with an empty Result).
        auto r = responses();
        EXPECT_EQ(r.size(), 1u) << n.size();
        if (!r.empty()) {
            EXPECT_EQ(r[0].adr, n);
        }
        // Drops whatever this name left in the cache or pending, so the next one starts from
        // nothing.
        dns_services.clear();
    }
}

TEST_F(DnsLink, WritersEscapeTheirTexts) {
    // An empty type leaves the Type element out, while an empty Arg is still written as an empty
    // element, as the second call shows.
    srv_dns_request(str("a<b>&\"'.test"), str("x & y"), str());
    srv_dns_request(str("n.test"), str(""), str("srv"));
    auto q = take_srv_queue();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NE(q[0].find("<sns:DNSRequest><Adr>a&lt;b&gt;&amp;&quot;&apos;.test</Adr><Arg>x &amp; y</Arg>"
                        "</sns:DNSRequest>"),
              std::string::npos)
        << q[0];
    EXPECT_NE(q[1].find("<sns:DNSRequest><Adr>n.test</Adr><Type>srv</Type><Arg></Arg></sns:DNSRequest>"),
              std::string::npos)
        << q[1];
    ctrl_dns_response(str("h<.test"), str("a\""), str("1 2 <x>"), str("q&"));
    auto e = take_ctrl_queue();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_NE(e[0].find("<sns:DNSResponse><Adr>h&lt;.test</Adr><Type>a&quot;</Type><Result>1 2 &lt;x&gt;"
                        "</Result><Arg>q&amp;</Arg></sns:DNSResponse>"),
              std::string::npos)
        << e[0];
    // The control side's reader takes it without effect.
    dispatch_ctrl_soap(B(e[0]));
    // The Result tag is cut off in the middle. The reader has to get through such text without a
    // crash; there is no other effect to check.
    soap_dns_response(str("<Adr>x</Adr><Arg></Arg><Result"));
}

}  // namespace
