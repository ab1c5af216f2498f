// Fixture of the sending tests: one SIP UDP port on 127.0.0.1, a loopback
// peer that receives what is sent, an empty set of pending packets and
// dialogs, and a resolver whose queries are captured instead of sent (the
// test answers them itself).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ip.h"
#include "core/netconf.h"
#include "core/udp.h"
#include "dns_test_util.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/destination.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/pending_packet.h"
#include "sipserver/retransmission.h"
#include "sipserver/sip_ports.h"
#include "sipserver/trunk.h"
#include "sipserver/trunk_trust.h"
#include "sipserver_test_util.h"

namespace send_test {

using namespace sipserver_test;

struct captured_query {
    str server;
    str packet;
};
inline std::vector<captured_query>& queries() {
    static std::vector<captured_query> q;
    return q;
}
inline void capture_query(const str& server, const str& packet) { queries().push_back({server, packet}); }

inline std::vector<sip_packet>& timeouts() {
    static std::vector<sip_packet> t;
    return t;
}
inline void capture_timeout(sip_packet& response) { timeouts().push_back(response); }

inline const str& name_server() {
    static const str ns = parse_ip_address(str("127.0.0.53"));
    return ns;
}

class SendTest : public ::testing::Test {
protected:
    void SetUp() override {
        UDP port;
        ASSERT_TRUE(port.open(0, c_127_0_0_1, false));
        sip_udp_ports[str("udp:1")] = port;
        local_port = port.get_local_port();
        clear_pending_packets();
        dialog_cseqs.clear();
        dns_services.clear();
        old_sender = set_dns_query_sender(capture_query);
        old_timeout = set_timeout_response_handler(capture_timeout);
        queries().clear();
        timeouts().clear();
        set_host_root(str("/nonexistent-sipsend"));
        read_network_configuration();   // no resolv.conf: the built-in server list
        dns_services.server = name_server();
        v4 = system_ipv4;
        v6 = system_ipv6;
        system_ipv4 = system_ipv6 = true;
    }
    void TearDown() override {
        clear_pending_packets();
        dialog_cseqs.clear();
        dns_services.clear();
        set_dns_query_sender(old_sender);
        set_timeout_response_handler(old_timeout);
        sip_udp_ports.clear();
        set_host_root(str());
        system_ipv4 = v4;
        system_ipv6 = v6;
    }

    // A request from sip:alice@pbx.test to sip:bob@pbx.test.
    static sip_packet request(const char* method, const std::string& uri, const char* call_id = "call-1@pbx") {
        sip_address from(str("<sip:alice@pbx.test>"));
        from.set_tag(str("fromtag1"));
        sip_address to(str("<sip:bob@pbx.test>"));
        sip_packet r(str(method), from, to, str(call_id), str(method));
        r.request_uri.set(B(uri));
        return r;
    }
    // A request to the peer's port on 127.0.0.1.
    sip_packet request_to_peer(const char* method, const udp_peer& peer, const char* call_id = "call-1@pbx") {
        return request(method, "sip:bob@127.0.0.1:" + std::to_string(peer.port()), call_id);
    }
    // A response to a received request whose top Via is given.
    static sip_packet response(int status, const char* reason, const char* method, const std::string& via,
                               unsigned cseq = 1, const char* call_id = "call-2@peer") {
        sip_packet req = request(method, "sip:pbx@127.0.0.1", call_id);
        req.cseq = cseq;
        req.via.push_back(B(via));
        return sip_packet(status, str(reason), req);
    }

    // The answer of the last captured query, delivered from the name server.
    static void answer_last(dns_test::answer& a) {
        str bytes = B(a.bytes);
        int id = (int)((bytes.at(0) << 8) | bytes.at(1));
        dns_services.receive(bytes, ip_address(name_server(), 53), dns_services.query_socket(id));
    }
    static int last_query_id() {
        const str& p = queries().back().packet;
        return (int)((p.at(0) << 8) | p.at(1));
    }
    // The name asked in the last captured query, dotted.
    static std::string last_query_name() {
        const str& p = queries().back().packet;
        str out;
        int next = 0;
        dns_resolver::read_name(p, 12, out, next);
        return S(out);
    }
    // Resolve lines of the log, job texts only.
    static std::vector<std::string> resolve_jobs(const log_capture& log) {
        std::vector<std::string> jobs;
        for (const std::string& l : log.lines()) {
            if (l.rfind("Resolve ", 0) != 0) continue;
            size_t colon = l.find(": ");
            jobs.push_back(l.substr(colon + 2));
        }
        return jobs;
    }
    static std::vector<std::string> jobs_of(const pending_packet& r) {
        std::vector<std::string> out;
        for (const str& j : r.targets) out.push_back(S(j));
        return out;
    }
    // The only (or newest) record.
    static pending_packet& newest() { return pending_packets.begin()->second; }
    static int newest_number() { return pending_packets.begin()->first; }
    // The newest number among whole records and answer records.
    static int newest_sent_number() {
        int number = 0;
        if (!pending_packets.empty()) number = pending_packets.begin()->first;
        if (!answer_records.empty() && answer_records.begin()->first < number) number = answer_records.begin()->first;
        return number;
    }

    int local_port = 0;
    dns_query_sender old_sender = nullptr;
    timeout_response_handler old_timeout = nullptr;
    bool v4 = true, v6 = true;
};

// The value of a header line of a received text ("Via: ..." -> "...").
inline std::string header_of(const std::string& text, const std::string& name) {
    size_t at = text.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    at += name.size() + 4;
    return text.substr(at, text.find("\r\n", at) - at);
}

}  // namespace send_test
