// A small program that runs the trunk side of the SIP server against real
// peers (a carrier registrar, STUN servers, a name server) without the rest
// of the exchange, for the black-box trunk test.
//
//   trunk_driver [--nameserver ADDR] [--port N] [--log LEVEL] [--time S]
//                [--setup XML]... [--reregister NAME@S]...
//
// Each --setup is the content of one SetupTrunk command, applied at start
// through the command's own handler; --reregister sends ReregisterTrunk for
// NAME S seconds after the start. The program serves its SIP UDP port on
// 127.0.0.1 (the receive path of the server: responses, STUN answers) and
// the trunk timers for S seconds (--time, default 30) and prints:
//   "linekey NAME KEY"                 after the setups
//   "status NAME|MESSAGE|MINOR"        every TrunkStatus the trunks report
//   "report NAME|LINE / LINE"          its metrics report, when it has one
//   "identify CALL-ID NAME"            for every INVITE received ("-": none)
// INVITEs are identified with find_trunk and not handed on: the legs are
// not part of this program.
//
// One thread: it waits with poll() on the SIP port and the DNS sockets,
// with the time to the first timer of sip_thread_queue as its limit.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/netconf.h"
#include "core/text.h"
#include "core/timer.h"
#include "core/udp.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/dns_sockets.h"
#include "sipserver/retransmission.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"
#include "sipserver/trunk.h"
#include "sipserver/trunk_commands.h"
#include "sipserver/trunk_identify.h"
#include "driver_support.h"

namespace {

struct options {
    std::string nameserver;
    int port = 0;
    int log_level = -1;
    int seconds = 30;
    std::vector<std::string> setups;
    std::vector<std::pair<std::string, int>> reregisters;
};
options opt;
std::string scratch;

std::string one_line(const str& text) {
    std::string s = text.to_string(), out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\r') continue;
        if (s[i] == '\n') {
            if (i + 1 < s.size()) out += " / ";
            continue;
        }
        out += s[i];
    }
    return out;
}

void print_status(const str& name, const str& message, const str& minor, const str& report) {
    printf("status %s|%s|%s\n", name.to_string().c_str(), message.to_string().c_str(), minor.to_string().c_str());
    if (!report.empty()) printf("report %s|%s\n", name.to_string().c_str(), one_line(report).c_str());
    fflush(stdout);
}

void handle_datagram(const str& port_name, const str& data, const ip_address& sender) {
    if (data.empty()) {
        if (!sender.address.empty()) on_connection_refused(str("udp"), sender);
        return;
    }
    if (data.length() > 7 && data.at(0) == 'I') {
        str text = get_complete_message(data);
        sip_packet m(text);
        if (m.is_request && m.first_token == m_invite) {
            m.peer = sender;
            m.transport = transport_udp;
            m.socket_name = port_name;
            str name = find_trunk(m);
            printf("identify %s %s\n", m.call_id.to_string().c_str(), name.empty() ? "-" : name.to_string().c_str());
            fflush(stdout);
            return;
        }
    }
    receive_sip_datagram(port_name, data, sender);
}

void run_for(int limit_ms) {
    rtimestamp start = rtimestamp::now();
    for (;;) {
        int elapsed = (int)rtimestamp::now().ms_since(start);
        if (elapsed > limit_ms) break;
        for (auto it = opt.reregisters.begin(); it != opt.reregisters.end();) {
            if (it->second * 1000 > elapsed) {
                ++it;
                continue;
            }
            soap_reregister_trunk(str::format("<Name>%s</Name>", str::from(it->first)));
            it = opt.reregisters.erase(it);
        }
        serve_driver_pass(100, handle_datagram);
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
    net.port = opt.port;
    net.ask_aaaa = false;   // the trunks' registrars are IPv4 here
    if (!open_driver_network("trunk-driver", net, scratch)) return false;
    set_trunk_status_reporter(print_status);
    return true;
}

void cleanup() { remove_driver_scratch(scratch); }

}  // namespace

int main(int argc, char** argv) {
    lock_bypass = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        std::string v = i + 1 < argc ? argv[i + 1] : std::string();
        if (a == "--nameserver") opt.nameserver = v, i++;
        else if (a == "--port") opt.port = atoi(v.c_str()), i++;
        else if (a == "--log") opt.log_level = atoi(v.c_str()), i++;
        else if (a == "--time") opt.seconds = atoi(v.c_str()), i++;
        else if (a == "--setup") opt.setups.push_back(v), i++;
        else if (a == "--reregister") {
            size_t at = v.rfind('@');
            if (at == std::string::npos) return 2;
            opt.reregisters.push_back({v.substr(0, at), atoi(v.c_str() + at + 1)});
            i++;
        } else {
            fprintf(stderr, "usage: trunk_driver [--nameserver ADDR] [--port N] [--log LEVEL] [--time S] "
                            "[--setup XML]... [--reregister NAME@S]...\n");
            return 2;
        }
    }
    if (!setup()) {
        fprintf(stderr, "trunk_driver: cannot open sockets\n");
        cleanup();
        return 2;
    }
    for (const std::string& s : opt.setups) soap_setup_trunk(str::from(s));
    for (const auto& t : srvtrunks)
        printf("linekey %s %s\n", t.first.to_string().c_str(), t.second.line_key.to_string().c_str());
    fflush(stdout);
    run_for(opt.seconds * 1000);
    fflush(stdout);
    cleanup();
    log_flush();
    return 0;
}
