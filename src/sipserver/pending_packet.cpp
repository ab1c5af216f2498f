#include "sipserver/pending_packet.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <deque>

#include "core/log.h"
#include "core/memory_give_back.h"
#include "core/random.h"
#include "core/rewrite.h"
#include "core/tcp.h"
#include "media/sip_trace.h"
#include "security/hash_text.h"
#include "sip/chars.h"
#include "sip/constants.h"
#include "sipserver/access_list.h"
#include "sipserver/destination.h"
#include "sipserver/retransmission.h"
#include "core/server_lock.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"

// Connection threads (the connection code): the number of the last thread
// and the start of a thread for a connection entered in sip_threads.
extern int sip_thread_number;
void start_sip_thread(int number);

std::map<int, pending_packet> pending_packets;
pending_callid_map pending_packet_callids;
std::map<str, dialog_cseq> dialog_cseqs;
std::map<int, answer_record> answer_records;

namespace {

// The records on each destination (transport, address bytes, port), by
// the serial they got when put there. `handed` is the highest serial a
// refusal of the destination has handed out: the refusals that follow
// hand out only records put there later.
struct destination_key {
    int transport = 0;
    int port = 0;
    int length = 0;
    unsigned char bytes[16] = {};
    bool operator<(const destination_key& o) const {
        if (transport != o.transport) return transport < o.transport;
        if (port != o.port) return port < o.port;
        if (length != o.length) return length < o.length;
        return memcmp(bytes, o.bytes, sizeof bytes) < 0;
    }
};
struct destination_records {
    std::map<uint64_t, int> numbers;   // serial -> packet number
    uint64_t handed = 0;
};
std::map<destination_key, destination_records> destinations;
uint64_t destination_serial_counter = 0;
size_t destination_entries = 0;

destination_key key_of(int transport, const ip_address& address) {
    destination_key key;
    key.transport = transport;
    key.port = address.port;
    key.length = address.address.length() > 16 ? 16 : address.address.length();
    if (key.length > 0) memcpy(key.bytes, address.address.data(), (size_t)key.length);
    return key;
}

uint64_t index_destination(int transport, const ip_address& address, int number) {
    uint64_t serial = ++destination_serial_counter;
    destinations[key_of(transport, address)].numbers.emplace(serial, number);
    destination_entries++;
    return serial;
}

void unindex(int transport, const ip_address& address, uint64_t& serial) {
    if (serial == 0) return;
    auto it = destinations.find(key_of(transport, address));
    if (it != destinations.end() && it->second.numbers.erase(serial)) {
        destination_entries--;
        if (it->second.numbers.empty()) destinations.erase(it);
    }
    serial = 0;
}

void unindex_destination(pending_packet& record) {
    unindex(record.transport, record.address, record.destination_serial);
}

// Answer records being retransmitted, one queue per interval (T1, 2 T1,
// 4 T1, T2): each entry is put on the queue of its interval at the time it
// was sent plus that interval, so every queue is in due order and one timer
// serves them all. An entry whose record is gone, or whose retransmission
// ended, is skipped when met; a record has at most one entry.
const int t1_ms = 500;
const int t2_intervals = 8;
std::deque<std::pair<rtimestamp, int>> resend_queues[4];
timeout resend_timer;
// The time the timer was started for. The worker may run a job up to half
// a millisecond before its time; the turn counts as run at its time, or a
// turn that found nothing due yet would start the timer again for the
// same moment and turn the worker in a loop, srv_run_mutex held, until
// the clock got there (a flood's entries are microseconds apart).
rtimestamp resend_turn_at;

int queue_of(int interval) { return interval >= 8 ? 3 : interval >= 4 ? 2 : interval >= 2 ? 1 : 0; }

void resend_due_now() {
    rtimestamp now = rtimestamp::now();
    resend_due_answer_records(now < resend_turn_at ? resend_turn_at : now);
}

// Starts the timer for the first entry, not before `earliest`.
void arm_resend_timer(rtimestamp earliest = rtimestamp()) {
    bool any = false;
    rtimestamp first;
    for (auto& q : resend_queues) {
        if (q.empty()) continue;
        if (!any || q.front().first < first) first = q.front().first;
        any = true;
    }
    if (!any) {
        resend_timer.cancel();
        return;
    }
    if (first < earliest) first = earliest;
    if (resend_timer.is_running() && resend_turn_at <= first) return;
    resend_turn_at = first;
    resend_timer.start_at(sip_thread_queue, first, callback(resend_due_now));
}

void schedule_resend(int number, int interval, rtimestamp sent) {
    resend_queues[queue_of(interval)].emplace_back(sent + rtimestamp::from_ms(interval * t1_ms), number);
}

// Answer records in the order they end (all live the standard 32 s): one
// timer for all of them instead of one each, run in turns. The records of
// a flood end microseconds apart; a turn for each kept the worker busy for
// as long as they had taken to arrive. A turn ends the records due by its
// time, and the next comes no sooner than a spacing later: the work
// follows what ends, and a record ends at most the spacing late.
std::deque<std::pair<rtimestamp, int>> answer_record_order;
timeout answer_record_timer;
// The time the timer was started for (as resend_turn_at); zero once that
// turn has run.
rtimestamp answer_record_turn_at;
rtimestamp last_answer_record_turn;

void end_answer_records() { end_due_answer_records(rtimestamp::now()); }

void start_answer_record_turn(rtimestamp at) {
    answer_record_turn_at = at;
    answer_record_timer.start_at(sip_thread_queue, at, callback(end_answer_records));
}

void arm_answer_record_timer() {
    if (answer_record_order.empty() || answer_record_timer.is_running()) return;
    rtimestamp due = answer_record_order.front().first;
    rtimestamp spaced = last_answer_record_turn + rtimestamp::from_ms(answer_record_spacing_ms);
    start_answer_record_turn(due < spaced ? spaced : due);
}

// Answer records of refusals and of answers to OPTIONS, oldest first: the
// first to go at the bound. An OPTIONS repeated after its answer went is
// answered again alike, so its record only saves work; a flood of OPTIONS
// of new Call-IDs would otherwise hold rate x 32 s of them. Entries whose
// record is gone already are skipped when met.
std::deque<int> refusal_order;
int held_limit = default_max_held_packets;
bool held_limit_logged = false;
// The most records held since memory was last given back, and whether a
// flood's records are still being given back.
size_t held_peak = 0;
bool giving_back = false;
int give_backs = 0;
// A peak this large starts giving back; the steps end once the count is
// down to the last few records.
const size_t flood_held_records = 4096;
const size_t settled_held_records = 64;

// After a flood the freed records leave the allocator's arenas full of free
// pages: each time the count has fallen to a quarter of a large peak (or of
// the count at the last step) they go back to the system, down to the last
// few records. The records of the last quarters end 30 s after the first;
// without the steps down to the end they kept 60-80 MB after a flood of
// 24,000 a second. The steps are asks to the give-back thread, which
// trims at most once a second, so the last quarters, ending close together,
// share a trim.
void give_back_memory() {
    size_t held = pending_packets.size() + answer_records.size();
    if (held > held_peak) held_peak = held;
    if (held_peak >= flood_held_records) giving_back = true;
    if (!giving_back || held > held_peak / 4) return;
    held_peak = held;
    // On the give-back thread: a trim here, under srv_run_mutex, held the
    // SIP and media threads 100-300 ms a step.
    ask_memory_give_back();
    give_backs++;
    if (held <= settled_held_records) giving_back = false;
    if (held_limit_logged && (int)held < held_limit / 2) held_limit_logged = false;
}

// Removes the oldest answer record of a refusal; false when there is none.
bool evict_oldest_refusal() {
    while (!refusal_order.empty()) {
        int number = refusal_order.front();
        refusal_order.pop_front();
        auto it = answer_records.find(number);
        if (it == answer_records.end()) continue;
        str call_id = it->second.call_id;
        remove_pending_packet(number, call_id);
        return true;
    }
    return false;
}

int pending_packet_counter = 0;

bool is_method(const sip_packet& p, const str& method) { return p.is_request && p.first_token == method; }

str dialog_key(const str& call_id, const str& tag) {
    return tag.empty() ? call_id : str::format("%s %s", call_id, tag);
}

// The CSeq number of a request about to be sent. ACK and CANCEL of a dialog
// the server does not number keep the number their sender gave (that of
// their INVITE): a random number would tie them to no transaction.
void assign_cseq(sip_packet& m) {
    bool keep = m.cseq != 0 && (m.first_token == m_ack || m.first_token == m_cancel) &&
                dialog_cseqs.find(dialog_key(m.call_id, m.from.tag())) == dialog_cseqs.end();
    if (!keep) m.cseq = next_dialog_cseq(m.first_token, m.call_id, m.from.tag());
}

// A new record under the next packet number, linked to its Call-ID.
pending_packet& make_record(int& number, const str& call_id) {
    number = --pending_packet_counter;
    pending_packet& record = pending_packets[number];
    link_pending_packet(call_id, number);
    return record;
}

void start_lifetime(pending_packet& record, int number, int seconds) {
    int ms = seconds > 0 ? seconds * 1000 : 32000;
    record.lifetime_timer.start(sip_thread_queue, rtimestamp::from_ms(ms), callback(&pending_packet_remove, number));
}

// The server's own Via, first in the list.
void put_own_via(sip_packet& message, const char* prefix) {
    message.via.insert(message.via.begin(),
                       str::format("%s{x-pre-adr}:{x-pre-port}%s%s", prefix, message.branch, ";rport"));
}

// The first word of the first Via becomes the real protocol.
void set_via_protocol(sip_packet& message, const char* protocol) {
    if (message.via.empty()) return;
    message.via[0] = str(protocol) + str(" ") + message.via[0].rest_from_word(1, ' ');
}

bool is_connection_key(const str& name) {
    return !name.empty() && name.left(4) != "udp:" && name.left(c_socket_tunnel.length()) != c_socket_tunnel;
}

// The destination jobs of a response, from its first Via (RFC 3261 18.2.2
// with RFC 3581).
void response_targets(pending_packet& record, const sip_packet& response) {
    const str& via = response.via[0];
    str protocol = via.word(0, ' ');
    str rest = via.rest_from_word(1, ' ');
    int semi = rest.find(";");
    str sent_by = (semi < 0 ? rest : rest.left(semi)).trim(str::lws);
    str params = semi < 0 ? str() : rest.substr(semi + 1);
    str received = find_param_value(params, c_received, ';');
    str maddr = find_param_value(params, c_maddr, ';');
    str rport = find_param_value(params, c_rport, ';');

    str transport;
    if (protocol.equals_nocase("SIP/2.0/UDP"))
        transport = c_udp;
    else if (protocol.equals_nocase("SIP/2.0/TCP"))
        transport = c_tcp;
    else if (protocol.equals_nocase("SIP/2.0/TLS"))
        transport = c_tls;
    else {
        if (log_enabled(LOG_SIP, 0)) log_always(LOG_SIP, 0, str::format("Unsupported transport layer in %s", protocol));
        return;
    }
    str port = port_of_address(sent_by);
    if (port.empty()) port = transport == c_tls ? str("5061") : str("5060");
    if (!rport.empty()) port = rport;

    if (is_connection_key(response.socket_name) && transport != c_udp) {
        record.targets.push_back(str::format("%s %s %s", transport, host_of_address(response.socket_name),
                                             port_of_address(response.socket_name)));
    } else if (!maddr.empty()) {
        if (!port.is_integer()) port = str("5060");
        record.targets.push_back(str::format("aaaa %s %s %s", transport, maddr, port));
        record.targets.push_back(str::format("a %s %s %s", transport, maddr, port));
    } else if (received.empty()) {
        str host = host_of_address(sent_by);
        record.targets.push_back(str::format("aaaa %s %s %s", transport, host, port));
        record.targets.push_back(str::format("a %s %s %s", transport, host, port));
    } else {
        str p = port_of_address(sent_by);
        if (!p.is_integer()) p = str("5060");
        if (!rport.empty()) p = rport;
        record.targets.push_back(str::format("%s %s %s", transport, received, p));
    }
}

// The first SIP UDP port bound to a wildcard or loopback address, for the
// outbound proxy "sip:loopback".
bool loopback_job(str& job) {
    static const str v6_loopback(str((char)0, 15) + str((char)1, 1));
    for (auto& p : sip_udp_ports) {
        str a = p.second.get_local_address();
        bool v4 = a.empty() || a == c_0_0_0_0 || a == c_127_0_0_1;
        bool v6 = a == c_0000000000000000 || a == v6_loopback;
        if (!v4 && !v6) continue;
        int port = p.second.get_local_port();
        job = v6 ? str::format("udp ::1 %d", port) : str::format("udp 127.0.0.1 %d", port);
        return true;
    }
    return false;
}

// The destination jobs of a request (routes, outbound proxy, ENUM, request URI).
void request_targets(pending_packet& record, sip_packet& message) {
    if (!message.discover_lines.empty()) {
        str lines = message.discover_lines;
        while (!lines.empty()) {
            str line = lines.get_line().trim(str::lws);
            if (line.empty()) continue;
            record.targets.push_back(line);
            record.budget += 4;
        }
        return;
    }
    if (is_method(message, m_cancel)) {
        for (auto& p : pending_packets) {
            const pending_packet& r = p.second;
            if (&r == &record || !r.packet.is_request || r.transport == 0) continue;
            if (r.packet.call_id != message.call_id || r.packet.cseq != message.cseq ||
                r.packet.from.tag() != message.from.tag())
                continue;
            record.targets.push_back(target_line(r.transport, r.address));
            message.branch = r.packet.branch;
            break;
        }
    }
    sip_uri hop;
    if (!message.route.empty() && !message.strict_route) {
        hop = message.route[0].uri();
    } else if (!message.outbound_proxy.empty()) {
        if (message.outbound_proxy == "sip:loopback") {
            str job;
            if (loopback_job(job)) {
                record.targets.push_back(job);
                return;
            }
        } else {
            hop = sip_uri(message.outbound_proxy);
            if (hop.get_scheme().empty()) hop.set_scheme(c_sip);
        }
    } else if (message.request_uri.get_param(str("enum")).equals_nocase("true")) {
        str user = message.request_uri.get_user();
        str domain = e164_to_enum_domain(user, message.request_uri.get_host());
        if (!domain.empty()) {
            if (log_enabled(LOG_SIP, 8)) log_always(LOG_SIP, 8, str::format("Converting phone %s into %s", user, domain));
            record.targets.push_back(str::format("enum %s", domain));
            return;
        }
        hop = message.request_uri;
    } else {
        hop = message.request_uri;
    }
    str maddr = hop.get_param(c_maddr);
    if (!maddr.empty()) {
        str transport = hop.get_param(c_transport).to_lower();
        if (transport.empty()) transport = c_udp;
        str port = hop.get_port();
        if (port.empty()) port = transport == c_tls ? str("5061") : str("5060");
        record.targets.push_back(str::format("aaaa %s %s %s", transport, maddr, port));
        record.targets.push_back(str::format("a %s %s %s", transport, maddr, port));
    } else {
        record.targets.push_back(str::format("url %s", hop.print()));
    }
}

// Opens a connection for a request to a target without one; the
// connection's thread writes the queued bytes once the connect completes.
void open_connection(pending_packet& record, const str& key, const str& text) {
    bool tls = record.transport == 3;
    sip_connection& c = sip_connections[key];
    c.key = key;
    c.tls = tls;
    c.socket = TCP::connect_nonblocking(record.address);
    c.idle_timeout = 60;
    c.last_unit = rtimestamp::now();
    int number = ++sip_thread_number;
    c.thread = number;
    sip_threads[number] = key;
    if (log_enabled(LOG_SIP, 8)) log_always(LOG_SIP, 8, str::format("Received SIP connection %d from %s", number, key));
    if ((int)sip_threads.size() >= max_sip_threads && log_enabled(LOG_SIP, 3))
        log_always(LOG_SIP, 3, str::format("Current number of SIP threads %d has reached maximum %d, further connections will "
                               "not be accepted",
                               (int)sip_threads.size(), max_sip_threads));
    trace_sip_packet(record.packet, format_transport_address(record.transport, record.address), str("Tx"), text);
    if (tls) {
        // The peer is reached by address; its certificate's names are not
        // held against the request URI's host.
        c.endpoint.set_server_name(record.packet.is_request ? record.packet.request_uri.get_host() : str());
        c.endpoint.set_log_prefix(str::format("SIP %s", key));
        c.endpoint.set_check_name(false);
        c.endpoint.connect();
        // Sent encrypted by the connection once its TLS handshake is done;
        // the ClientHello is queued until the connect completes.
        c.socket.append_pdu(c.endpoint.write(text));
    } else {
        c.socket.append_pdu(text);
    }
    start_sip_thread(number);
}

}  // namespace

