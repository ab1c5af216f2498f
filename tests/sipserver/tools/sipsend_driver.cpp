// A small program that drives the sending side of the SIP server against
// real peers: the DNS resolver against a name server, and send_packet with
// destination resolution, retransmission and challenges against a SIP UAS.
//
//   sipsend_driver [options] dns NAME TYPE
//       Resolves NAME (TYPE A, AAAA, SRV, NAPTR) with dns_services and
//       prints "TYPE NAME = VALUE" (value lines joined by " | ") or
//       "TYPE NAME negative".
//   sipsend_driver [options] send METHOD URI
//       Sends the request with send_packet and waits for its final answer
//       (a received one, or the local 408 after the lifetime); prints
//       "final CODE REASON" and, for a 2xx to INVITE, sends the ACK.
//       Exit status 0 when every final answer was 2xx.
//   sipsend_driver [options] bench-message N URI
//       Sends N MESSAGE requests, at most --window at a time, and prints
//       "transactions N seconds S rate R".
//
// Options: --nameserver ADDR (the only name server; a resolv.conf in a
// scratch directory, never the host's), --search DOMAIN, --port N (the SIP
// UDP port on 127.0.0.1, 0: any), --user U --pass P (credentials for
// challenges), --proxy URI (outbound proxy), --count N (requests, one after
// the other), --lifetime S, --window N, --log LEVEL (log to stderr).
//
// One thread: it waits with poll() on the SIP port and the DNS socket,
// with the time to the first timer of sip_thread_queue as its limit.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/netconf.h"
#include "core/random.h"
#include "core/text.h"
#include "core/timer.h"
#include "core/udp.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/dns_sockets.h"
#include "sipserver/pending_packet.h"
#include "sipserver/retransmission.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"
#include "driver_support.h"

