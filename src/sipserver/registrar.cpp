#include "sipserver/registrar.h"

#include "config/settings.h"
#include "core/log.h"
#include "core/memory_give_back.h"
#include "core/random.h"
#include "core/shared_text.h"
#include "link/dialog_events.h"
#include "link/register_events.h"
#include "sipserver/http_date.h"
#include "security/sha1.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sip/digest.h"
#include "sipserver/digest_challenge.h"
#include "sipserver/access_list.h"
#include "sipserver/pending_packet.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"

reg_in_map reg_ins;
registration_index ipadr2regs;

namespace {
// Records waiting for their policy, oldest first: place -> Call-ID.
std::map<uint64_t, str> policy_waits;
uint64_t policy_wait_counter = 0;
// Challenged or refused records not accepted, oldest first: place -> Call-ID.
std::map<uint64_t, str> unproven;
uint64_t unproven_counter = 0;
bool unproven_bound_logged = false;
// The most unproven records since memory was last given back.
size_t unproven_peak = 0;
}  // namespace
int registrar_min_expires = 30;
int registrar_max_expires = 360;

namespace {

// A test's sender; null sends through send_packet.
registrar_sender current_sender = nullptr;

void send_answer(sip_packet& response) { send_answer_through(current_sender, response); }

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
// How long a decision is waited for: the lifetime of the device's
// transaction (64 x T1); after that the device has given up on it.
const int decision_wait_seconds = 32;

// A copy of the bytes in a buffer of its own. What a record keeps for its
// whole life is copied: a slice of a request or a link message would keep
// that whole text alive with it.
str own_text(const str& text) {
    if (text.empty()) return str();
    std::string bytes = text.to_string();
    return str::from(bytes);
}

sip_address own_address(const sip_address& address) { return sip_address(own_text(address.print())); }

// The timer carries the record's own Call-ID, never the request's.
void start_removal(reg_in& record, const str& request_call_id, int seconds) {
    const str& call_id = record.call_id.empty() ? request_call_id : record.call_id;
    record.expiry_timer.start(rtimestamp::from_seconds(seconds), call_id);
}

void answer(const sip_packet& request, int code, const str& reason) {
    sip_packet response(code, reason, request);
    send_answer(response);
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

// Every other accepted registration (no subscription) of the request's
// address-of-record: the To URI's user, and its host without regard to
// case.
std::vector<str> bindings_of_address_of_record(const sip_packet& request, const str& own_call_id) {
    std::vector<str> found;
    sip_uri aor = request.to.uri();
    str user = aor.get_user(), host = aor.get_host();
    for (const auto& entry : reg_ins) {
        const reg_in& record = entry.second;
        if (!record.accepted || !record.event.empty() || entry.first == own_call_id) continue;
        sip_uri bound = record.to.uri();
        if (bound.get_user() == user && bound.get_host().equals_nocase(host)) found.push_back(entry.first);
    }
    return found;
}

// A repetition of a request that already waits (same method and CSeq
// number): its answer comes with the one that waits.
bool is_waiting(const std::list<sip_packet>& waiting, const sip_packet& request) {
    for (const sip_packet& p : waiting)
        if (p.cseq == request.cseq && p.first_token == request.first_token) return true;
    return false;
}

void leave_policy_wait(reg_in& record) {
    if (record.policy_wait != 0) policy_waits.erase(record.policy_wait);
    record.policy_wait = 0;
}

// A new record asks for its policy: beyond the bound the record that has
// waited longest is removed first (its device has retransmitted in vain
// for the longest time, or never meant to register).
void enter_policy_wait(reg_in& record, const str& call_id) {
    while ((int)policy_waits.size() >= max_policy_waits) {
        uint64_t place = policy_waits.begin()->first;
        str oldest = policy_waits.begin()->second;
        policy_waits.erase(policy_waits.begin());
        auto it = reg_ins.find(oldest);
        // A record emptied by a reset may have left its place behind.
        if (it == reg_ins.end() || it->second.policy_wait != place) continue;
        it->second.policy_wait = 0;
        log_sip(4, str::format("%d registrations wait for their policy, removing %s", max_policy_waits, oldest));
        remove_registration(oldest);
    }
    record.policy_wait = ++policy_wait_counter;
    policy_waits.emplace(record.policy_wait, call_id);
}

void leave_unproven(reg_in& record) {
    if (record.unproven_place != 0) unproven.erase(record.unproven_place);
    record.unproven_place = 0;
    if (unproven_bound_logged && (int)unproven.size() < max_unproven_registrations / 2) unproven_bound_logged = false;
    // After a flood the freed records leave the allocator's arenas full of
    // free pages (they end after the held answers, which give theirs back
    // earlier): once the count has fallen to a quarter of a large peak they
    // go back to the system.
    if (unproven_peak < 4096 || unproven.size() > unproven_peak / 4) return;
    unproven_peak = unproven.size();
    // Off srv_run_mutex, on the give-back thread (core/memory_give_back.h).
    ask_memory_give_back();
}

// A record that was answered with a challenge or a refusal: at the bound,
// the record challenged first (and never accepted since) goes first.
void enter_unproven(reg_in& record, const str& call_id) {
    if (record.unproven_place != 0) return;
    while ((int)unproven.size() >= max_unproven_registrations) {
        uint64_t place = unproven.begin()->first;
        str oldest = unproven.begin()->second;
        unproven.erase(unproven.begin());
        auto it = reg_ins.find(oldest);
        if (it == reg_ins.end() || it->second.unproven_place != place) continue;
        it->second.unproven_place = 0;
        if (!unproven_bound_logged) {
            unproven_bound_logged = true;
            log_sip(2, str::format("Unproven registrations reached their limit of %d, oldest go first",
                                   max_unproven_registrations));
        }
        remove_registration(oldest);
    }
    record.unproven_place = ++unproven_counter;
    unproven.emplace(record.unproven_place, call_id);
    if (unproven.size() > unproven_peak) unproven_peak = unproven.size();
}

}  // namespace

int unproven_registrations_size() { return (int)unproven.size(); }

void registration_index::insert(const str& key, const str& call_id, const str& user) {
    insert_entry(key, call_id, user, nullptr);
}

void registration_index::insert(const str& key, const str& call_id, const sip_address& from) {
    insert_entry(key, call_id, str(), &from);
}

void registration_index::insert_entry(const str& key, const str& call_id, const str& user,
                                      const sip_address* from) {
    auto pair = std::make_pair(key, call_id);
    if (by_call_id.count(pair)) return;
    auto record = reg_ins.find(call_id);
    // The record's From is kept as text: parsed once here.
    sip_uri from_uri;
    if (record != reg_ins.end()) from_uri = record->second.from.uri();
    str kept_key, who;
    if (from_uri.is_empty() && from) {
        // The user as a piece of the From that the record is about to keep
        // (through shared_text, kept_address): no text of its own. The key
        // is shared too: every device behind one proxy or NAT has the same.
        str text = from->print();
        if (text.length() <= shared_text_max_length) {
            from_uri = sip_address(shared_text(text)).uri();
            kept_key = key.length() <= shared_text_max_length ? shared_text(key) : own_text(key);
        }
    }
    if (!from_uri.is_empty()) {
        if (kept_key.empty()) kept_key = own_text(key);
        who = from_uri.get_user();
    } else {
        // The key and a user of its own are copied into one block: two
        // short texts in blocks of their own would cost twice the memory.
        str given = from ? from->uri().get_user() : user;
        str both = own_text(key + given);
        kept_key = both.left(key.length());
        who = given.empty() ? str() : both.substr(key.length(), given.length());
    }
    auto made = by_call_id.emplace(std::make_pair(kept_key, call_id), who).first;
    by_user.insert(&*made);
}

bool registration_index::erase(const str& key, const str& call_id) {
    auto it = by_call_id.find(std::make_pair(key, call_id));
    if (it == by_call_id.end()) return false;
    by_user.erase(&*it);
    by_call_id.erase(it);
    return true;
}

bool registration_index::by_user_less::operator()(const entry* a, const entry* b) const {
    if (a->first.first != b->first.first) return a->first.first < b->first.first;
    if (a->second != b->second) return a->second < b->second;
    return a->first.second < b->first.second;
}

bool registration_index::by_user_less::operator()(const entry* a, const std::pair<str, str>& b) const {
    if (a->first.first != b.first) return a->first.first < b.first;
    return a->second < b.second;
}

bool registration_index::by_user_less::operator()(const std::pair<str, str>& a, const entry* b) const {
    if (a.first != b->first.first) return a.first < b->first.first;
    return a.second < b->second;
}

bool registration_index::contains(const str& key, const str& call_id) const {
    return by_call_id.count(std::make_pair(key, call_id)) != 0;
}

std::vector<str> registration_index::of_user(const str& key, const str& user) const {
    std::vector<str> out;
    auto range = by_user.equal_range(std::make_pair(key, user));
    for (auto it = range.first; it != range.second; ++it) out.push_back((*it)->first.second);
    return out;
}

size_t registration_index::count(const str& key) const {
    size_t n = 0;
    for (auto it = by_call_id.lower_bound(std::make_pair(key, str())); it != by_call_id.end() && it->first.first == key;
         ++it)
        n++;
    return n;
}

bool registration_index::has_accepted(const str& key) const {
    int looked = 0;
    for (auto it = by_call_id.lower_bound(std::make_pair(key, str()));
         it != by_call_id.end() && it->first.first == key && looked < 16; ++it, ++looked) {
        auto record = reg_ins.find(it->first.second);
        if (record != reg_ins.end() && record->second.accepted) return true;
    }
    return false;
}

void registration_index::clear() {
    by_user.clear();
    by_call_id.clear();
}

registration_fingerprint::digest_type registration_fingerprint::digest() const {
    sha1_context context;
    sha1_init(&context);
    for (const str* value : {&transport, &from, &to, &contacts, &event, &event_params, &instance, &www, &user_agent,
                             &supported, &proxy_require}) {
        std::string bytes = value->to_string();
        uint8_t length[4];
        store_be32((uint32_t)bytes.size(), length);
        sha1_update(&context, length, 4);
        sha1_update(&context, (const uint8_t*)bytes.data(), (uint32_t)bytes.size());
    }
    digest_type out;
    sha1_final(&context, out.data());
    return out;
}

registrar_sender set_registrar_sender(registrar_sender sender) {
    registrar_sender old = current_sender;
    current_sender = sender;
    return old;
}

void send_registrar_message(const sip_packet& message) {
    if (current_sender)
        current_sender(message);
    else
        send_packet(message);
}

bool is_wildcard_register(const sip_packet& request) {
    return request.first_token == m_register && request.contact.size() == 1 &&
           request.contact[0].print().trim(str::lws) == "*";
}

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
    if (is_waiting(policy_pending, request) || is_waiting(register_pending, request)) {
        log_sip(9, str("Repeated registration request absorbed while it waits"));
        return;
    }
    // A record whose policy or decision never comes goes after 15 seconds.
    if (!expiry_timer.is_running()) start_removal(*this, request.call_id, wait_seconds);
    str www = web_address(request);
    if (is_wildcard_register(request)) {
        process_contact(request, request.contact[0], www);
        return;
    }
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
    if (from.uri().is_empty()) from = own_address(request.from);
    if (to.uri().is_empty()) to = own_address(request.to);
    if (call_id.empty()) call_id = own_text(request.call_id);