// --- records -------------------------------------------------------------------------------

pending_packet* find_pending_packet(int number) {
    auto it = pending_packets.find(number);
    return it == pending_packets.end() ? nullptr : &it->second;
}

void link_pending_packet(const str& call_id, int number) { pending_packet_callids.emplace(call_id, number); }

std::vector<int> records_of_call_id(const str& call_id) {
    std::vector<int> numbers;
    auto range = pending_packet_callids.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) numbers.push_back(it->second);
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    return numbers;
}

answer_record* find_answer_record(int number) {
    auto it = answer_records.find(number);
    return it == answer_records.end() ? nullptr : &it->second;
}

bool is_light_refusal(const pending_packet& record) {
    const sip_packet& p = record.packet;
    return !p.is_request && record.repeat && p.status >= 300 && p.cseq_method == m_invite && p.call_port_index < 0 &&
           record.transport == 1;
}

void keep_as_answer_record(int number) {
    pending_packet* record = find_pending_packet(number);
    if (!record) return;
    const sip_packet& p = record->packet;
    bool retransmitted = record->repeat;
    if (p.is_request || (retransmitted && !is_light_refusal(*record)) || record->transport != 1 ||
        record->printed.empty() || !record->targets.empty() || p.call_port_index >= 0 || p.timeout > 0 ||
        !record->lifetime_timer.is_running())
        return;
    answer_record a;
    // The three key texts are slices of the printed datagram, which holds
    // them (the printer wrote them there): a block of their own would be a
    // quarter of what the record holds. Only when one is not found do they
    // share one buffer of their own.
    str from_tag = p.from.tag();
    auto slice = [&](const str& text, str& out) {
        if (text.empty()) return true;
        int at = record->printed.find(text);
        if (at < 0) return false;
        out = record->printed.substr(at, text.length());
        return true;
    };
    if (!slice(p.call_id, a.call_id) || !slice(from_tag, a.from_tag) || !slice(p.cseq_method, a.cseq_method)) {
        std::string bytes = p.call_id.to_string();
        int call_id_end = (int)bytes.size();
        bytes += from_tag.to_string();
        int tag_end = (int)bytes.size();
        bytes += p.cseq_method.to_string();
        str key = str::from(bytes);
        a.call_id = key.left(call_id_end);
        a.from_tag = key.substr(call_id_end, tag_end - call_id_end);
        a.cseq_method = key.substr(tag_end);
    }
    a.cseq = p.cseq;
    a.status = p.status;
    a.printed = record->printed;
    a.socket_name = record->socket_name;
    a.address = record->address;
    // The lifetime's own end, not the rest of it rounded to milliseconds:
    // the records go into answer_record_order in the order they end.
    a.due = record->lifetime_timer.due_time();
    str call_id = p.call_id;
    // The Call-ID link moves to the record's own copy of the Call-ID.
    remove_pending_packet(number, call_id);
    link_pending_packet(a.call_id, number);
    answer_record_order.emplace_back(a.due, number);
    if (a.status >= 300 || a.cseq_method == m_options) refusal_order.push_back(number);
    if (retransmitted) {
        // Sent just now: the first retransmission follows after T1. It stays
        // on the index of destinations, so that a refusal of its destination
        // ends the retransmission.
        a.interval = 1;
        a.destination_serial = index_destination(1, a.address, number);
        schedule_resend(number, 1, rtimestamp::now());
    }
    answer_records.emplace(number, std::move(a));
    arm_answer_record_timer();
    if (retransmitted) arm_resend_timer();
}

