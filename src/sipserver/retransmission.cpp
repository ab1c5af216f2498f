#include "sipserver/retransmission.h"

#include <map>
#include <set>

#include <vector>

#include "core/log.h"
#include "media/leg_timeout.h"
#include "media/sip_trace.h"
#include "sip/constants.h"
#include "sipserver/digest_credentials.h"
#include "sip/packet.h"
#include "sipserver/destination.h"
#include "sipserver/pending_packet.h"
#include "sipserver/responses.h"
#include "core/server_lock.h"
#include "sipserver/sip_ports.h"
#include "sipserver/via_received.h"
#include "sipserver/trunk_trust.h"

namespace {

const int t1_ms = 500;

void dispatch_timeout(sip_packet& response) { travel_backward(response); }
timeout_response_handler timeout_handler = dispatch_timeout;

bool is_method(const sip_packet& p, const str& method) { return p.is_request && p.first_token == method; }

int transport_number(const str& name) {
    if (name.equals_nocase(c_udp)) return 1;
    if (name.equals_nocase(c_tcp)) return 2;
    if (name.equals_nocase(c_tls)) return 3;
    return 0;
}

// UDP records refused once: a port unreachable names only the address,
// not the datagram, so one refusal may belong to an earlier message to the
// same place (a BYE still repeated toward a phone that has gone while a new
// INVITE goes to the one now there). Bounded: records that end otherwise
// leave their number behind.
std::set<int> refused_once;

// A request whose last target refused it (ICMP port unreachable, a
// connection that never came up) has failed at the transport: RFC 3261
// 8.1.3.1 treats that as a 503 made here, and its owner learns of it at
// once instead of after the transaction's lifetime. Over UDP it takes a
// second refusal, after the record's own repeat, while no answer at all has
// come (a provisional one stops the repeats: somebody is there). The record
// stays, answered, until its lifetime ends. False for anything else: an
// ACK, a response, a trunk's address discovery, a record already answered.
bool fail_at_transport(int number) {
    pending_packet* record = find_pending_packet(number);
    if (!record || record->answered || !record->targets.empty()) return false;
    const sip_packet& p = record->packet;
    if (!p.is_request || p.first_token == m_ack || p.first_token == m_discover) return false;
    if (record->transport == 1) {
        if (!record->retransmit_timer.is_running()) return true;
        if (refused_once.insert(number).second) {
            if (refused_once.size() > 4096) refused_once = {number};
            // Put there anew, so that the next refusal hands it out again.
            set_pending_destination(*record, number, record->transport, record->address);
            return true;
        }
        refused_once.erase(number);
    }
    record->answered = true;
    record->retransmit_timer.cancel();
    if (log_enabled(LOG_SIP, 5))
        log_always(LOG_SIP, 5, str::format("Transport failure of %s %s to %s", p.first_token, p.call_id,
                               address_to_text(record->address)));
    // The handler may end the leg and with it this record.
    sip_packet failure(503, c_service_unavailable, p);
    failure.timed_out = true;
    timeout_handler(failure);
    return true;
}

void start_retransmission(pending_packet& record, int number) {
    record.interval = 1;
    record.retransmit_timer.start(sip_thread_queue, rtimestamp::from_ms(t1_ms), callback(&resend_packet, number));
}

// Takes the head job off and puts the record on its target. False when the
// target is no usable address (the next job is tried).
bool set_target(pending_packet& record, int number, const str& job, int transport) {
    record.targets.pop_front();
    str text = job.word(1, ' ');
    str address = is_host_name(text) ? str() : parse_ip_address(text);
    int port = job.word(2, ' ').to_int();
    if ((address.length() != 4 && address.length() != 16) || port < 1 || port > 65535) {
        if (log_enabled(LOG_SIP, 4)) log_always(LOG_SIP, 4, str::format("Invalid target %s", job));
        return false;
    }
    set_pending_destination(record, number, transport, ip_address(address, port));
    return true;
}

bool try_target(int number, pending_packet& record, const str& job, int transport) {
    if (!set_target(record, number, job, transport)) return false;
    if (is_method(record.packet, m_discover)) {
        add_to_trusted(discover_trunk_name(record.packet), transport, record.address);
        return false;
    }
    send_a_packet(record, "Tx");
    if (transport == 1 && record.repeat) start_retransmission(record, number);
    keep_as_answer_record(number);
    return true;
}

}  // namespace