    const bool is_register = request.first_token == m_register;
    // "Contact: *" names no binding: the record's route set stays as it is.
    const bool wildcard = is_wildcard_register(request);
    const std::vector<sip_address>& routes = is_register ? request.path : request.record_route;
    if (is_register) {
        event = str();
    } else {
        str header = request.get_header(c_event, compact_event);
        int semicolon = header.find(";");
        event = own_text(event_package_of(header));
        event_params = semicolon < 0 ? str() : own_text(header.substr(semicolon + 1).trim(str::lws));
    }
    if (!wildcard) {
        route_set.clear();
        route_set.reserve(routes.size() + 1);
        for (const sip_address& hop : routes) route_set.push_back(own_address(hop));
        route_set.push_back(own_address(contact));
    }
    socket_name = request.socket_name;

    str transport_text = format_transport_address(request.transport, request.peer);

    if (!policy_known) {
        if (!policy_asked) {
            enter_policy_wait(*this, call_id);
            ctrl_get_register_policy(request.call_id, transport_text, request.from.print(), request.to.print());
            policy_asked = true;
        }
        policy_pending.push_back(request);
        if ((int)policy_pending.size() > max_waiting_requests) {
            log_sip(4, str::format("Security has %d pending packets", (int)policy_pending.size()));
            policy_pending.pop_front();
        }
        return false;
    }

