#include "sipserver/registrar.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/random.h"
#include "link/dialog_events.h"
#include "link/register_events.h"
#include "provisioning/http_date.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"
#include "sipserver/access_list.h"
#include "sipserver/pending_packet.h"
#include "sipserver/server_lock.h"
#include "sipserver/sip_connection.h"

std::map<str, reg_in> reg_ins;
std::multimap<str, str> ipadr2regs;
int registrar_min_expires = 30;
int registrar_max_expires = 360;

namespace {

void send_with_packet(const sip_packet& message) { send_packet(message); }
registrar_sender current_sender = send_with_packet;

const str header_www_contact("WWW-Contact");
const str header_date("Date");
const str compact_event("o");
const str compact_supported("k");
const str param_instance("+sip.instance");
const str retry_after_value("3600");
// The exchange's own Contact: address, port and transport of the socket the
// message leaves on, filled in when it is printed.
const str placeholder_contact("<sip:{x-pre-adr}:{x-pre-port};transport={x-pre-trans}>");

// The bounds of the waiting lists; a flooding device cannot grow its record.
const int max_waiting_requests = 10;
// Removal delays of a record (seconds).
const int wait_seconds = 15;      // first request, open challenge
const int decided_seconds = 1;    // refused, unknown account, or a passed check awaiting the decision
const int grace_seconds = 15;     // beyond the granted expiry

void sip_log(int level, const str& text) {
    if (log_enabled(LOG_SIP, level)) write_log(LOG_SIP, level, text, str::null);
}

void start_removal(reg_in& record, const str& call_id, int seconds) {
    record.expiry_timer.start(sip_thread_queue, rtimestamp::from_seconds(seconds), callback(remove_registration, call_id));
}

void answer(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    current_sender(response);
}

// The text of an Event header before its first ";", trimmed, lower case.
str event_package_of(const str& header) {
    int semicolon = header.find(";");
    return (semicolon < 0 ? header : header.left(semicolon)).trim(str::lws).to_lower();
}

bool starts_with(const str& text, const char* prefix) {
    str p(prefix);
    return text.length() >= p.length() && text.left(p.length()) == p;
}

// The device's web address: the WWW-Contact values (an https one wins),
// else an http or https Contact (an https one wins).
str web_address(const sip_packet& request) {
    str www;
    for (const str& value : request.get_headers(header_www_contact, str(), true, ',')) {
        sip_address address(value.trim(str::lws));
        str uri = address.uri().print();
        if (uri.empty()) continue;
        if (www.empty() || starts_with(uri, "https")) www = uri;
    }
    if (!www.empty()) return www;
    for (const sip_address& contact : request.contact) {
        str scheme = contact.uri().get_scheme();
        if (scheme == c_sip || scheme == c_sips) continue;
        str uri = contact.uri().print();
        str uri_scheme = uri.word(0, ':');
        if (uri_scheme == c_http || uri_scheme == c_https) {
            if (www.empty() || uri_scheme == c_https) www = uri;
        }
    }
    return www;
}

// The port of a Via's sent-by ("SIP/2.0/UDP host:port;..."); empty when it
// has none.
str via_sent_by_port(const str& via) {
    str rest = via.rest_from_word(1, str::lws);
    int semicolon = rest.find(";");
    if (semicolon >= 0) rest = rest.left(semicolon);
    return port_of_address(rest.trim(str::lws));
}

// Binds the registration to the TCP or TLS connection it came over, so the
// connection's end removes it; with outbound the connection also answers
// the device's CRLF keep-alives.
void bind_to_connection(const reg_in& record, bool outbound) {
    auto connection = sip_connections.find(address_to_text(record.source));
    if (connection == sip_connections.end()) return;
    connection->second.registrations.insert(record.call_id);
    if (outbound) connection->second.outbound = 1;
}

str first_body(const sip_packet& request) { return request.bodies.empty() ? str() : request.bodies[0]; }

}  // namespace

registrar_sender set_registrar_sender(registrar_sender sender) {
    registrar_sender old = current_sender;
    current_sender = sender ? sender : send_with_packet;
    return old;
}

void send_registrar_message(const sip_packet& message) { current_sender(message); }