namespace {

struct options {
    std::string nameserver;
    std::string search;
    int port = 0;
    std::string user, pass, proxy;
    int count = 1;
    int lifetime = 0;
    int window = 20;
    int log_level = -1;
};

options opt;
std::string scratch;

// Finished transactions: Call-ID -> final status.
int finals = 0;
int successes = 0;
int expected_finals = 0;

void on_final(const sip_packet& r) {
    finals++;
    if (r.status >= 200 && r.status < 300) successes++;
    if (opt.count <= 5) {
        printf("final %d %s\n", r.status, r.reason.to_string().c_str());
        fflush(stdout);
    }
}

void on_timeout(sip_packet& r) { on_final(r); }

// A response that message_repetition let through: provisional answers are
// only noted; a final answer ends the transaction. An INVITE's final answer
// is acknowledged: a 2xx with a new ACK, any other in the INVITE's
// transaction (its branch and CSeq number).
void on_response(const sip_packet& r) {
    if (r.status < 200) return;
    if (r.cseq_method == m_invite) {
        sip_packet ack(m_ack, r.from, r.to, r.call_id, m_ack);
        ack.cseq = r.cseq;
        ack.invite_ack = r.status >= 300;
        auto range = pending_packet_callids.equal_range(r.call_id);
        for (auto it = range.first; it != range.second; ++it) {
            pending_packet* p = find_pending_packet(it->second);
            if (p && p->packet.is_request && p->packet.first_token == m_invite && p->packet.cseq == r.cseq) {
                ack.request_uri = p->packet.request_uri;
                ack.outbound_proxy = p->packet.outbound_proxy;
            }
        }
        send_packet(ack);
    }
    on_final(r);
}

void handle_sip_datagram(const str& port_name, const str& data, const ip_address& sender) {
    if (data.empty()) {
        // A failed read names the destination that refused.
        if (!sender.address.empty()) on_connection_refused(str("udp"), sender);
        return;
    }
    str text = get_complete_message(data);
    if (text.empty()) return;
    sip_packet m(text);
    m.peer = sender;
    m.transport = 1;
    m.socket_name = port_name;
    if (message_repetition(m)) return;
    if (!m.is_request) on_response(m);
}

// Serves the sockets and timers until done() or the time limit.
template <typename F>
void run_until(F done, int limit_ms) {
    rtimestamp start = rtimestamp::now();
    while (!done()) {
        if (rtimestamp::now().ms_since(start) > limit_ms) break;
        serve_driver_pass(200, handle_sip_datagram);
    }
}

bool setup() {
    if (opt.log_level >= 0) {
        log_up = true;
        set_log_level(opt.log_level);
        set_log_to_stderr(true);
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
    }
    driver_network net;
    net.nameserver = opt.nameserver;
    net.search = opt.search;
    net.port = opt.port;
    if (!open_driver_network("sipsend-driver", net, scratch)) return false;
    set_timeout_response_handler(on_timeout);
    return true;
}

void cleanup() { remove_driver_scratch(scratch); }

int type_code(const std::string& t) {
    if (t == "A") return dns_a;
    if (t == "AAAA") return dns_aaaa;
    if (t == "SRV") return dns_srv;
    if (t == "NAPTR") return dns_naptr;
    return -1;
}

int cmd_dns(const std::string& name, const std::string& type_text) {
    int type = type_code(type_text);
    if (type < 0) return 2;
    str value;
    auto cached = [&] {
        str c = dns_services.canonical_name(str::from(name));
        return dns_services.lookup(c, type, value);
    };
    for (int step = 0; step < 8 && !cached(); step++) {
        // Follow the chain one question at a time, as the routing jobs do.
        str c = dns_services.canonical_name(str::from(name));
        bool answered = false;
        dns_services.resolve(c, type, callback(dns_no_callback));
        run_until(
            [&] {
                str v;
                answered = dns_services.lookup(c, type, v) || dns_services.canonical_name(c) != c;
                return answered;
            },
            25000);
        if (!answered) break;
    }
    if (!cached()) {
        printf("%s %s unanswered\n", type_text.c_str(), name.c_str());
        return 1;
    }
    if (value.empty()) {
        printf("%s %s negative\n", type_text.c_str(), name.c_str());
        return 0;
    }
    std::string v = value.to_string();
    std::string out;
    size_t start = 0;
    while (start < v.size()) {
        size_t end = v.find("\r\n", start);
        if (end == std::string::npos) end = v.size();
        if (!out.empty()) out += " | ";
        out += v.substr(start, end - start);
        start = end + 2;
    }
    printf("%s %s = %s\n", type_text.c_str(), name.c_str(), out.c_str());
    return 0;
}

sip_packet make_request(const std::string& method, const std::string& uri, int n) {
    sip_address from(str("<sip:driver@pbx.test>"));
    from.set_tag(random_hex(10));
    sip_address to(str::format("<%s>", str::from(uri)));
    str call_id = str::format("%s-%d@sipsend", random_hex(12), n);
    sip_packet r(str::from(method), from, to, call_id, str::from(method));
    r.request_uri.set(str::from(uri));
    r.auth_user = str::from(opt.user);
    r.auth_pass = str::from(opt.pass);
    r.outbound_proxy = str::from(opt.proxy);
    r.timeout = opt.lifetime;
    if (method == "MESSAGE") {
        r.content_type = str("text/plain");
        r.bodies.push_back(str("hello from sipsend"));
    }
    // Our own dialog numbering, so that the ACK takes the INVITE's number.
    init_dialog_cseq(call_id, from.tag());
    return r;
}

int cmd_send(const std::string& method, const std::string& uri) {
    for (int n = 0; n < opt.count; n++) {
        expected_finals++;
        send_packet(make_request(method, uri, n));
        run_until([] { return finals >= expected_finals; }, 70000);
    }
    // Let repeated answers be absorbed (and our ACKs repeated) for a moment.
    run_until([] { return false; }, 300);
    return successes == opt.count ? 0 : 1;
}

int cmd_bench_message(int total, const std::string& uri) {
    rtimestamp start = rtimestamp::now();
    int sent = 0;
    opt.count = total;   // quiet
    while (finals < total) {
        while (sent < total && sent - finals < opt.window) {
            expected_finals++;
            send_packet(make_request("MESSAGE", uri, sent++));
        }
        int target = finals + 1;
        run_until([&] { return finals >= target; }, 40000);
        if (rtimestamp::now().ms_since(start) > 600000) break;
    }
    double seconds = (double)rtimestamp::now().ms_since(start) / 1000.0;
    printf("transactions %d ok %d seconds %.3f rate %.1f\n", finals, successes, seconds,
           seconds > 0 ? finals / seconds : 0.0);
    return successes == total ? 0 : 1;
}

void usage() {
    fprintf(stderr,
            "usage: sipsend_driver [--nameserver ADDR] [--search DOMAIN] [--port N] [--user U --pass P]\n"
            "                      [--proxy URI] [--count N] [--lifetime S] [--window N] [--log LEVEL]\n"
            "                      dns NAME TYPE | send METHOD URI | bench-message N URI\n");
}

}  // namespace

int main(int argc, char** argv) {
    lock_bypass = true;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 < argc) out = argv[++i];
        };
        auto number = [&](int& out) {
            if (i + 1 < argc) out = atoi(argv[++i]);
        };
        if (a == "--nameserver") value(opt.nameserver);
        else if (a == "--search") value(opt.search);
        else if (a == "--port") number(opt.port);
        else if (a == "--user") value(opt.user);
        else if (a == "--pass") value(opt.pass);
        else if (a == "--proxy") value(opt.proxy);
        else if (a == "--count") number(opt.count);
        else if (a == "--lifetime") number(opt.lifetime);
        else if (a == "--window") number(opt.window);
        else if (a == "--log") number(opt.log_level);
        else args.push_back(a);
    }
    if (args.empty()) {
        usage();
        return 2;
    }
    if (!setup()) {
        fprintf(stderr, "sipsend_driver: cannot open sockets\n");
        cleanup();
        return 2;
    }
    int rc = 2;
    if (args[0] == "dns" && args.size() == 3) rc = cmd_dns(args[1], args[2]);
    else if (args[0] == "send" && args.size() == 3) rc = cmd_send(args[1], args[2]);
    else if (args[0] == "bench-message" && args.size() == 3) rc = cmd_bench_message(atoi(args[1].c_str()), args[2]);
    else usage();
    fflush(stdout);
    cleanup();
    log_flush();
    return rc;
}