int resend_due_answer_records(rtimestamp now) {
    assert_locked(srv_run_mutex, "resend_due_answer_records");
    int sent = 0, met = 0;
    bool more = false;
    for (;;) {
        // A turn meets a bounded number of entries, so that the SIP thread
        // gets the lock between turns while a flood's refusals are repeated.
        if (met == answer_record_turn_entries) {
            more = true;
            break;
        }
        // The earliest due entry of the four queues.
        std::deque<std::pair<rtimestamp, int>>* next = nullptr;
        for (auto& q : resend_queues)
            if (!q.empty() && q.front().first <= now && (!next || q.front().first < next->front().first)) next = &q;
        if (!next) break;
        int number = next->front().second;
        next->pop_front();
        met++;
        answer_record* a = find_answer_record(number);
        if (!a || a->interval == 0) continue;
        // RFC 3261 timer G: doubling up to T2.
        if (a->interval < t2_intervals) a->interval *= 2;
        resend_answer_record(*a);
        sent++;
        schedule_resend(number, a->interval, now);
    }
    arm_resend_timer(now + rtimestamp::from_ms(more ? answer_record_pause_ms : resend_spacing_ms));
    return sent;
}

int end_due_answer_records(rtimestamp now) {
    assert_locked(srv_run_mutex, "end_due_answer_records");
    // A turn run before its time counts as run at its time. The worker has
    // taken the timer off its queue by now, so the time is kept here.
    if (now < answer_record_turn_at) now = answer_record_turn_at;
    answer_record_turn_at = rtimestamp();
    int ended = 0, met = 0;
    while (!answer_record_order.empty() && answer_record_order.front().first <= now &&
           met < answer_record_turn_entries) {
        int number = answer_record_order.front().second;
        answer_record_order.pop_front();
        met++;
        auto it = answer_records.find(number);
        // Records replaced or cleared before their end are gone already.
        if (it == answer_records.end() || now < it->second.due) continue;
        str call_id = it->second.call_id;
        remove_pending_packet(number, call_id);
        ended++;
    }
    // The order of refusals is cut back with the records it names.
    while (!refusal_order.empty() && answer_records.find(refusal_order.front()) == answer_records.end())
        refusal_order.pop_front();
    last_answer_record_turn = now;
    answer_record_timer.cancel();
    if (!answer_record_order.empty() && answer_record_order.front().first <= now)
        // More were due than one turn takes: the rest after a pause in
        // which the worker waits with srv_run_mutex released.
        start_answer_record_turn(now + rtimestamp::from_ms(answer_record_pause_ms));
    else
        arm_answer_record_timer();
    return ended;
}