str registration_transport_key(int transport, const ip_address& source) {
    return format_transport_address(transport, source);
}

str joined_header_values(const sip_packet& request, const str& name, const str& compact) {
    str out;
    bool first = true;
    for (const str& value : request.get_headers(name, compact, true, ',')) {
        if (!first) out += ',';
        out += value;
        first = false;
    }
    return out;
}

str eventlist_requirement(const sip_packet& request) {
    if (event_package_of(request.get_header(c_event, compact_event)) != c_event_dialog) return str();
    for (const str& value : request.get_headers(c_supported, compact_supported, true, ',')) {
        int semicolon = value.find(";");
        str token = (semicolon < 0 ? value : value.left(semicolon)).trim(str::lws);
        if (token.equals_nocase(c_eventlist)) return c_eventlist;
    }
    return str();
}

void reg_in::process_register(sip_packet& request) {
    // A record whose policy or decision never comes goes after 15 seconds.
    if (!expiry_timer.is_running()) start_removal(*this, request.call_id, wait_seconds);
    str www = web_address(request);
    // The dispatcher lets only requests with one sip or sips Contact through;
    // each such Contact is one binding, and a handling that answers or parks
    // the request ends with it.
    for (size_t i = 0; i < request.contact.size(); i++) {
        sip_address contact = request.contact[i];
        str scheme = contact.uri().get_scheme().to_lower();
        if (scheme != c_sip && scheme != c_sips) continue;
        if (!process_contact(request, contact, www)) return;
    }
}

