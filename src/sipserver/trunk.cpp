#include "sipserver/trunk.h"

#include "config/number_format.h"
#include "core/log.h"
#include "sip/constants.h"
#include "sipserver/trunk_identify.h"
#include "sipserver/trunk_trust.h"

trunk_map srvtrunks;
std::map<str, str> trunk::index_hash;
std::map<str, str> trunk::index_callid;

trunk_map::iterator trunk::find_from_index(const std::map<str, str>& index, const str& key) {
    auto it = index.find(key);
    if (it == index.end()) return srvtrunks.end();
    return srvtrunks.find(it->second);
}

void trunk::add_to_index(const trunk& t, std::map<str, str>& index, const str& key) { index[key] = t.name; }

void trunk::remove_from_index(const trunk&, std::map<str, str>& index, const str& key) { index.erase(key); }

// --- trusted addresses ---------------------------------------------------------------------------

void add_to_trusted(const str& trunk_name, const str& address) {
    auto t = srvtrunks.find(trunk_name);
    if (t == srvtrunks.end() || address.empty()) return;
    t->second.gathered_addresses.insert(address);
}

void add_to_trusted(const str& trunk_name, int transport, const ip_address& target) {
    auto t = srvtrunks.find(trunk_name);
    if (t == srvtrunks.end()) return;
    t->second.gathered_transport_addresses.insert(format_transport_address(transport, target));
}

void finish_trusted_address(const str& trunk_name) {
    auto it = srvtrunks.find(trunk_name);
    if (it == srvtrunks.end()) return;
    trunk& t = it->second;
    t.trusted_transport_addresses = t.gathered_transport_addresses;
    t.trusted_addresses = t.gathered_addresses;
    if (t.flow_transport != 0) {
        t.flow_transport = 0;
        t.flow_address = ip_address();
        t.flow_socket = str();
    }
    str list;
    for (const str& entry : t.address.empty() ? t.trusted_transport_addresses : t.trusted_addresses) {
        list += ' ';
        list += entry;
    }
    if (!list.empty() && log_enabled(LOG_TRUNK, 8))
        write_log(LOG_TRUNK, 8,
                  str::format("Trunk %s (%s) is associated with the following addresses:%s", t.name, t.label, list),
                  str::null);
    if (!t.account.empty()) t.send_register();
}

// --- the failure counter of the legs ---------------------------------------------------------

namespace {

trunk* counted_trunk(const str& name) {
    if (name == c_trunk_loopback) return nullptr;
    auto t = srvtrunks.find(name);
    return t == srvtrunks.end() ? nullptr : &t->second;
}

}  // namespace

void reset_service_access_fail_count(const str& name) {
    if (trunk* t = counted_trunk(name)) t->service_access_fail_count = 0;
}

void increase_service_access_fail_count(const str& name) {
    trunk* t = counted_trunk(name);
    if (t && t->service_access_fail_count < 1000000000) t->service_access_fail_count++;
}

int get_service_access_fail_count(const str& name) {
    trunk* t = counted_trunk(name);
    return t ? t->service_access_fail_count : 0;
}

// --- identification of incoming requests ----------------------------------------------------------

namespace {

void identify_log(int level, const str& text) {
    if (log_enabled(LOG_TRUNK, level)) write_log(LOG_TRUNK, level, text, str::null);
}

// The address bytes of a host text with or without square brackets.
str address_bytes(const str& host) {
    str h = host;
    if (h.at(0) == '[' && h.at(h.length() - 1) == ']') h = h.substr(1, h.length() - 2);
    if (is_host_name(h)) return str();
    return parse_ip_address(h);
}

struct address_flags {
    bool address = false;
    bool address_and_port = false;
};

address_flags match_address(const trunk& t, const sip_packet& request) {
    address_flags f;
    str peer = ip_to_text(request.peer.address, true);
    int port = request.peer.port;
    if (!t.address.empty()) {
        if (t.trusted_addresses.count(str::format("%s:%d", peer, port))) f.address_and_port = true;
        f.address = f.address_and_port || t.trusted_addresses.count(peer) != 0;
        return f;
    }
    for (const str& entry : t.trusted_transport_addresses) {
        int colon = entry.find(":");
        if (colon < 0) continue;
        if (transport_from_name(entry.left(colon)) != request.transport) continue;
        str rest = entry.substr(colon + 1);
        str host = address_bytes(host_of_address(rest));
        if (host.empty() || host != request.peer.address) continue;
        f.address = true;
        int entry_port = port_of_address(rest).to_int();
        if (entry_port == port || entry_port == 0) {
            f.address_and_port = true;
            break;
        }
    }
    return f;
}

const char* const candidate_lines[8] = {
    "Identify trunk (IP address and DID match) %s",
    "Identify trunk (IP address and from match) %s",
    "Identify trunk (IP address and user match) %s",
    "Identify trunk (IP address/port and domain match) %s",
    "Identify trunk (IP address and domain match) %s",
    "Identify trunk (IP address/port match) %s",
    "Identify trunk (IP address match) %s",
    "Identify trunk (domain name match) %s",
};

}  // namespace

int transport_from_name(const str& name) {
    if (name == c_udp) return transport_udp;
    if (name == c_tcp) return transport_tcp;
    if (name == c_tls) return transport_tls;
    return transport_none;
}

str find_trunk(const sip_packet& request) {
    str key = request.request_uri.get_param(str("line"));
    if (!key.empty()) {
        auto t = trunk::find_from_index(trunk::index_hash, key);
        if (t != srvtrunks.end()) {
            identify_log(5, str::format("Identify trunk (line match) %s", t->first));
            return t->first;
        }
    }
    str host = request.request_uri.get_host().to_lower();
    str user = request.request_uri.get_user();
    const sip_uri& from = request.from.uri();
    str from_user = from.get_user();
    str from_host = from.get_host().to_lower();
    bool numeric_host = !is_host_name(host);
    str candidates[8];
    for (const auto& entry : srvtrunks) {
        const trunk& t = entry.second;
        if (t.direction == "o" || t.disabled) continue;
        bool user_match = !t.account.empty() && t.account == user && numeric_host;
        bool from_match = !t.account.empty() && !t.registrar.empty() && from_user == t.account &&
                          from_host == t.registrar;
        bool domain_match = t.domains.count(host) != 0 || t.domains.count(c_localhost) != 0;
        address_flags a = match_address(t, request);
        bool number_match = !t.dids.empty() &&
                            t.dids.count(convert_to_global_number(t.country_code, t.area_code, user)) != 0;
        if (a.address && number_match) candidates[0] = t.name;
        if (a.address && from_match) candidates[1] = t.name;
        if (a.address && user_match) candidates[2] = t.name;
        if (a.address_and_port && domain_match) candidates[3] = t.name;
        if (a.address && domain_match) candidates[4] = t.name;
        if (a.address_and_port) candidates[5] = t.name;
        if (a.address) candidates[6] = t.name;
        if (domain_match && t.trusted_addresses.empty() && t.trusted_transport_addresses.empty())
            candidates[7] = t.name;
    }
    for (int i = 0; i < 8; i++) {
        if (candidates[i].empty()) continue;
        identify_log(5, str::format(candidate_lines[i], candidates[i]));
        return candidates[i];
    }
    identify_log(8, str::format("Could not find a trunk (%d trunks)", (int)srvtrunks.size()));
    return str();
}