rtimestamp next_answer_record_turn() { return answer_record_timer.is_running() ? answer_record_turn_at : rtimestamp(); }

void stop_answer_record(answer_record& record) {
    record.interval = 0;
    unindex(1, record.address, record.destination_serial);
}

void set_pending_destination(pending_packet& record, int number, int transport, const ip_address& address) {
    unindex_destination(record);
    record.transport = transport;
    record.address = address;
    record.destination_serial = index_destination(transport, address, number);
}

std::vector<int> take_records_at(int transport, const ip_address& address, bool& any) {
    std::vector<int> numbers;
    auto it = destinations.find(key_of(transport, address));
    any = it != destinations.end();
    if (!any) return numbers;
    destination_records& d = it->second;
    for (auto n = d.numbers.upper_bound(d.handed); n != d.numbers.end(); ++n) numbers.push_back(n->second);
    d.handed = d.numbers.rbegin()->first;
    return numbers;
}

size_t indexed_destination_records() { return destination_entries; }

void resend_answer_record(const answer_record& record) {
    if (sip_udp_ports.empty()) return;
    send_on_socket(record.socket_name, record.address, record.printed, 1);
}

void remove_pending_packet(int number, const str& call_id) {
    auto range = pending_packet_callids.equal_range(call_id);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == number) {
            pending_packet_callids.erase(it);
            break;
        }
    }
    auto record = pending_packets.find(number);
    if (record != pending_packets.end()) {
        unindex_destination(record->second);
        pending_packets.erase(record);
    } else {
        auto a = answer_records.find(number);
        if (a != answer_records.end()) {
            unindex(1, a->second.address, a->second.destination_serial);
            answer_records.erase(a);
        }
    }
    give_back_memory();
}