bool reg_in::process_contact(sip_packet& request, const sip_address& contact, const str& www) {
    if (request.to.tag().empty()) request.to.set_tag(str(random_number(), 0));
    if (from.uri().is_empty()) from = request.from;
    if (to.uri().is_empty()) to = request.to;
    if (call_id.empty()) call_id = request.call_id;

    const bool is_register = request.first_token == m_register;
    const std::vector<sip_address>& routes = is_register ? request.path : request.record_route;
    if (is_register) {
        event = str();
    } else {
        str header = request.get_header(c_event, compact_event);
        int semicolon = header.find(";");
        event = event_package_of(header);
        event_params = semicolon < 0 ? str() : header.substr(semicolon + 1).trim(str::lws);
    }
    route_set = routes;
    route_set.push_back(contact);
    socket_name = request.socket_name;

    str transport_text = format_transport_address(request.transport, request.peer);

    if (!policy_known) {
        if (!policy_asked) {
            ctrl_get_register_policy(request.call_id, transport_text, request.from.print(), request.to.print());
            policy_asked = true;
        }
        policy_pending.push_back(request);
        if ((int)policy_pending.size() > max_waiting_requests) {
            sip_log(4, str::format("Security has %d pending packets", (int)policy_pending.size()));
            policy_pending.pop_front();
        }
        return false;
    }

    if (!found) {
        answer(request, 404, c_not_found);
        start_removal(*this, request.call_id, decided_seconds);
        return false;
    }

    // The digest check runs once per credit: after a passed check the next
    // 96 to 159 requests of this Call-ID are served without one.
    const bool fresh = auth_credit <= 0;
    if (fresh) {
        if (challenge_registration(*this, request)) {
            start_removal(*this, request.call_id, wait_seconds);
            return false;
        }
        start_removal(*this, request.call_id, decided_seconds);
        auth_credit = 96 + (random_number() & 63);
        fresh_auth = true;
    }
    request.authenticated = true;
    auth_credit--;

    source = request.peer;
    transport = request.transport;
    str supported = joined_header_values(request, c_supported, compact_supported);
    str proxy_require = joined_header_values(request, c_proxy_require, str());
    str agent = request.get_header(c_user_agent);
    if (!agent.empty()) user_agent = agent;

    for (int i = 0;; i++) {
        str token = supported.word(i, ',');
        int semicolon = token.find(";");
        token = (semicolon < 0 ? token : token.left(semicolon)).trim(str::lws);
        if (token.empty()) break;
        if (token.equals_nocase(c_outbound))
            outbound = true;
        else if (token.equals_nocase(c_path))
            path = true;
    }

    // Flow: requests to the device go back to where it registered from.
    const bool stream = transport == transport_tcp || transport == transport_tls;
    if (outbound) {
        use_flow = true;
        if (stream) bind_to_connection(*this, true);
    } else {
        use_flow = false;
        int vias = (int)request.via.size();
        bool direct = vias == 1 || (vias >= 2 && get_setting(s_register_via_count) == "false");
        if (direct && stream) {
            use_flow = get_setting(s_nat_tcp).is_integer() || !contact.get_param(c_reg_id).empty();
            if (use_flow) bind_to_connection(*this, false);
        } else if (direct) {
            const str& top = request.via[0];
            if (!find_param_value(top, c_received, ';').empty()) {
                use_flow = true;
            } else {
                str rport = find_param_value(top, c_rport, ';');
                if (!rport.empty() && rport != via_sent_by_port(top)) use_flow = true;
            }
        }
    }

    str contacts;
    for (const sip_address& hop : routes) {
        contacts += hop.print();
        contacts += ',';
    }
    contacts += contact.print();
    str expiry, instance;
    if (is_register) {
        expiry = contact.get_param(c_lexpires);
        if (expiry.empty()) expiry = request.expires;
        instance = contact.get_param(param_instance);
    } else {
        expiry = request.expires;
    }
    expiry = expiry.trim(str::lws);
    if (expiry.empty()) expiry = str("3600");

    // Behind NAT a binding lives only as long as the NAT keeps it.
    if (use_flow && !outbound && expiry.to_int() != 0) {
        str nat = get_setting(transport == transport_udp ? s_nat_udp : s_nat_tcp);
        if (nat.is_integer()) expiry = nat.trim(str::lws);
    }

    registration_fingerprint now{transport_text, request.from.print(), request.to.print(), contacts, event,
                                 event_params, instance, www, user_agent, supported, proxy_require};
    bool unchanged = !fresh && expiry.to_int() > 0 && now == last;

    if (!unchanged) {
        registrar_min_expires = get_setting(s_min_expires).to_int();
        if (registrar_min_expires < 1) registrar_min_expires = 1;
        registrar_max_expires = get_setting(s_max_expires).to_int();
        if (registrar_max_expires < registrar_min_expires) registrar_max_expires = registrar_min_expires;
        register_pending.push_back(request);
        if ((int)register_pending.size() > max_waiting_requests) {
            sip_log(4, str::format("%d registration messages pending", (int)register_pending.size()));
            register_pending.pop_front();
        }
        ctrl_register_request(transport_text, now.from, now.to, request.call_id, request.cseq, expiry, contacts, event,
                              event_params, instance, www, user_agent, supported, proxy_require, first_body(request));
    } else {
        ctrl_rru(request.call_id, request.cseq, expiry, first_body(request));
        int granted = expiry.to_int();
        if (granted < registrar_min_expires) granted = registrar_min_expires;
        if (granted > registrar_max_expires) granted = registrar_max_expires;
        expires = granted;
        send_register_ok(request, eventlist_requirement(request));
    }
    last = now;
    return true;
}

void reg_in::send_register_ok(const sip_packet& request, const str& require) {
    start_removal(*this, request.call_id, expires > 0 ? expires + grace_seconds : 0);
    accepted = true;
    // The device hears 2 seconds more or less than the record keeps, so
    // refreshes of many devices do not arrive in step.
    int granted = expires != 0 ? expires + (int)(random_number() % 5) - 2 : 0;
    report_authentication_result(rtimestamp::now(), request.peer.address, true, str());

    sip_packet response(200, c_ok, request);
    if (event.empty()) {
        if (expires > 0) {
            response.path = request.path;
            for (const sip_address& contact : request.contact) {
                sip_address binding(contact.uri());
                if (!contact.display_name().empty()) binding.set_display_name(contact.display_name());
                binding.set_param(c_lexpires, str(granted, 0));
                response.contact.push_back(binding);
            }
        }
        if (transport != transport_udp) {
            auto connection = sip_connections.find(request.socket_name);
            if (connection != sip_connections.end() && connection->second.idle_timeout < granted + 8)
                connection->second.idle_timeout = granted + 8;
        }
    } else {
        response.expires = str(granted, 0);
        response.record_route = request.record_route;
        response.add_contact(placeholder_contact);
    }
    if (outbound) response.add_header(c_require, c_outbound);
    if (path) response.add_header(c_supported, c_path);
    if (fresh_auth) {
        response.add_header(header_date, format_http_date((int64_t)timestamp::now().to_seconds()));
        fresh_auth = false;
    }
    if (!require.empty()) response.add_header(c_require, require);
    response.socket_name = socket_name;
    current_sender(response);
}

