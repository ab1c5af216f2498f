// The registration cycle of a trunk: address discovery, REGISTER, the
// registrar's answer, refresh and keep-alive.
#include <algorithm>

#include "core/log.h"
#include "core/random.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sipserver/digest_check.h"
#include "sipserver/digest_credentials.h"
#include "sipserver/pending_packet.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"
#include "sipserver/stun_message.h"
#include "sipserver/trunk.h"
#include "sipserver/trunk_commands.h"
#include "sipserver/trunk_trust.h"

namespace {

// A failed registration is tried again after this many seconds.
constexpr int retry_seconds = 60;
// Expiries and keep-alive intervals above this are taken as this: a
// registrar's answer must not overflow the timer arithmetic.
constexpr int max_interval_seconds = 604800;   // one week

void trunk_log(int facility, int level, const str& text) {
    if (log_enabled(facility, level)) write_log(facility, level, text, str::null);
}

trunk_status_reporter status_reporter = ctrl_trunk_status;

// A decimal number of seconds from a parameter or header: leading blanks,
// digits; anything else counts as 0; bounded by max_interval_seconds.
int read_seconds(const str& text) {
    str t = text.trim(str::lws);
    if (t.empty()) return 0;
    long long v = 0;
    for (int i = 0; i < t.length(); i++) {
        unsigned c = t.at(i);
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > max_interval_seconds) return max_interval_seconds;
    }
    return (int)v;
}

int bounded(int seconds) { return std::max(0, std::min(seconds, max_interval_seconds)); }

void arm_refresh(trunk& t, int seconds) {
    t.refresh_timer.start(sip_thread_queue, rtimestamp::from_seconds(seconds),
                          callback(&trunk::refresh_procedure, t.name));
}

void arm_keepalive(trunk& t) {
    t.keepalive_timer.start(sip_thread_queue, rtimestamp::from_seconds(t.keepalive_interval),
                            callback(send_keep_alive, t.name));
}

// A STUN Binding Request with CHANGE-REQUEST zero, as keep-alives and the
// STUN client send it.
str binding_request_bytes() {
    stun_message request(stun_binding_request, random_string(stun_transaction_id_length));
    request.set_attribute(stun_change_request, str('\0', 4));
    return request.encode();
}

bool is_stream(int transport) { return transport == transport_tcp || transport == transport_tls; }

}  // namespace

trunk_status_reporter set_trunk_status_reporter(trunk_status_reporter reporter) {
    trunk_status_reporter old = status_reporter;
    status_reporter = reporter ? reporter : ctrl_trunk_status;
    return old;
}

str make_trunk_binding_request() { return binding_request_bytes(); }

void trunk::start_registration() {
    if (disabled) {
        trunk_log(LOG_TRUNK, 5, str::format("Trunk %s is disabled. Not sending registration", label));
        // A trunk disabled while it was registered sends nothing more: no
        // refresh, STUN resend or keep-alive toward its carrier.
        refresh_timer.cancel();
        stun_timer.cancel();
        keepalive_timer.cancel();
        return;
    }
    make_call_id();
    mapped_address = ip_address();
    if (stun_server.empty())
        discover_addresses();
    else
        send_stun();
}

void trunk::make_call_id() {
    if (!call_id.empty()) return;
    call_id = random_string(8) + "@pbx";
    from_tag = str::format("%d", random_number());
    line_key = md5_hex(name).left(8);
    add_to_index(*this, index_hash, line_key);
    add_to_index(*this, index_callid, call_id);
    init_dialog_cseq(call_id, from_tag);
}

void trunk::discover_addresses() {
    make_call_id();
    gathered_transport_addresses.clear();
    gathered_addresses.clear();
    // A discovery still running for the trunk would finish a second time
    // and send a second REGISTER: the new one replaces it.
    std::vector<int> running;
    auto range = pending_packet_callids.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        pending_packet* p = find_pending_packet(it->second);
        if (p && p->packet.is_request && p->packet.first_token == m_discover) running.push_back(it->second);
    }
    for (int number : running) remove_pending_packet(number, call_id);

    if (outbound_proxy.empty() && address.empty()) {
        finish_trusted_address(name);
        return;
    }
    sip_address anonymous(str("<sip:anonymous@anonymous.invalid>"));
    sip_packet discover(m_discover, anonymous, anonymous, call_id, m_discover);
    discover.outbound_proxy = outbound_proxy;
    for (int i = 0;; i++) {
        str word = address.word(i, ' ');
        if (word.empty()) break;
        discover.discover_lines += str::format("discover %s\r\n", word);
    }
    str host = host_of_address(registrar), port = port_of_address(registrar);
    if (host.empty()) host = host_of_address(address.word(0, ' '));
    sip_uri uri;
    uri.set_scheme(c_sip);
    uri.set_host(host);
    if (!port.empty()) uri.set_port(port);
    discover.request_uri = uri;
    send_packet(discover);
}

