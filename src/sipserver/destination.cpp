#include "sipserver/destination.h"

#include "core/log.h"
#include "core/random.h"
#include "sip/constants.h"
#include "sip/packet.h"
#include "sipserver/dns_resolver.h"
#include "sipserver/naptr.h"
#include "sipserver/pending_packet.h"
#include "sipserver/retransmission.h"
#include "sipserver/trunk.h"
#include "sipserver/trunk_trust.h"

namespace {

bool is_transport_word(const str& t) { return t == c_udp || t == c_tcp || t == c_tls; }

bool is_discover(const pending_packet& record) {
    return record.packet.is_request && record.packet.first_token == m_discover;
}

// A DNS question for the packet; its answer runs the job list again.
void ask(int number, const str& name, int type) {
    dns_services.resolve(name, type, callback(&route_pending_packet, number));
}

bool resolve_address_job(int number, pending_packet& record, const str& job, bool ipv6) {
    str transport = job.word(1, ' ');
    if (!is_transport_word(transport)) {
        if (log_enabled(LOG_SIP, 0)) log_always(LOG_SIP, 0, str::format("Unknown transport layer %s", transport));
        record.targets.pop_front();
        return false;
    }
    str host = job.word(2, ' ');
    // A literal of the other family needs no lookup of this one.
    if (ipv6 ? is_ipv4_literal(host) : is_ipv6_literal(host)) {
        record.targets.pop_front();
        return false;
    }
    str port = job.word(3, ' ');
    if (port.empty()) port = str("5060");
    int type = ipv6 ? dns_aaaa : dns_a;
    str address;
    if (host.length() > 2 && host.at(0) == '[' && host.at(host.length() - 1) == ']') {
        address = host;
    } else if (is_host_name(host)) {
        host = dns_services.canonical_name(host);
        if (!dns_services.lookup(host, type, address)) {
            ask(number, host, type);
            return true;
        }
    } else {
        address = host;
    }
    record.targets.pop_front();
    if (!address.empty()) {
        if (is_host_name(address))
            record.targets.push_front(
                str::format("%s %s %s %s", ipv6 ? "aaaa" : "a", transport, address.word(0, ' '), port));
        else if (address.at(0) == '[')
            record.targets.push_front(str::format("%s %s %s", transport, address, port));
        else
            record.targets.push_front(str::format("%s %s %s", transport, address.word(0, ' '), port));
    }
    return false;
}

}  // namespace

// --- literals ------------------------------------------------------------------------

bool is_ipv4_literal(const str& text) {
    if (text.empty()) return false;
    int dots = 0;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c == '.')
            dots++;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

bool is_ipv6_literal(const str& text) {
    bool colon = false;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c == ':')
            colon = true;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return colon;
}

str discover_trunk_name(const sip_packet& message) {
    auto it = trunk::index_callid.find(message.call_id);
    return it == trunk::index_callid.end() ? str() : it->second;
}

// --- the job list ------------------------------------------------------------------------

void route_pending_packet(int number) {
    pending_packet* record = find_pending_packet(number);
    if (!record) {
        if (log_enabled(LOG_SIP, 4)) log_always(LOG_SIP, 4, str::format("Could not find packet with number %d", -number));
        return;
    }
    while (!record->targets.empty()) {
        str job = record->targets.front();
        str kind = job.word(0, ' ');
        if (log_enabled(LOG_SIP, 9)) log_always(LOG_SIP, 9, str::format("Resolve %d: %s", -number, job));
        if (record->budget <= 0) {
            if (log_enabled(LOG_SIP, 1))
                log_always(LOG_SIP, 1, str::format("Cannot route packet %d (too many iterations): %s", -number, job));
            record->targets.clear();
            return;
        }
        record->budget--;
        bool stop;
        if (kind == "url") {
            stop = resolve_url_job(number, *record, job);
        } else if (kind == "naptr") {
            stop = resolve_naptr_job(number, *record, job, false);
        } else if (kind == "naptrs") {
            stop = resolve_naptr_job(number, *record, job, true);
        } else if (kind == "enum") {
            str user = record->packet.request_uri.get_user();
            if (user.at(0) != '+' && log_enabled(LOG_SIP, 5))
                log_always(LOG_SIP, 5, str::format("ENUM: Routing call to Request-URI %s (leading '+' missing in the dial plan?)",
                                       user));
            stop = resolve_naptr_job(number, *record, job, false);
        } else if (kind == "srv") {
            stop = resolve_srv_job(number, *record, job);
        } else if (kind == "a") {
            stop = resolve_a_job(number, *record, job);
        } else if (kind == "aaaa") {
            stop = resolve_aaaa_job(number, *record, job);
        } else if (kind == "discover") {
            stop = resolve_discover_job(number, *record, job);
        } else if (kind == c_udp) {
            stop = try_udp_target(number, *record, job);
        } else if (kind == c_tcp) {
            stop = try_tcp_target(number, *record, job);
        } else if (kind == c_tls) {
            stop = try_tls_target(number, *record, job);
        } else {
            if (log_enabled(LOG_SIP, 0)) log_always(LOG_SIP, 0, str::format("Internal error: Unknown DNS resolve type %s", kind));
            record->targets.pop_front();
            stop = false;
        }
        if (stop) return;
        // A handler may have run a nested resolution that ended the record.
        record = find_pending_packet(number);
        if (!record) return;
    }
    if (is_discover(*record)) {
        str call_id = record->packet.call_id;
        finish_trusted_address(discover_trunk_name(record->packet));
        remove_pending_packet(number, call_id);
        return;
    }
    if (log_enabled(LOG_SIP, 6)) log_always(LOG_SIP, 6, str::format("Could not determine destination address on %d", -number));
}

