// Fixture of the dispatcher tests: requests and responses are built as
// received text, prepared the way the receive path prepares them (source,
// transport, socket, leg by tags, stamped Via) and handed to the
// dispatchers; the dispatchers' answers are captured instead of sent, the
// events for the call-control half are taken from its queue, and every leg,
// registration, trunk and the rate ring start empty.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "sipserver/request_dispatch.h"
#include "sipserver/responses.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"
#include "sipserver/trunk.h"
#include "sipserver/via_received.h"
#include "sipserver_test_util.h"

namespace dispatch_test {

using namespace sipserver_test;

inline std::vector<sip_packet>& answers() {
    static std::vector<sip_packet> a;
    return a;
}
inline void capture_answer(const sip_packet& message) { answers().push_back(message); }

inline int& fake_load() {
    static int load = 0;
    return load;
}
inline int read_fake_load() { return fake_load(); }

// One message as a device would send it; an empty field leaves its header
// out.
struct message_spec {
    std::string method = "OPTIONS";
    std::string uri = "sip:bob@pbx.test";
    std::string call_id = "cid-1@phone";
    std::string from = "<sip:alice@pbx.test>;tag=ft1";
    std::string to = "<sip:bob@pbx.test>";
    std::string via = "SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1;rport";
    std::string contact = "<sip:alice@127.0.0.1:5070>";
    std::string cseq_method{};   // default: the method
    unsigned cseq = 1;
    std::string extra{};         // further header lines, each ending in CR LF
    std::string content_type{};
    std::string body{};
    int status = 0;            // a response when not 0
    std::string reason{};
};

inline std::string message_text(const message_spec& m) {
    std::string t;
    if (m.status)
        t = "SIP/2.0 " + std::to_string(m.status) + " " + m.reason + "\r\n";
    else
        t = m.method + " " + m.uri + " SIP/2.0\r\n";
    if (!m.via.empty()) t += "Via: " + m.via + "\r\n";
    if (!m.from.empty()) t += "From: " + m.from + "\r\n";
    if (!m.to.empty()) t += "To: " + m.to + "\r\n";
    if (!m.call_id.empty()) t += "Call-ID: " + m.call_id + "\r\n";
    t += "CSeq: " + std::to_string(m.cseq) + " " + (m.cseq_method.empty() ? m.method : m.cseq_method) + "\r\n";
    if (!m.contact.empty()) t += "Contact: " + m.contact + "\r\n";
    t += m.extra;
    if (!m.content_type.empty()) t += "Content-Type: " + m.content_type + "\r\n";
    t += "Content-Length: " + std::to_string(m.body.size()) + "\r\n\r\n" + m.body;
    return t;
}

inline ip_address loopback(int port) { return ip_address(parse_ip_address(str("127.0.0.1")), port); }

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        srv_run_mutex.lock();
        empty_tables();
        old_sender = set_dispatch_sender(capture_answer);
        old_reader = set_cpu_load_reader(read_fake_load);
        fake_load() = 0;
        settings.set(s_max_udp_invite, "0");
        settings.set(s_performance_limit, "50");
        settings.set(s_loop_detection, "true");
        settings.set(s_sip_mcast_net, "false");
        answers().clear();
        take_ctrl_events();
    }
    void TearDown() override {
        empty_tables();
        set_dispatch_sender(old_sender);
        set_cpu_load_reader(old_reader);
        take_ctrl_events();
        srv_run_mutex.unlock();
    }

    static void empty_tables() {
        for (call_port& leg : call_ports)
            if (!leg.is_free()) leg.reset();
        call_port_map.clear();
        next_call_port = 0;
        reg_ins.clear();
        ipadr2regs.clear();
        srvtrunks.clear();
        trunk::index_callid.clear();
        sip_connections.clear();
        clear_invite_rate();
        clear_pending_packets();
        dialog_cseqs.clear();
    }

    // The message prepared as the receive path prepares it, then
    // dispatched; returned as the dispatcher left it.
    static sip_packet receive(const message_spec& m, int transport = transport_udp,
                              const ip_address& peer = loopback(5070), const char* socket = "udp:5060") {
        str text = B(message_text(m));
        sip_packet p(text);
        p.peer = peer;
        p.transport = transport;
        p.socket_name = str(socket);
        const str& local = p.is_request ? p.to.tag() : p.from.tag();
        const str& remote = p.is_request ? p.from.tag() : p.to.tag();
        p.call_port_index = find_call_port_by_tags(p.call_id, local, remote);
        if (p.is_request) {
            stamp_via_received(p, peer);
            travel_forward(p, text);
        } else {
            travel_backward(p);
        }
        return p;
    }

    // The only answer since the last call; fails when there is not exactly
    // one.
    static sip_packet only_answer() {
        EXPECT_EQ(answers().size(), 1u);
        sip_packet a = answers().empty() ? sip_packet() : answers().back();
        answers().clear();
        return a;
    }

    // A leg as the exchange's own outgoing call holds it.
    static int outgoing_leg(const char* call_id, const char* local_tag, const char* remote_tag = "") {
        int slot = allocate_call_port(str(call_id), str(local_tag));
        call_port& leg = call_ports[slot];
        leg.init(str(call_id));
        leg.local_party = sip_address(str("<sip:pbx@pbx.test>"));
        leg.local_party.set_tag(str(local_tag));
        leg.remote_party = sip_address(str("<sip:carol@192.0.2.9>"));
        if (*remote_tag) leg.remote_party.set_tag(str(remote_tag));
        return slot;
    }

    static int used_legs() {
        int n = 0;
        for (const call_port& leg : call_ports)
            if (!leg.is_free()) n++;
        return n;
    }

    // The element's text in the first event of that name, "" when absent.
    static std::string element(const std::vector<std::string>& events, const std::string& event,
                               const std::string& name) {
        for (const std::string& e : events) {
            if (e.find("<sns:" + event + ">") == std::string::npos) continue;
            size_t a = e.find("<" + name + ">");
            if (a == std::string::npos) return std::string();
            a += name.size() + 2;
            return e.substr(a, e.find("</" + name + ">", a) - a);
        }
        return std::string();
    }
    static int count_events(const std::vector<std::string>& events, const std::string& event) {
        int n = 0;
        for (const std::string& e : events)
            if (e.find("<sns:" + event + ">") != std::string::npos) n++;
        return n;
    }

    settings_guard settings;
    dispatch_sender old_sender = nullptr;
    cpu_load_reader old_reader = nullptr;
};

}  // namespace dispatch_test
