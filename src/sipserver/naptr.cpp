#include "sipserver/naptr.h"

#include <vector>

#include "core/log.h"
#include "core/rewrite.h"
#include "sip/packet.h"
#include "sipserver/destination.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/pending_packet.h"

namespace {

// The service tokens up to the first empty one.
std::vector<str> service_tokens(const str& services) {
    std::vector<str> tokens;
    int start = 0;
    for (int i = 0; i <= services.length(); i++) {
        unsigned c = services.at(i);
        if (i == services.length() || c == ':' || c == '+') {
            str t = services.substr(start, i - start);
            if (t.empty()) break;
            tokens.push_back(t);
            start = i + 1;
        }
    }
    return tokens;
}

bool has_token(const std::vector<str>& tokens, const char* name) {
    for (const str& t : tokens)
        if (t.equals_nocase(name)) return true;
    return false;
}

// The rows of the service table, in the order they are tried.
enum service_kind { service_none, service_sip_udp, service_sip_tcp, service_sips_tcp, service_e2u };

service_kind classify(const std::vector<str>& tokens) {
    bool sip = has_token(tokens, "SIP"), sips = has_token(tokens, "SIPS");
    bool d2u = has_token(tokens, "D2U"), d2t = has_token(tokens, "D2T");
    if (sip && d2u) return service_sip_udp;
    if (sip && d2t) return service_sip_tcp;
    if (sips && d2t) return service_sips_tcp;
    if (has_token(tokens, "E2U")) return service_e2u;
    return service_none;
}

void flag_logs(const naptr_flags& f) {
    if (f.p && log_enabled(LOG_SIP, 1)) log_always(LOG_SIP, 1, str("P Flag on NAPTR record ignored"));
    if (!f.s && !f.a && !f.u && !f.p && log_enabled(LOG_SIP, 1)) log_always(LOG_SIP, 1, str("NAPTR: No flag set"));
}

}  // namespace

naptr_flags parse_naptr_flags(const str& flags) {
    naptr_flags f;
    for (int i = 0; i < flags.length(); i++) {
        switch (flags.at(i)) {
        case 's': case 'S': f.s = true; break;
        case 'a': case 'A': f.a = true; break;
        case 'u': case 'U': f.u = true; break;
        case 'p': case 'P': f.p = true; break;
        default: break;
        }
    }
    return f;
}

bool has_sip_service(const str& services) {
    for (const str& t : service_tokens(services))
        if (t.equals_nocase("sip") || t.equals_nocase("sips")) return true;
    return false;
}

bool resolve_naptr_job(int number, pending_packet& record, const str& job, bool secure) {
    str kind = job.word(0, ' ');
    bool enum_job = kind == "enum";
    sip_uri uri(job.word(1, ' '));
    str host = uri.get_host();
    str port = uri.get_port();
    host = dns_services.canonical_name(host);
    str answer;
    if (!dns_services.lookup(host, dns_naptr, answer)) {
        dns_services.resolve(host, dns_naptr, callback(&route_pending_packet, number));
        return true;
    }
    record.targets.pop_front();

    if (answer.empty()) {
        // No NAPTR records: SRV for the transports the scheme allows, then
        // the host itself (AAAA before A here).
        str first = host.word(0, ' ');
        if (secure) {
            if (port.empty()) port = str("5061");
            if (system_ipv4) record.targets.push_front(str::format("a tls %s %s", first, port));
            if (system_ipv6) record.targets.push_front(str::format("aaaa tls %s %s", first, port));
            record.targets.push_front(str::format("srv tls _sips._tcp.%s", host));
        } else {
            if (port.empty()) port = str("5060");
            if (system_ipv4) record.targets.push_front(str::format("a udp %s %s", first, port));
            if (system_ipv6) record.targets.push_front(str::format("aaaa udp %s %s", first, port));
            record.targets.push_front(str::format("srv udp _sip._udp.%s", host));
            record.targets.push_front(str::format("srv tcp _sip._tcp.%s", host));
            record.targets.push_front(str::format("srv tls _sips._tcp.%s", host));
        }
        return false;
    }

    std::vector<str> records = order_srv_records(answer);
    str user = record.packet.request_uri.get_user();
    std::vector<str> collected;
    for (const str& line : records) {
        str services = line.word(3, ' ');
        if (!has_sip_service(services)) continue;
        naptr_flags f = parse_naptr_flags(line.word(2, ' '));
        str regexp = line.word(4, ' ');
        if (regexp == "-") regexp = str();
        str replacement = line.word(5, ' ');
        if (replacement == "-") replacement = str();
        str result = regexp.empty() ? str() : regex_replace_simple(user, regexp);
        str target = result.empty() ? replacement : result;
        if (target.empty()) continue;
        service_kind service = classify(service_tokens(services));
        if (service == service_none) continue;
        if (service == service_e2u) {
            if (!enum_job) continue;
            if (f.s) collected.push_back(str::format("srv ? %s", target));
            if (f.a) {
                if (system_ipv6) collected.push_back(str::format("aaaa udp %s 5060", target));
                if (system_ipv4) collected.push_back(str::format("a udp %s 5060", target));
            }
            if (f.u) {
                // The number now routes to the URI the record made of it:
                // every job still waiting behind the ENUM job goes.
                record.packet.request_uri.set(target);
                record.targets.clear();
                collected.push_back(str::format("url %s", target));
            }
            flag_logs(f);
            continue;
        }
        if (enum_job) continue;
        const char* transport = service == service_sip_udp ? "udp" : service == service_sip_tcp ? "tcp" : "tls";
        const char* a_port = service == service_sips_tcp ? "5061" : "5060";
        if (f.s) collected.push_back(str::format("srv %s %s", transport, target));
        if (f.a) {
            if (system_ipv6) collected.push_back(str::format("aaaa %s %s %s", transport, target, a_port));
            if (system_ipv4) collected.push_back(str::format("a %s %s %s", transport, target, a_port));
        }
        if (f.u) collected.push_back(str::format("url %s", target));
        flag_logs(f);
    }
    for (const str& j : collected) record.targets.push_front(j);
    return false;
}