bool resolve_url_job(int number, pending_packet& record, const str& job) {
    sip_uri uri(job.word(1, ' '));
    record.targets.pop_front();
    str transport = uri.get_param(c_transport).to_lower();
    str host = uri.get_host();
    str scheme = uri.get_scheme();
    str port = uri.get_port();
    bool secure = scheme.equals_nocase(c_sips);
    if (!transport.empty()) {
        if (port.empty()) port = transport == c_tls ? str("5061") : str("5060");
        if (system_ipv6) record.targets.push_front(str::format("aaaa %s %s %s", transport, host, port));
        if (system_ipv4) record.targets.push_front(str::format("a %s %s %s", transport, host, port));
    } else if (!is_host_name(host)) {
        if (port.empty()) port = secure ? str("5061") : str("5060");
        record.targets.push_front(str::format("%s %s %s", secure ? "tls" : "udp", host, port));
    } else if (!port.empty()) {
        const char* t = secure ? "tls" : "udp";
        if (system_ipv6) record.targets.push_front(str::format("aaaa %s %s %s", t, host, port));
        if (system_ipv4) record.targets.push_front(str::format("a %s %s %s", t, host, port));
    } else {
        record.targets.push_front(str::format("%s %s", secure ? "naptrs" : "naptr", host));
    }
    return false;
}

bool resolve_a_job(int number, pending_packet& record, const str& job) {
    return resolve_address_job(number, record, job, false);
}

bool resolve_aaaa_job(int number, pending_packet& record, const str& job) {
    return resolve_address_job(number, record, job, true);
}

bool resolve_srv_job(int number, pending_packet& record, const str& job) {
    str transport = job.word(1, ' ');
    if (!is_transport_word(transport)) {
        if (log_enabled(LOG_SIP, 0)) log_always(LOG_SIP, 0, str::format("Unknown transport layer %s", transport));
        record.targets.pop_front();
        return false;
    }
    str name = dns_services.canonical_name(job.word(2, ' '));
    str answer;
    if (!dns_services.lookup(name, dns_srv, answer)) {
        ask(number, name, dns_srv);
        return true;
    }
    record.targets.pop_front();
    if (answer.empty()) return false;
    std::vector<str> lines = order_srv_records(answer);
    for (size_t i = lines.size(); i-- > 0;) {
        str target = lines[i].word(2, ' ');
        str port = lines[i].word(3, ' ');
        if (is_host_name(target)) {
            if (system_ipv6) record.targets.push_front(str::format("aaaa %s %s %s", transport, target, port));
            if (system_ipv4) record.targets.push_front(str::format("a %s %s %s", transport, target, port));
            if (is_discover(record)) record.budget += 4;
        } else {
            record.targets.push_front(str::format("%s %s %s", transport, target, port));
        }
    }
    return false;
}

std::vector<str> order_srv_records(const str& answer) {
    struct candidate {
        str line;
        int priority;
        long long weight;
    };
    std::vector<candidate> candidates;
    str text = answer;
    while (!text.empty()) {
        str line = text.get_line();
        if (line.empty()) continue;
        long long w = line.word(1, ' ').to_int();
        candidates.push_back({line, line.word(0, ' ').to_int(), w < 0 ? 0 : w});
    }
    std::vector<str> result;
    long long floor = 0;
    for (;;) {
        bool found = false;
        int priority = 0;
        for (const candidate& c : candidates)
            if (c.priority >= floor && (!found || c.priority < priority)) {
                priority = c.priority;
                found = true;
            }
        if (!found) break;
        floor = (long long)priority + 1;
        std::vector<candidate> group;
        long long sum = 0;
        for (const candidate& c : candidates)
            if (c.priority == priority) {
                group.push_back(c);
                sum += c.weight;
            }
        // Each visit takes an entry with probability weight / sum; the walk
        // starts over until the group is empty. After very many passes (only
        // weight-0 entries among heavy ones can get there) the rest is taken
        // in order, so the loop always ends.
        for (int pass = 0; !group.empty(); pass++) {
            for (size_t i = 0; i < group.size();) {
                long long r = random_number() % 32768;
                if (pass > 1000 || sum * r <= group[i].weight * 32768) {
                    result.push_back(group[i].line);
                    sum -= group[i].weight;
                    group.erase(group.begin() + (long)i);
                } else {
                    i++;
                }
            }
        }
    }
    return result;
}

bool resolve_discover_job(int number, pending_packet& record, const str& job) {
    str address = job.word(1, ' ');
    str host = host_of_address(address);
    int port = port_of_address(address).to_int();
    str trunk_name = discover_trunk_name(record.packet);
    if (is_ipv4_literal(host) || is_ipv6_literal(host)) {
        add_to_trusted(trunk_name, address);
        record.targets.pop_front();
        return false;
    }
    host = dns_services.canonical_name(host);
    str a, aaaa;
    if (!dns_services.lookup(host, dns_a, a)) {
        ask(number, host, dns_a);
        return true;
    }
    if (!dns_services.lookup(host, dns_aaaa, aaaa)) {
        ask(number, host, dns_aaaa);
        return true;
    }
    record.targets.pop_front();
    for (const str& value : {a, aaaa}) {
        if (value.empty()) continue;
        str entry = value.word(0, ' ');
        if (port > 0) entry = str::format("%s:%d", entry, port);
        if (is_host_name(value))
            record.targets.push_front(str::format("discover %s", entry));
        else
            add_to_trusted(trunk_name, entry);
    }
    return false;
}