void clear_pending_packets() {
    pending_packets.clear();
    destinations.clear();
    destination_entries = 0;
    pending_packet_callids.clear();
    answer_records.clear();
    answer_record_order.clear();
    last_answer_record_turn = rtimestamp();
    answer_record_turn_at = rtimestamp();
    refusal_order.clear();
    answer_record_timer.cancel();
    for (auto& q : resend_queues) q.clear();
    resend_timer.cancel();
    held_limit_logged = false;
    held_peak = 0;
    giving_back = false;
}

int memory_give_backs() { return give_backs; }

int max_held_packets() { return held_limit; }

int set_max_held_packets(int limit) {
    int old = held_limit;
    held_limit = limit > 0 ? limit : default_max_held_packets;
    return old;
}

int held_packets() { return (int)(pending_packets.size() + answer_records.size()); }

str target_line(int transport, const ip_address& address, const str& socket_name) {
    str line = str::format("%s %s %d", transport_name(transport), ip_to_text(address.address, true), address.port);
    if (!socket_name.empty()) line += str(" ") + socket_name;
    return line;
}

str transport_name(int transport) {
    switch (transport) {
    case 1: return c_udp;
    case 2: return c_tcp;
    case 3: return c_tls;
    default: return str();
    }
}

// --- dialog CSeq numbers -----------------------------------------------------------------------