timeout_response_handler set_timeout_response_handler(timeout_response_handler handler) {
    timeout_response_handler old = timeout_handler;
    timeout_handler = handler ? handler : dispatch_timeout;
    return old;
}

bool try_udp_target(int number, pending_packet& record, const str& job) { return try_target(number, record, job, 1); }
bool try_tcp_target(int number, pending_packet& record, const str& job) { return try_target(number, record, job, 2); }
bool try_tls_target(int number, pending_packet& record, const str& job) { return try_target(number, record, job, 3); }

void resend_packet(int number) {
    assert_locked(srv_run_mutex, "resend_packet");
    pending_packet* record = find_pending_packet(number);
    if (!record) {
        if (log_enabled(LOG_SIP, 0))
            log_always(LOG_SIP, 0, str::format("resend_packet: Could not find packet with number %d", -number));
        return;
    }
    bool discover = is_method(record->packet, m_discover);
    if (record->repeat && !record->address.address.empty() && record->transport == 1 && !discover) {
        // RFC 3261 timers A and E: doubling, without limit for INVITE, up to
        // T2 = 4 s for everything else.
        if (is_method(record->packet, m_invite) || record->interval <= 7) record->interval *= 2;
        send_a_packet(*record, "Tr");
        record->retransmit_timer.start(sip_thread_queue, rtimestamp::from_ms(record->interval * t1_ms),
                                       callback(&resend_packet, number));
        return;
    }
    // Not retransmitting: the record moves on to its next target.
    while (!record->targets.empty()) {
        str job = record->targets.front();
        int transport = transport_number(job.word(0, ' '));
        if (transport == 0) {
            route_pending_packet(number);
            return;
        }
        if (!set_target(*record, number, job, transport)) continue;
        if (discover) {
            add_to_trusted(discover_trunk_name(record->packet), transport, record->address);
            continue;
        }
        send_a_packet(*record, "Tx");
        // Opening a connection lets srv_run_mutex go for a moment; only UDP
        // records are touched again.
        if (transport == 1 && record->repeat) start_retransmission(*record, number);
        if (transport == 1) keep_as_answer_record(number);
        return;
    }
}

void pending_packet_remove(int number) {
    assert_locked(srv_run_mutex, "pending_packet_remove");
    pending_packet* record = find_pending_packet(number);
    if (!record) {
        if (const answer_record* a = find_answer_record(number)) {
            str call_id = a->call_id;
            remove_pending_packet(number, call_id);
        }
        return;
    }
    str call_id = record->packet.call_id;
    refused_once.erase(number);
    if (!record->answered) {
        const sip_packet& p = record->packet;
        if (p.is_request && p.first_token != m_ack) {
            // The owner learns of the time-out as of a received answer.
            sip_packet timeout_response(408, c_request_timeout, p);
            timeout_response.timed_out = true;
            timeout_handler(timeout_response);
        } else if (!p.is_request && p.cseq_method == m_invite && record->repeat && p.call_port_index >= 0 &&
                   p.call_port_index < 512) {
            // Only a response that waits for its ACK (a final one) or PRACK
            // (a reliable provisional one) ends the leg; a plain 180 that
            // simply outlived its 32 s must not hang up a ringing call.
            int leg = p.call_port_index;
            if (log_enabled(LOG_SIP, 5)) log_always(LOG_SIP, 5, str::format("Did not receive ACK, disconnecting call %s", call_id));
            if (!call_port_connected(leg))
                call_port_on_request_timeout(leg);
            else
                call_port_disconnect(leg, str("timeout"));
        }
    }
    remove_pending_packet(number, call_id);
}