    // A known target whose sender has no credentials (no extension of the
    // target's domain) would pass to the call-control half unchecked and be
    // refused there with a code of its own, telling a prober that the
    // target exists and the sender does not. A request its connection
    // already authenticated is left to the call-control half.
    const bool unknown_sender = found && no_credentials && !request.authenticated;
    if (!found || unknown_sender) {
        // Account names are what an attacker guesses first: an unknown
        // account is answered exactly as a known one with a wrong password
        // (a challenge, then the same refusal), and only the log tells.
        if (auth_password.empty()) {
            if (realm.empty()) realm = own_text(request.from.uri().get_host());
            auth_user = own_text(request.from.uri().get_user());
            auth_password = random_hex(32);
        }
        if (unknown_sender)
            log_sip(5, str::format("%s from unknown account %s answered as a wrong password", request.first_token,
                                   line_safe(request.from.uri().print())));
        else
            log_sip(5, str::format("%s for unknown account %s answered as a wrong password", request.first_token,
                                   line_safe(request.to.uri().print())));
        challenge_registration(*this, request);
        start_removal(*this, request.call_id, wait_seconds);
        enter_unproven(*this, call_id);
        return false;
    }

    // The digest check runs once per credit: after a passed check the next
    // 96 to 159 requests of this Call-ID are served without one.
    const bool fresh = auth_credit <= 0;
    if (fresh) {
        if (challenge_registration(*this, request)) {
            start_removal(*this, request.call_id, wait_seconds);
            enter_unproven(*this, call_id);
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

    if (wildcard) {
        // RFC 3261 10.3: every binding of the address-of-record goes, each
        // reported to the call-control half as it goes (RegisterExpires);
        // this record goes with its 200, which carries no Contact.
        for (const str& other : bindings_of_address_of_record(request, call_id)) {
            log_sip(5, str::format("Wildcard REGISTER for %s removes registration %s",
                                   line_safe(request.to.uri().print()), line_safe(other)));
            remove_registration(other);
        }
        expires = 0;
        send_register_ok(request, str());
        return false;
    }
    str supported = joined_header_values(request, c_supported, compact_supported);
    str proxy_require = joined_header_values(request, c_proxy_require, str());
    str agent = request.get_header(c_user_agent);
    if (!agent.empty() && agent != user_agent) user_agent = shared_text(agent);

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
    registration_fingerprint::digest_type now_digest = now.digest();
    bool unchanged = !fresh && expiry.to_int() > 0 && now_digest == last;

    if (!unchanged) {
        registrar_min_expires = get_setting(s_min_expires).to_int();
        if (registrar_min_expires < 1) registrar_min_expires = 1;
        registrar_max_expires = get_setting(s_max_expires).to_int();
        if (registrar_max_expires < registrar_min_expires) registrar_max_expires = registrar_min_expires;
        register_pending.push_back(request);
        decision_deadline = rtimestamp::now() + rtimestamp::from_seconds(decision_wait_seconds);
        if ((int)register_pending.size() > max_waiting_requests) {
            log_sip(4, str::format("%d registration messages pending", (int)register_pending.size()));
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
    last = now_digest;
    return true;
}

void reg_in::send_register_ok(const sip_packet& request, const str& require) {
    start_removal(*this, request.call_id, expires > 0 ? expires + grace_seconds : 0);
    accepted = true;
    leave_unproven(*this);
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
    send_answer(response);
}

void reg_in::register_response(unsigned cseq, int code, const str& reason, int granted_expires) {
    auto it = register_pending.begin();
    while (it != register_pending.end() && it->cseq != cseq) ++it;
    if (it == register_pending.end()) {
        log_sip(4, str::format("RegisterResponse %d not found", cseq));
        return;
    }
    // Spliced out of the list, not copied or moved: a parked request is a
    // few dozen str, each a member of its datagram's ring.
    std::list<sip_packet> decided;
    decided.splice(decided.begin(), register_pending.get(), it);
    register_pending.give_back_if_empty();
    const sip_packet& request = decided.front();
    if (code <= 299) {
        expires = granted_expires;
        send_register_ok(request, eventlist_requirement(request));
        return;
    }
    // The reason phrase becomes part of the status line.
    sip_packet response(code, line_safe(reason), request);
    if (code >= 400 && code <= 499) response.add_header(c_retry_after, retry_after_value);
    send_answer(response);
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
        log_sip(4, str::format("Cannot find registration %s", call_id));
        return;
    }
    reg_in& record = it->second;
    str tag = record.to.tag();
    erase_dialog_cseq(call_id, tag);
    for (const auto& notify : record.notify_call_ids) erase_dialog_cseq(notify.second, tag);
    record.notify_call_ids.clear();
    ctrl_register_expires(call_id);
    leave_policy_wait(record);
    leave_unproven(record);
    ipadr2regs.erase(registration_transport_key(record.transport, record.source), call_id);
    if (record.transport == transport_tcp || record.transport == transport_tls) {
        auto connection = sip_connections.find(address_to_text(record.source));
        if (connection != sip_connections.end()) connection->second.registrations.erase(call_id);
    }
    reg_ins.erase(it);
}

void registration_timer_due(const str& call_id_given) {
    str call_id = call_id_given;
    auto it = reg_ins.find(call_id);
    if (it != reg_ins.end() && !it->second.register_pending.empty()) {
        reg_in& record = it->second;
        rtimestamp now = rtimestamp::now();
        if (now < record.decision_deadline) {
            record.expiry_timer.start(record.decision_deadline - now, call_id);
            return;
        }
    }
    remove_registration(call_id);
}

int policy_waits_size() { return (int)policy_waits.size(); }

void apply_register_policy(const str& call_id, bool found, const str& trusted, const str& realm, const str& user,
                           const str& password, bool challenge_refresh) {
    auto it = reg_ins.find(call_id);
    if (it == reg_ins.end()) {
        log_sip(4, str("SetRegisterPolicy: Call-ID not found"));
        return;
    }
    reg_in& record = it->second;
    leave_policy_wait(record);
    record.policy_known = true;
    record.found = found;
    record.no_credentials = found && user.empty();
    if (found) {
        // One copy holds all four: each pool block has a header and a
        // rounded payload, so four short texts in blocks of their own cost
        // several times their bytes.
        str all = own_text(trusted + realm + user + password);
        int at = 0;
        auto take = [&](const str& part) {
            str piece = part.empty() ? str() : all.substr(at, part.length());
            at += part.length();
            return piece;
        };
        record.trusted = take(trusted);
        record.realm = take(realm);
        record.auth_user = take(user);
        record.auth_password = take(password);
        record.challenge_refresh = challenge_refresh;
    }
    std::list<sip_packet> waiting = record.policy_pending.take();
    for (sip_packet& request : waiting) record.process_register(request);
}

void set_registration_password(const str& call_id, const str& password) {
    auto it = reg_ins.find(call_id);
    if (it != reg_ins.end()) it->second.auth_password = own_text(password);
}

str print_reg_ins() {
    mutex_holder h(srv_run_mutex);
    str out;
    for (const auto& record : reg_ins) out += record.second.status_line();
    return out;
}