unsigned next_dialog_cseq(const str& method, const str& call_id, const str& tag) {
    auto it = dialog_cseqs.find(dialog_key(call_id, tag));
    if (it == dialog_cseqs.end()) return (unsigned)(random_number() % 0x7FFFFFFF) + 1;
    dialog_cseq& d = it->second;
    if (method == m_ack || method == m_cancel) return (unsigned)d.invite;
    int n = d.next++;
    if (method == m_invite) d.invite = n;
    return (unsigned)n;
}

void init_dialog_cseq(const str& call_id, const str& tag) {
    str key = dialog_key(call_id, tag);
    if (dialog_cseqs.find(key) != dialog_cseqs.end()) return;
    dialog_cseq& d = dialog_cseqs[key];
    d.next = random_number() & 0x7fff;
    d.invite = 0;
}

void erase_dialog_cseq(const str& call_id, const str& tag) { dialog_cseqs.erase(dialog_key(call_id, tag)); }

// --- sending -----------------------------------------------------------------------------------

str transaction_branch(const sip_packet& message) {
    str key = message.call_id + str(" ");
    if (!message.via.empty()) {
        str branch = find_param_value(message.via[0], str("branch"), ';');
        if (!branch.empty()) key += branch + str(" ");
    }
    key += str::format("%u%s", message.cseq, message.invite_ack ? m_invite : message.first_token);
    return str(";branch=z9hG4bK-") + md5_hex(key);
}