void resend_on_arrival_connection(const pending_packet& record, const sip_packet& request) {
    if (request.socket_name.empty() || (request.transport != 2 && request.transport != 3)) return;
    sip_packet response = record.packet;
    // The Via of the repeat (with where it came from) is the one the
    // client matches against.
    sip_packet via_source = request;
    stamp_via_received(via_source, request.peer);
    response.via = via_source.via;
    response.socket_name = request.socket_name;
    str text = response.print(request.peer.address, request.transport);
    trace_sip_packet(response, format_transport_address(request.transport, request.peer), str("Tr"), text);
    send_on_socket(request.socket_name, request.peer, text, request.transport);
}

bool message_repetition(const sip_packet& message) {
    assert_locked(srv_run_mutex, "message_repetition");
    bool is_ack = is_method(message, m_ack);
    std::vector<int> numbers = records_of_call_id(message.call_id);
    if (!message.is_request && message.cseq_method == m_invite) {
        // A repeated final response to an INVITE we already acknowledged:
        // our ACK got lost. The ACK record is looked for first, since the
        // INVITE's own record (made earlier) would otherwise take the
        // response as a first answer and the ACK would never go again.
        for (int number : numbers) {
            pending_packet* record = find_pending_packet(number);
            if (!record || !is_method(record->packet, m_ack)) continue;
            if (record->packet.cseq != message.cseq || record->packet.from.tag() != message.from.tag()) continue;
            send_a_packet(*record, "Tr");
            return true;
        }
    }
    for (int number : numbers) {
        pending_packet* record = find_pending_packet(number);
        if (!record) {
            answer_record* a = find_answer_record(number);
            if (!a || !message.is_request || a->cseq != message.cseq || a->from_tag != message.from.tag()) continue;
            if (is_ack) {
                // The ACK of a refusal kept as bytes ends its retransmission;
                // the ACK goes on to dispatch.
                if (a->cseq_method == m_invite && a->status > 199) stop_answer_record(*a);
                continue;
            }
            // A repeated request answered from the bytes kept for it, also
            // while they are still being retransmitted (RFC 3261 17.2.1):
            // what a flood repeats costs no new answer.
            if (a->cseq_method != message.cseq_method) continue;
            resend_answer_record(*a);
            return true;
        }
        const sip_packet& p = record->packet;
        if (p.cseq != message.cseq || p.from.tag() != message.from.tag()) continue;
        if (!message.is_request) {
            if (is_method(p, m_ack) && message.cseq_method == m_invite) {
                // A repeated 2xx: our ACK got lost.
                send_a_packet(*record, "Tr");
                return true;
            }
            if (!p.is_request || p.cseq_method != message.cseq_method) continue;
            record->answered = message.status > 199;
            record->retransmit_timer.cancel();
            if (answer_challenge(message, *record)) return true;
            return message.status < 180;
        }
        if (!is_ack) {
            if (p.is_request || p.cseq_method != message.cseq_method || record->retransmit_timer.is_running()) continue;
            // A repeated request: answer it from the stored response. Over
            // TCP or TLS a repeat means the peer lost the connection and
            // came back on a new one: the answer goes on the connection the
            // repeat arrived on, not the one the first answer went to.
            if (record->transport == 1) send_a_packet(*record, "Tr");
            else resend_on_arrival_connection(*record, message);
            return true;
        }
        if (!p.is_request && p.cseq_method == m_invite && p.status > 199) {
            record->answered = true;
            record->retransmit_timer.cancel();
        }
    }
    return false;
}