void reg_in::register_response(unsigned cseq, int code, const str& reason, int granted_expires) {
    auto it = register_pending.begin();
    while (it != register_pending.end() && it->cseq != cseq) ++it;
    if (it == register_pending.end()) {
        sip_log(4, str::format("RegisterResponse %d not found", cseq));
        return;
    }
    sip_packet request = *it;
    register_pending.erase(it);
    if (code <= 299) {
        expires = granted_expires;
        send_register_ok(request, eventlist_requirement(request));
        return;
    }
    // The reason phrase becomes part of the status line.
    sip_packet response(code, line_safe(reason), request);
    if (code >= 400 && code <= 499) response.add_header(c_retry_after, retry_after_value);
    current_sender(response);
    start_removal(*this, request.call_id, decided_seconds);
}

bool reg_in::receive_tapi_notify(sip_packet& request) {
    int semicolon = request.content_type.find(";");
    str type = (semicolon < 0 ? request.content_type : request.content_type.left(semicolon)).trim(str::lws);
    if (event != c_event_x_tapi || !type.equals_nocase(c_type_x_tapi)) return false;
    answer(request, 200, c_ok);
    if (!request.bodies.empty()) ctrl_tapi(request.call_id, request.bodies[0]);
    return true;
}

str reg_in::status_line() const {
    return str::format("\r\nr=%d/n=%d/sp=%d/rp=%d/nc=%d", (int)route_set.size(), nonces.size(),
                       (int)policy_pending.size(), (int)register_pending.size(), (int)notify_call_ids.size());
}

void remove_registration(const str& call_id_given) {
    // The Call-ID is copied: the callback's own text dies with the record.
    str call_id = call_id_given;
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) {
        sip_log(4, str::format("Cannot find registration %s", call_id));
        return;
    }
    reg_in& record = it->second;
    str tag = record.to.tag();
    erase_dialog_cseq(call_id, tag);
    for (const auto& notify : record.notify_call_ids) erase_dialog_cseq(notify.second, tag);
    record.notify_call_ids.clear();
    ctrl_register_expires(call_id);
    auto range = ipadr2regs.equal_range(registration_transport_key(record.transport, record.source));
    for (auto entry = range.first; entry != range.second;) {
        if (entry->second == call_id)
            entry = ipadr2regs.erase(entry);
        else
            ++entry;
    }
    if (record.transport == transport_tcp || record.transport == transport_tls) {
        auto connection = sip_connections.find(address_to_text(record.source));
        if (connection != sip_connections.end()) connection->second.registrations.erase(call_id);
    }
    reg_ins.erase(it);
}

void apply_register_policy(const str& call_id, bool found, const str& trusted, const str& realm, const str& user,
                           const str& password, bool challenge_refresh) {
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) {
        sip_log(4, str("SetRegisterPolicy: Call-ID not found"));
        return;
    }
    reg_in& record = it->second;
    record.policy_known = true;
    record.found = found;
    if (found) {
        record.trusted = trusted;
        record.realm = realm;
        record.auth_user = user;
        record.auth_password = password;
        record.challenge_refresh = challenge_refresh;
    }
    std::list<sip_packet> waiting;
    waiting.swap(record.policy_pending);
    for (sip_packet& request : waiting) record.process_register(request);
}

void set_registration_password(const str& call_id, const str& password) {
    auto it = reg_ins.find(call_id);
    if (it != reg_ins.end()) it->second.auth_password = password;
}

str print_reg_ins() {
    mutex_holder h(srv_run_mutex);
    str out;
    for (const auto& record : reg_ins) out += record.second.status_line();
    return out;
}
