// Destination resolution: the job handlers one by one, the SRV order, the
// budget, DISCOVER pseudo-requests, NAPTR and ENUM records, and a whole run
// from a SIP URI to the datagram on the wire.
#include <gtest/gtest.h>

#include <set>

#include <map>

#include "send_fixture.h"
#include "sipserver/naptr.h"

using namespace send_test;

namespace {

class Destination : public SendTest {
protected:
    // A record under its own number with the given jobs, not yet run.
    pending_packet& make(const std::vector<std::string>& jobs, const char* method = "INVITE",
                         const char* uri = "sip:+4930123@pbx.test") {
        pending_packet& r = pending_packets[number];
        r.packet = request(method, uri, "dest@pbx");
        r.packet.via.push_back(str("SIP/2.0/XXX {x-pre-adr}:{x-pre-port};branch=z9hG4bK-x;rport"));
        link_pending_packet(r.packet.call_id, number);
        r.interval = 1;
        for (const std::string& j : jobs) r.targets.push_back(B(j));
        return r;
    }
    // Runs the head job with its handler, as route_pending_packet would.
    bool run_head(pending_packet& r) {
        str job = r.targets.front();
        str kind = job.word(0, ' ');
        if (kind == "url") return resolve_url_job(number, r, job);
        if (kind == "a") return resolve_a_job(number, r, job);
        if (kind == "aaaa") return resolve_aaaa_job(number, r, job);
        if (kind == "srv") return resolve_srv_job(number, r, job);
        if (kind == "discover") return resolve_discover_job(number, r, job);
        if (kind == "naptr" || kind == "enum") return resolve_naptr_job(number, r, job, false);
        if (kind == "naptrs") return resolve_naptr_job(number, r, job, true);
        ADD_FAILURE() << "no handler for " << S(job);
        return true;
    }
    const int number = -500;
};

TEST_F(Destination, Literals) {
    EXPECT_TRUE(is_ipv4_literal(str("10.0.0.1")));
    EXPECT_TRUE(is_ipv4_literal(str("999.1.1.1")));   // no range check
    EXPECT_FALSE(is_ipv4_literal(str("10.0.0")));
    EXPECT_FALSE(is_ipv4_literal(str("10.0.0.1.2")));
    EXPECT_FALSE(is_ipv4_literal(str("a.b.c.d")));
    EXPECT_TRUE(is_ipv6_literal(str("2001:DB8::1")));
    EXPECT_TRUE(is_ipv6_literal(str("::1")));
    EXPECT_FALSE(is_ipv6_literal(str("[2001:db8::1]")));
    EXPECT_FALSE(is_ipv6_literal(str("abc")));
    EXPECT_FALSE(is_ipv6_literal(str("host:5060x")));
}

TEST_F(Destination, UrlJobs) {
    struct {
        const char* uri;
        bool ipv6;
        std::vector<std::string> jobs;
    } cases[] = {
        {"sip:10.0.0.1", true, {"udp 10.0.0.1 5060"}},
        {"sips:10.0.0.1", true, {"tls 10.0.0.1 5061"}},
        {"sip:[2001:db8::1]:5070", true, {"udp [2001:db8::1] 5070"}},
        {"sip:example.com:5070", true, {"a udp example.com 5070", "aaaa udp example.com 5070"}},
        {"sip:example.com:5070", false, {"a udp example.com 5070"}},
        {"sips:example.com:5070", true, {"a tls example.com 5070", "aaaa tls example.com 5070"}},
        {"sip:example.com;transport=TCP", true, {"a tcp example.com 5060", "aaaa tcp example.com 5060"}},
        {"sip:example.com;transport=tls", true, {"a tls example.com 5061", "aaaa tls example.com 5061"}},
        {"sip:10.0.0.1;transport=udp", true, {"a udp 10.0.0.1 5060", "aaaa udp 10.0.0.1 5060"}},
        {"sip:example.com", true, {"naptr example.com"}},
        {"sips:example.com", true, {"naptrs example.com"}},
        {"sip:user@Example.COM", true, {"naptr example.com"}},
    };
    for (auto& c : cases) {
        clear_pending_packets();
        system_ipv6 = c.ipv6;
        pending_packet& r = make({std::string("url ") + c.uri, "udp 127.0.0.1 9"});
        EXPECT_FALSE(resolve_url_job(number, r, r.targets.front()));
        std::vector<std::string> expected = c.jobs;
        expected.push_back("udp 127.0.0.1 9");
        EXPECT_EQ(jobs_of(r), expected) << c.uri;
    }
}

TEST_F(Destination, AddressJobsWithoutAndWithDns) {
    dns_services.add_entry(str("example.com"), str("192.0.2.7"), 300, dns_a);
    dns_services.add_entry(str("example.com"), str("[2001:db8::7]"), 300, dns_aaaa);
    dns_services.add_entry(str("none.example.com"), str(), 300, dns_a);
    dns_services.add_entry(str("alias.example.com"), str("example.com"), 300, dns_cname);
    struct {
        const char* job;
        std::vector<std::string> jobs;
    } cases[] = {
        {"a udp 2001:db8::1 5060", {}},                           // literal of the other family
        {"aaaa udp 10.0.0.1 5060", {}},
        {"a tls 10.0.0.1", {"tls 10.0.0.1 5060"}},               // no port: 5060 whatever the transport
        {"a udp [2001:db8::1] 5060", {"udp [2001:db8::1] 5060"}},
        {"aaaa udp [2001:db8::1] 5060", {"udp [2001:db8::1] 5060"}},
        {"a tcp example.com 5080", {"tcp 192.0.2.7 5080"}},
        {"aaaa tcp example.com 5080", {"tcp [2001:db8::7] 5080"}},
        {"a tcp alias.example.com 5080", {"tcp 192.0.2.7 5080"}},   // through the CNAME
        {"a udp none.example.com 5060", {}},                      // negative: nothing queued
        {"a sctp example.com 5060", {}},                          // unknown transport, dropped
        {"srv ? _sip._udp.example.com", {}},
    };
    for (auto& c : cases) {
        clear_pending_packets();
        log_capture log;
        pending_packet& r = make({c.job, "next"});
        EXPECT_FALSE(run_head(r)) << c.job;
        std::vector<std::string> expected = c.jobs;
        expected.push_back("next");
        EXPECT_EQ(jobs_of(r), expected) << c.job;
        if (std::string(c.job).find("sctp") != std::string::npos) { EXPECT_EQ(log.count("Unknown transport layer sctp"), 1); }
        if (std::string(c.job).find("srv ?") != std::string::npos) { EXPECT_EQ(log.count("Unknown transport layer ?"), 1); }
    }
    // A name not yet cached waits for its answer and stays at the head.
    clear_pending_packets();
    pending_packet& r = make({"a udp new.example.com 5060"});
    EXPECT_TRUE(run_head(r));
    EXPECT_EQ(jobs_of(r), (std::vector<std::string>{"a udp new.example.com 5060"}));
    EXPECT_EQ(last_query_name(), "new.example.com");
}

TEST_F(Destination, SrvJobOrdersTargetsAndKeepsTheFamilies) {
    dns_services.add_entry(str("_sip._udp.example.com"),
                           str("10 60 a.example.com 5060\r\n10 20 b.example.com 5060\r\n20 0 c.example.com 5061\r\n"
                               "30 0 127.0.0.1 5062\r\n"),
                           300, dns_srv);
    int a_first = 0;
    for (int run = 0; run < 400; run++) {
        clear_pending_packets();
        pending_packet& r = make({"srv udp _sip._udp.example.com"});
        EXPECT_FALSE(run_head(r));
        std::vector<std::string> jobs = jobs_of(r);
        ASSERT_EQ(jobs.size(), 7u);
        // Each target's "a" job before its "aaaa" job; c after a and b; the
        // address target as a transport job.
        EXPECT_EQ(jobs[0].substr(0, 2), "a ");
        EXPECT_EQ(jobs[1], "aaaa" + jobs[0].substr(1));
        EXPECT_EQ(jobs[4], "a udp c.example.com 5061");
        EXPECT_EQ(jobs[5], "aaaa udp c.example.com 5061");
        EXPECT_EQ(jobs[6], "udp 127.0.0.1 5062");
        if (jobs[0] == "a udp a.example.com 5060") a_first++;
    }
    // a (weight 60 of 80) is taken at a visit with probability 3/4, and the
    // walk starts again at a after passing b: first in 12 runs of 13.
    EXPECT_GT(a_first, 340);
    EXPECT_LT(a_first, 395);
}

TEST_F(Destination, SrvOrder) {
    // Weight 0 only: answer order within a priority; priorities ascending.
    std::vector<str> order = order_srv_records(str("20 0 z 1\r\n10 0 b 1\r\n10 0 a 1\r\n\r\n5 0 first 1"));
    std::vector<std::string> texts;
    for (const str& l : order) texts.push_back(S(l));
    EXPECT_EQ(texts, (std::vector<std::string>{"5 0 first 1", "10 0 b 1", "10 0 a 1", "20 0 z 1"}));
    // Weighted choice: at each visit weight / sum of the group; y comes
    // first with probability (3/4 * 3/4) / (1 - 3/4 * 1/4) = 9/13.
    std::map<std::string, int> first;
    for (int i = 0; i < 2000; i++) first[S(order_srv_records(str("1 10 x 1\r\n1 30 y 1\r\n1 0 z 1\r\n"))[0])]++;
    EXPECT_NEAR(first["1 30 y 1"], 1385, 120);
    EXPECT_LT(first["1 0 z 1"], 20);
    EXPECT_TRUE(order_srv_records(str()).empty());
}

TEST_F(Destination, BudgetRunsOut) {
    log_capture log;
    std::vector<std::string> jobs(55, "foo");
    pending_packet& r = make(jobs);
    route_pending_packet(number);
    EXPECT_EQ(log.count("Internal error: Unknown DNS resolve type foo"), 50);
    EXPECT_EQ(log.count("Cannot route packet 500 (too many iterations): foo"), 1);
    EXPECT_TRUE(r.targets.empty());
    EXPECT_EQ(log.count("Could not determine destination address on 500"), 0);
    EXPECT_EQ(pending_packets.count(number), 1u);   // it waits for its lifetime
}

TEST_F(Destination, ExhaustedListIsLogged) {
    log_capture log;
    make({"a udp 2001:db8::1 5060"});
    route_pending_packet(number);
    EXPECT_EQ(log.count("Could not determine destination address on 500"), 1);
}

TEST_F(Destination, DiscoverCollectsAddressesAndFinishesOnce) {
    trunk::index_callid[str("dest@pbx")] = str("carrier");
    trunk& carrier = srvtrunks[str("carrier")];
    carrier.name = str("carrier");
    dns_services.add_entry(str("example.com"), str("192.0.2.7"), 300, dns_a);
    dns_services.add_entry(str("example.com"), str("[2001:db8::7]"), 300, dns_aaaa);
    dns_services.add_entry(str("_sip._udp.example.com"),
                           str("1 1 a.example.com 5060\r\n1 1 b.example.com 5060\r\n1 1 c.example.com 5060\r\n"), 300,
                           dns_srv);
    log_capture log;
    pending_packet& r =
        make({"discover 192.0.2.1:5060", "discover example.com:5080", "discover example.com", "udp 192.0.2.9 5060",
              "srv udp _sip._udp.example.com", "url sip:bob@pbx.test"},
             "DISCOVER");
    (void)r;
    route_pending_packet(number);
    // Stops at the first name not cached (a.example.com after the SRV).
    ASSERT_EQ(pending_packets.count(number), 1u);
    EXPECT_EQ(pending_packets[number].budget, 50 - 6 + 12);
    std::set<std::string> expected{"192.0.2.1:5060", "192.0.2.7:5080", "[2001:db8::7]:5080", "192.0.2.7",
                                   "[2001:db8::7]"};
    std::set<std::string> got;
    for (const str& s : carrier.gathered_addresses) got.insert(S(s));
    EXPECT_EQ(got, expected);
    ASSERT_EQ(carrier.gathered_transport_addresses.size(), 1u);
    EXPECT_EQ(S(*carrier.gathered_transport_addresses.begin()), "udp:192.0.2.9:5060");
    EXPECT_TRUE(carrier.trusted_addresses.empty());   // not finished yet
    for (const char* host : {"a.example.com", "b.example.com", "c.example.com"}) {
        dns_services.add_entry(str(host), str(), 300, dns_a);
        dns_services.add_entry(str(host), str(), 300, dns_aaaa);
    }
    dns_services.add_entry(str("pbx.test"), str(), 300, dns_naptr);
    for (const char* name : {"_sips._tcp.pbx.test", "_sip._tcp.pbx.test", "_sip._udp.pbx.test"})
        dns_services.add_entry(str(name), str(), 300, dns_srv);
    dns_services.add_entry(str("pbx.test"), str("127.0.0.1"), 300, dns_a);
    dns_services.add_entry(str("pbx.test"), str(), 300, dns_aaaa);
    route_pending_packet(number);
    EXPECT_EQ(pending_packets.count(number), 0u);   // finished and removed
    // Finished: the gathered sets are trusted now, the last target included.
    EXPECT_EQ(carrier.trusted_addresses.size(), 5u);
    EXPECT_EQ(carrier.trusted_transport_addresses.count(str("udp:127.0.0.1:5060")), 1u);
    EXPECT_EQ(carrier.trusted_transport_addresses.count(str("udp:192.0.2.9:5060")), 1u);
    EXPECT_EQ(log.count("Could not determine destination address on 500"), 0);
    trunk::index_callid.clear();
    srvtrunks.clear();
}

// NAPTR answers and the jobs they give.
TEST_F(Destination, NaptrRecords) {
    struct {
        const char* job;
        const char* answer;
        bool ipv6;
        std::vector<std::string> jobs;
    } cases[] = {
        {"naptr example.com", "", true,
         {"srv tls _sips._tcp.example.com", "srv tcp _sip._tcp.example.com", "srv udp _sip._udp.example.com",
          "aaaa udp example.com 5060", "a udp example.com 5060"}},
        {"naptrs example.com", "", true,
         {"srv tls _sips._tcp.example.com", "aaaa tls example.com 5061", "a tls example.com 5061"}},
        {"naptrs example.com", "", false, {"srv tls _sips._tcp.example.com", "a tls example.com 5061"}},
        {"naptr example.com:5070", "", false,
         {"srv tls _sips._tcp.example.com", "srv tcp _sip._tcp.example.com", "srv udp _sip._udp.example.com",
          "a udp example.com 5070"}},
        {"naptr example.com",
         "10 50 s SIP+D2U - _sip._udp.example.com\r\n20 50 s SIP+D2T - _sip._tcp.example.com\r\n", true,
         {"srv tcp _sip._tcp.example.com", "srv udp _sip._udp.example.com"}},
        {"naptr example.com", "10 10 a SIP+D2T - sip.example.com\r\n", true,
         {"a tcp sip.example.com 5060", "aaaa tcp sip.example.com 5060"}},
        {"naptr example.com", "10 10 S SIPS+D2T - _sips._tcp.example.com\r\n", true,
         {"srv tls _sips._tcp.example.com"}},
        {"naptr example.com", "10 10 s sip+d2u - _sip._udp.example.com\r\n", true, {"srv udp _sip._udp.example.com"}},
        {"naptrs example.com", "10 50 s SIP+D2U - _sip._udp.example.com\r\n", true, {"srv udp _sip._udp.example.com"}},
        {"naptr example.com", "10 10 s SIPS+D2U - _sips._udp.example.com\r\n", true, {}},
        {"naptr example.com", "10 10 u E2U+sip !^.*$!sip:x@y! -\r\n", true, {}},
        {"enum 3.2.1.e164.arpa", "10 10 s SIP+D2U - _sip._udp.example.com\r\n", true, {}},
        {"enum 3.2.1.e164.arpa", "10 10 u E2U+email:mailto !^.*$!mailto:x@y! -\r\n", true, {}},
        {"enum 3.2.1.e164.arpa", "10 10 s E2U+sip - _sip._udp.example.com\r\n", true, {"srv ? _sip._udp.example.com"}},
        {"enum 3.2.1.e164.arpa", "10 10 a E2U+sip - gw.example.com\r\n", true,
         {"a udp gw.example.com 5060", "aaaa udp gw.example.com 5060"}},
        {"naptr example.com", "10 10 u SIP+D2U !^(.*)$!sip:\\1@example.net! -\r\n", true, {"url sip:+4930123@example.net"}},
        {"naptr example.com", "10 10 u SIP+D2U !^9(.*)$!sip:\\1@example.net! -\r\n", true, {}},
    };
    for (auto& c : cases) {
        clear_pending_packets();
        dns_services.clear();
        system_ipv6 = c.ipv6;
        str host = str(c.job).word(1, ' ');
        dns_services.add_entry(host_of_address(host), str(c.answer), 300, dns_naptr);
        pending_packet& r = make({c.job, "next"});
        bool secure = str(c.job).word(0, ' ') == "naptrs";
        EXPECT_FALSE(resolve_naptr_job(number, r, r.targets.front(), secure)) << c.job << " " << c.answer;
        std::vector<std::string> expected = c.jobs;
        expected.push_back("next");
        EXPECT_EQ(jobs_of(r), expected) << c.job << " | " << c.answer;
    }
}

TEST_F(Destination, NaptrFlagsAndServices) {
    naptr_flags f = parse_naptr_flags(str("sAu-"));
    EXPECT_TRUE(f.s && f.a && f.u && !f.p);
    f = parse_naptr_flags(str("-"));
    EXPECT_FALSE(f.s || f.a || f.u || f.p);
    EXPECT_TRUE(has_sip_service(str("E2U+sip")));
    EXPECT_TRUE(has_sip_service(str("SIPS+D2T")));
    EXPECT_FALSE(has_sip_service(str("E2U+email:mailto")));
    EXPECT_FALSE(has_sip_service(str("E2U++sip")));   // the empty token ends the search
    struct {
        const char* record;
        const char* log;
    } cases[] = {{"10 10 - SIP+D2U - x.example.com\r\n", "NAPTR: No flag set"},
                 {"10 10 p SIP+D2U - x.example.com\r\n", "P Flag on NAPTR record ignored"}};
    for (auto& c : cases) {
        clear_pending_packets();
        dns_services.add_entry(str("flags.example.com"), str(c.record), 300, dns_naptr);
        log_capture log;
        pending_packet& r = make({"naptr flags.example.com"});
        EXPECT_FALSE(resolve_naptr_job(number, r, r.targets.front(), false));
        EXPECT_TRUE(r.targets.empty());
        EXPECT_EQ(log.count(c.log), 1);
    }
}

TEST_F(Destination, EnumUriRecordRewritesTheRequestAndEmptiesTheList) {
    log_capture log;
    dns_services.add_entry(str("3.2.1.0.3.9.4.e164.arpa"), str("100 10 u E2U+sip !^.*$!sip:pbx.example.com! -\r\n"),
                           300, dns_naptr);
    dns_services.add_entry(str("pbx.example.com"), str(), 300, dns_naptr);
    pending_packet& r = make({"enum 3.2.1.0.3.9.4.e164.arpa", "udp 127.0.0.1 9", "url sip:other.example.com"},
                             "INVITE", "sip:4930123@e164.arpa;enum=true");
    route_pending_packet(number);
    EXPECT_EQ(S(r.packet.request_uri.print()), "sip:pbx.example.com");
    std::vector<std::string> ran = resolve_jobs(log);
    ASSERT_GE(ran.size(), 3u);
    EXPECT_EQ(ran[0], "enum 3.2.1.0.3.9.4.e164.arpa");
    EXPECT_EQ(ran[1], "url sip:pbx.example.com");
    EXPECT_EQ(ran[2], "naptr pbx.example.com");
    for (const std::string& j : ran) EXPECT_EQ(j.find("127.0.0.1 9"), std::string::npos);
    EXPECT_EQ(log.count("ENUM: Routing call to Request-URI 4930123 (leading '+' missing in the dial plan?)"), 1);
}

// The whole run from a URI: every wait answered by the "name server", the
// last job sending to the peer. Loopback stands in for the example's
// 192.0.2.7 so that the datagram stays on this host.
TEST_F(Destination, WholeRunFromUriToDatagram) {
    udp_peer peer;
    std::string port = std::to_string(peer.port());
    log_capture log;
    sip_packet r = request("OPTIONS", "sip:example.com");
    send_packet(r);
    int n = newest_number();
    auto answer_next = [&](auto fill) {
        dns_test::answer a(last_query_id(), last_query_name(), (int)(queries().back().packet.at(queries().back().packet.length() - 3)));
        fill(a);
        answer_last(a);
    };
    EXPECT_EQ(last_query_name(), "example.com");
    answer_next([](dns_test::answer&) {});   // no NAPTR records
    EXPECT_EQ(last_query_name(), "_sips._tcp.example.com");
    answer_next([](dns_test::answer&) {});
    EXPECT_EQ(last_query_name(), "_sip._tcp.example.com");
    answer_next([](dns_test::answer&) {});
    EXPECT_EQ(last_query_name(), "_sip._udp.example.com");
    answer_next([&](dns_test::answer& a) { a.srv("_sip._udp.example.com", 10, 0, peer.port(), "sip.example.com"); });
    EXPECT_EQ(last_query_name(), "sip.example.com");
    answer_next([](dns_test::answer& a) { a.a("sip.example.com", 127, 0, 0, 1); });
    std::string text = peer.receive(2000);
    EXPECT_EQ(text.rfind("OPTIONS sip:example.com SIP/2.0", 0), 0u);
    std::vector<std::string> expected{"url sip:example.com",
                                      "naptr example.com",
                                      "naptr example.com",
                                      "srv tls _sips._tcp.example.com",
                                      "srv tls _sips._tcp.example.com",
                                      "srv tcp _sip._tcp.example.com",
                                      "srv tcp _sip._tcp.example.com",
                                      "srv udp _sip._udp.example.com",
                                      "srv udp _sip._udp.example.com",
                                      "a udp sip.example.com " + port,
                                      "a udp sip.example.com " + port,
                                      "udp 127.0.0.1 " + port};
    EXPECT_EQ(resolve_jobs(log), expected);
    pending_packet& rec = pending_packets[n];
    EXPECT_EQ(rec.budget, 38);
    EXPECT_EQ(jobs_of(rec), (std::vector<std::string>{"aaaa udp sip.example.com " + port, "aaaa udp example.com 5060",
                                                      "a udp example.com 5060"}));
}

}  // namespace