void send_packet(const sip_packet& message) {
    sip_packet copy = message;
    send_packet_moved(std::move(copy));
}

// The message becomes the record's packet: the one copy of an answer is the
// caller's, handed over.
void send_packet_moved(sip_packet&& message) {
    assert_locked(srv_run_mutex, "send_packet");
    sip_packet& copy = message;
    if (!copy.is_request) {
        // A newer response of the transaction replaces the pending one.
        auto range = pending_packet_callids.equal_range(copy.call_id);
        for (auto it = range.first; it != range.second; ++it) {
            pending_packet* r = find_pending_packet(it->second);
            if (!r) {
                const answer_record* a = find_answer_record(it->second);
                if (a && a->cseq == copy.cseq && a->cseq_method == copy.cseq_method &&
                    a->from_tag == copy.from.tag()) {
                    remove_pending_packet(it->second, copy.call_id);
                    break;
                }
                continue;
            }
            if (r->packet.is_request) continue;
            if (r->packet.cseq == copy.cseq && r->packet.cseq_method == copy.cseq_method &&
                r->packet.from.tag() == copy.from.tag()) {
                remove_pending_packet(it->second, copy.call_id);
                break;
            }
        }
    }

    // An open connection named by the message takes it at once.
    assert_locked(srv_run_mutex, "sip_connections");
    auto conn = copy.socket_name.empty() ? sip_connections.end() : sip_connections.find(copy.socket_name);
    if (conn != sip_connections.end()) {
        int number;
        pending_packet& record = make_record(number, copy.call_id);
        record.interval = 1;
        ip_address peer = conn->second.socket.get_peer_address();
        int transport = conn->second.tls ? 3 : 2;
        if (copy.is_request) {
            assign_cseq(copy);
            copy.branch = transaction_branch(copy);
            put_own_via(copy, transport == 3 ? "SIP/2.0/TLS " : "SIP/2.0/TCP ");
        }
        record.repeat = copy.is_request && copy.first_token != m_ack;
        start_lifetime(record, number, copy.timeout);
        record.socket_name = copy.socket_name;
        str text = copy.print(peer.address, transport);
        record.packet = std::move(copy);
        trace_sip_packet(record.packet, format_transport_address(transport, peer), str("Tx"), text);
        conn->second.send(text);
        sip_transmit++;
        return;
    }

    if (copy.is_request) {
        assign_cseq(copy);
        const char* missing = copy.from.uri().is_empty() ? "send_packet: From missing %s"
                              : copy.to.uri().is_empty() ? "send_packet: To missing %s"
                              : copy.call_id.empty()     ? "send_packet: Call-ID missing %s"
                                                         : nullptr;
        if (missing) {
            if (log_enabled(LOG_SIP, 0)) log_always(LOG_SIP, 0, str::format(missing, copy.call_id));
            return;
        }
        int number;
        pending_packet& record = make_record(number, copy.call_id);
        record.interval = 1;
        record.repeat = copy.first_token != m_ack;
        start_lifetime(record, number, copy.timeout);
        copy.branch = transaction_branch(copy);
        request_targets(record, copy);
        put_own_via(copy, "SIP/2.0/XXX ");
        record.socket_name = copy.socket_name;
        record.packet = std::move(copy);
        route_pending_packet(number);
        return;
    }

    // A response.
    if (copy.cseq_method == m_ack) return;
    if (copy.via.empty()) {
        if (log_enabled(LOG_SIP, 3)) {
            if (copy.peer.address.empty())
                log_always(LOG_SIP, 3, str("Via is empty, cannot send reply"));
            else
                log_always(LOG_SIP, 3, str::format("Via is empty, cannot send reply to %s",
                                       format_transport_address(copy.transport, copy.peer)));
        }
        return;
    }
    // A refusal outside any call leg is what a flood of new requests earns,
    // and an answer to OPTIONS outside one is as cheap to give again; at the
    // bound either makes room or goes out without state.
    bool stateless = false;
    if ((copy.status >= 300 || copy.cseq_method == m_options) && copy.call_port_index < 0 &&
        held_packets() >= held_limit) {
        if (!held_limit_logged) {
            held_limit_logged = true;
            if (log_enabled(LOG_SIP, 2))
                log_always(LOG_SIP, 2, str::format("Held answers reached their limit of %d, oldest refusals go first", held_limit));
        }
        stateless = !evict_oldest_refusal();
    }
    int number;
    pending_packet& record = make_record(number, copy.call_id);
    response_targets(record, copy);
    record.socket_name = copy.socket_name;
    start_lifetime(record, number, copy.timeout);
    record.interval = 1;
    bool invite = copy.cseq_method == m_invite;
    record.repeat = !stateless && invite &&
                    (copy.status >= 200 ||
                     (copy.status >= 180 && copy.status <= 199 && !copy.get_header(c_rseq).empty()));
    str call_id = stateless ? copy.call_id : str();
    record.packet = std::move(copy);
    route_pending_packet(number);
    // Sent once (or not sendable at all): nothing is kept for a repetition.
    // A record still waiting for its address keeps it until the answer goes.
    if (stateless) {
        pending_packet* left = find_pending_packet(number);
        if (left && !left->address.address.empty())
            remove_pending_packet(number, call_id);
        else if (!left && find_answer_record(number))
            remove_pending_packet(number, call_id);
    }
}