sip_address trunk::address_of_record() const {
    sip_uri uri;
    uri.set_scheme(c_sip);
    uri.set_user(account);
    uri.set_host(host_of_address(registrar));
    str port = port_of_address(registrar);
    if (!port.empty()) uri.set_port(port);
    sip_address aor(uri);
    if (!display_name.empty()) aor.set_display_name(display_name);
    return aor;
}

void trunk::send_register() {
    if (disabled) {
        trunk_log(LOG_TRUNK, 5, str::format("Trunk %s is disabled. Not sending registration", label));
        return;
    }
    sip_address aor = address_of_record();
    sip_address from = aor;
    from.set_tag(from_tag);
    sip_address to = aor;
    to.set_tag(str());
    register_request = sip_packet(m_register, from, to, call_id, m_register);
    register_request.max_forwards = 70;

    str agent = server_user_agent();
    if (!agent.empty()) register_request.add_header(c_user_agent, agent);

    sip_uri contact;
    contact.set_scheme(c_sip);
    bool any = mapped_address.address.empty() || mapped_address.port == 0 ||
               mapped_address.address == c_0_0_0_0 || mapped_address.address == c_0000000000000000;
    contact.set_user(!account_user.empty() && account_user.find("@") < 0 ? account_user : account);
    contact.set_host(any ? str("{x-pre-adr}") : ip_to_text(mapped_address.address, true));
    contact.set_port(any ? str("{x-pre-port}") : str::format("%d", mapped_address.port));
    contact.set_param(c_transport, str("{x-pre-trans}"));
    contact.set_param(str("line"), line_key);
    str contact_text = str("<") + contact.print() + ">";
    if (use_instance_id && !uuid.empty()) {
        // The value is a quoted string: a quote or backslash in the
        // configured UUID must not end it early.
        str inner;
        for (int i = 0; i < uuid.length(); i++) {
            unsigned c = uuid.at(i);
            if (c == '"' || c == '\\' || c < 0x20) continue;
            inner += (char)c;
        }
        contact_text += str::format(";+sip.instance=\"<%s>\"", inner);
    }
    register_request.add_contact(contact_text);

    register_request.expires = expires.empty() ? str("3600") : expires;
    if (!proxy_require.empty()) register_request.add_header(c_proxy_require, proxy_require);
    if (firewall_keepalive) register_request.add_header(c_proxy_require, c_com_nortelnetworks_firewall);

    register_request.outbound_proxy = outbound_proxy;
    sip_uri request_uri;
    request_uri.set_scheme(c_sip);
    request_uri.set_host(aor.uri().get_host());
    if (!aor.uri().get_port().empty()) request_uri.set_port(aor.uri().get_port());
    register_request.request_uri = request_uri;
    register_request.auth_user = account_user;
    register_request.auth_pass = account_password;
    register_request.add_header(c_supported, c_outbound);
    if (!digest.header.empty()) {
        str value = build_trunk_authorization(*this, m_register, request_uri.print());
        if (!value.empty()) register_request.add_header(digest.header, value);
    }
    metrics.request_sent_to(request_uri.get_host());
    send_packet(register_request);
}

void trunk::check_firewall_support(const sip_packet& response) {
    if (firewall_keepalive) return;
    for (const str& value : response.get_headers(c_supported, str("k"), true, ',')) {
        for (int i = 0;; i++) {
            str word = value.word(i, ' ');
            if (word.empty()) break;
            int comma = word.find(",");
            if (comma >= 0) word = word.left(comma);
            if (word.trim(str::lws) == c_com_nortelnetworks_firewall) {
                firewall_keepalive = true;
                keepalive_kind = keepalive_crlf;
                keepalive_interval = 10;
                return;
            }
        }
    }
}