bool answer_challenge(const sip_packet& response, pending_packet& record) {
    if (response.status < 400 || response.status > 499) return false;
    std::vector<str> www = response.get_headers(c_www_authenticate);
    std::vector<str> proxy = response.get_headers(c_proxy_authenticate);
    if (www.empty() && proxy.empty()) return false;
    if (record.packet.challenge_count != 0 || record.packet.auth_user.empty()) return false;
    if (log_enabled(LOG_SIP, 8))
        log_always(LOG_SIP, 8, str::format("Answer challenge with username %s", record.packet.auth_user));

    sip_packet retry = record.packet;
    retry.via.clear();
    retry.branch = str();
    retry.remove_header(c_authorization);
    retry.remove_header(c_proxy_authorization);
    record.packet.challenge_count++;
    retry.challenge_count = record.packet.challenge_count;
    if (!add_challenge_answer(retry, www, proxy, retry.auth_user, retry.auth_pass, retry.call_port_index)) return false;

    // The retry goes where the challenged request went.
    str place;
    if (record.transport != 0) place = target_line(record.transport, record.address, record.socket_name);
    if (!place.empty()) retry.discover_lines = place;

    if (is_method(retry, m_invite)) {
        // The challenge closes the INVITE transaction: its ACK carries the
        // INVITE's branch and CSeq number.
        sip_packet ack(m_ack, response.from, response.to, response.call_id, m_ack);
        ack.route = record.packet.route;
        ack.strict_route = record.packet.strict_route;
        ack.request_uri = record.packet.request_uri;
        ack.invite_ack = true;
        ack.cseq = record.packet.cseq;
        ack.call_port_index = record.packet.call_port_index;
        if (!place.empty()) ack.discover_lines = place;
        ack.socket_name = record.packet.socket_name;
        send_packet(ack);
    }
    send_packet(retry);
    return true;
}

void stop_message_repetition(const str& call_id, unsigned cseq, const str& method) {
    assert_locked(srv_run_mutex, "stop_message_repetition");
    for (int number : records_of_call_id(call_id)) {
        pending_packet* record = find_pending_packet(number);
        if (!record) continue;
        const sip_packet& p = record->packet;
        if (p.is_request || p.status >= 200 || p.cseq != cseq || p.cseq_method != method) continue;
        record->retransmit_timer.cancel();
        // The PRACK acknowledges it: its lifetime ends quietly.
        record->answered = true;
        return;
    }
}

// "Could not find packet for connection refused" once per destination
// within this time: every datagram to a closed port brings its own refusal.
static const int unmatched_refusal_log_ms = 200;

void on_connection_refused(const str& transport, const ip_address& address) {
    assert_locked(srv_run_mutex, "on_connection_refused");
    if (log_enabled(LOG_SIP, 5)) log_always(LOG_SIP, 5, str::format("Connection refused on %s:%s", transport, address_to_text(address)));
    // After a flood from ports that closed, thousands of refusals a second
    // meet tens of thousands of records: each refusal takes only the
    // records put on its destination since the last refusal of it (the
    // others were moved on then, or have nowhere left to go).
    bool any = false;
    std::vector<int> numbers = take_records_at(transport_number(transport), address, any);
    if (!any) {
        static std::map<str, rtimestamp> logged;
        rtimestamp now = rtimestamp::now();
        str key = transport + str(" ") + address_to_text(address);
        auto seen = logged.find(key);
        if (seen != logged.end() && now.ms_since(seen->second) < unmatched_refusal_log_ms) return;
        if (logged.size() >= 1024) logged.clear();
        logged[key] = now;
        if (log_enabled(LOG_SIP, 2)) log_always(LOG_SIP, 2, str("Could not find packet for connection refused"));
        return;
    }
    for (int number : numbers) {
        // A refusal kept as bytes has no other target: its retransmission
        // ends (each one would only bring the next refusal).
        if (answer_record* a = find_pending_packet(number) ? nullptr : find_answer_record(number))
            stop_answer_record(*a);
        else if (!fail_at_transport(number))
            route_pending_packet(number);
    }
}