void send_a_packet(pending_packet& record, const char* label) {
    sip_packet& p = record.packet;
    if (p.is_request) report_authentication_result(rtimestamp(), record.address.address, true, str());
    switch (record.transport) {
    case 1: {
        if (sip_udp_ports.empty()) return;
        set_via_protocol(p, "SIP/2.0/UDP");
        str socket = record.socket_name.empty() ? choose_udp_port(record.address.address) : record.socket_name;
        record.socket_name = socket;
        p.socket_name = socket;
        str text = p.print(record.address.address, 1);
        send_on_socket(socket, record.address, text, 1);
        if (!p.is_request && (!record.repeat || is_light_refusal(record))) record.printed = text;
        trace_sip_packet(p, format_transport_address(1, record.address), str(label), text);
        return;
    }
    case 2:
    case 3: {
        set_via_protocol(p, record.transport == 3 ? "SIP/2.0/TLS" : "SIP/2.0/TCP");
        if (record.address.port == 0) return;
        if (record.socket_name.left(c_socket_tunnel.length()) == c_socket_tunnel) {
            // A client behind a tunnel: its TCP or TLS is the tunnelling
            // peer's business; the message goes back through the tunnel.
            str text = p.print(record.address.address, record.transport);
            p.socket_name = record.socket_name;
            send_on_socket(record.socket_name, record.address, text, record.transport);
            trace_sip_packet(p, format_transport_address(record.transport, record.address), str(label), text);
            return;
        }
        sip_transmit++;
        str key = address_to_text(record.address);
        record.socket_name = key;
        p.socket_name = key;
        assert_locked(srv_run_mutex, "sip_connections");
        auto conn = sip_connections.find(key);
        if (conn != sip_connections.end()) {
            str text = p.print(record.address.address, record.transport);
            trace_sip_packet(p, format_transport_address(record.transport, record.address), str(label), text);
            conn->second.send(text);
        } else if (p.is_request) {
            open_connection(record, key, p.print(record.address.address, record.transport));
        } else if (log_enabled(LOG_SIP, 6)) {
            log_always(LOG_SIP, 6, str::format("Response to %s must be sent over existing connection", key));
        }
        return;
    }
    default:
        if (log_enabled(LOG_SIP, 0))
            log_always(LOG_SIP, 0, str::format("send_a_packet: Transport %s not supported", transport_name(record.transport)));
    }
}

// --- status ---------------------------------------------------------------------------------------

str print_pending_packets() {
    str out;
    for (auto& p : pending_packets) {
        const sip_packet& m = p.second.packet;
        str what = m.is_request ? str::format("%s %s", m.first_token, m.request_uri.print())
                                : str::format("%d %s", m.status, m.reason);
        out += str::format("%d %d %s<br>\r\n", p.first, (int)p.second.targets.size(), what);
    }
    for (auto& a : answer_records) out += str::format("%d 0 %d<br>\r\n", a.first, a.second.status);
    return out;
}

int pending_packets_size() { return (int)(pending_packets.size() + answer_records.size()); }
int dialog_cseqs_size() { return (int)dialog_cseqs.size(); }