void trunk::register_response(sip_packet& response) {
    int status = response.status;
    if (status < 200) return;
    if (status <= 299 && flow_transport == 0) {
        flow_transport = response.transport;
        flow_address = response.peer;
        flow_socket = response.socket_name;
    } else if (status >= 300 && flow_transport != 0) {
        trunk_log(LOG_REGISTER, 5, str::format("Clearing outbound proxy for trunk %s (%s)", name, label));
        flow_transport = 0;
        flow_address = ip_address();
        flow_socket = str();
    }
    check_firewall_support(response);
    str next = find_param_value(response.get_header(c_authentication_info), c_nextnonce, ',');
    if (!next.empty() && next != digest.nonce) {
        digest.nonce = next;
        digest.nc = 0;   // the count starts again with a new nonce
    }
    str message = str::format("%d %s", status, response.reason);

    if (status >= 300) {
        trunk_log(LOG_TRUNK, 5, str::format("Registration on trunk %s (%s) failed. Retry in 60 seconds", name, label));
        str report = metrics.response(status, 0);
        status_reporter(name, message, str("Registration failed, retry after 60 seconds"), report);
        keepalive_timer.cancel();
        stun_timer.cancel();
        arm_refresh(*this, retry_seconds);
        return;
    }

    int interval = 0;
    const std::vector<sip_address>& contacts = response.contact;
    if (contacts.size() == 1) {
        str e = contacts[0].get_param(c_lexpires);
        interval = read_seconds(e.empty() ? response.expires : e);
    } else if (contacts.size() > 1) {
        bool found = false;
        if (!line_key.empty()) {
            for (const sip_address& c : contacts) {
                if (c.uri().get_param(str("line")) == line_key) {
                    interval = read_seconds(c.get_param(c_lexpires));
                    found = true;
                    break;
                }
            }
        }
        if (!found) {
            trunk_log(LOG_SIP, 4,
                      str::format("Registrar returned %d bindings, but line parameter has been erased",
                                  (int)contacts.size()));
            for (const sip_address& c : contacts) {
                int v = read_seconds(c.get_param(c_lexpires));
                if (interval == 0 || v < interval) interval = v;
            }
        }
    }
    if (interval < 1) {
        str report = metrics.response(status, interval);
        status_reporter(name, message, str("No refresh interval"), report);
        arm_refresh(*this, retry_seconds);
        return;
    }
    if (stun_server.empty() && keepalive_interval > 0 && keepalive_kind == keepalive_none)
        interval = bounded(2 * keepalive_interval);
    str report = metrics.response(status, interval);
    status_reporter(name, message, str::format("Refresh interval %d seconds", interval / 2), report);
    arm_refresh(*this, std::max(1, interval / 2));

    if (response.transport != transport_udp) {
        auto c = sip_connections.find(response.socket_name);
        if (c != sip_connections.end() && c->second.idle_timeout < interval + 8)
            c->second.idle_timeout = interval + 8;
    }

    str k = sip_uri(outbound_proxy).get_param(str("keepalive"));
    if (k.equals_nocase("stun") || k.equals_nocase("crlf")) {
        keepalive_kind = k.equals_nocase("stun") ? keepalive_stun : keepalive_crlf;
        keepalive_interval = read_seconds(sip_uri(outbound_proxy).get_param(str("interval")));
        if (keepalive_interval == 0) keepalive_interval = is_stream(flow_transport) ? 60 : 20;
    } else if (keepalive_interval == 0 && is_stream(flow_transport)) {
        keepalive_kind = keepalive_crlf;
        keepalive_interval = 30;
    }
    if (keepalive_interval > 0 && keepalive_kind != keepalive_none && !keepalive_timer.is_running())
        arm_keepalive(*this);
}

void trunk::refresh_procedure(const str& trunk_name) {
    auto t = srvtrunks.find(trunk_name);
    if (t != srvtrunks.end()) t->second.discover_addresses();
}

void send_keep_alive(const str& trunk_name) {
    auto it = srvtrunks.find(trunk_name);
    if (it == srvtrunks.end()) return;
    trunk& t = it->second;
    if (t.flow_socket.empty()) {
        trunk_log(LOG_SIP, 7, str::format("Cannot send keep alive on trunk %s because socket is not clear", t.label));
    } else {
        str bytes;
        if (t.keepalive_kind == keepalive_stun)
            bytes = binding_request_bytes();
        else if (t.keepalive_kind == keepalive_crlf)
            bytes = str::crlf;
        else
            bytes = c_0_0_0_0;
        send_on_socket(t.flow_socket, t.flow_address, bytes, t.flow_transport);
    }
    if (t.keepalive_interval > 0 && t.keepalive_kind != keepalive_none) arm_keepalive(t);
}
