#include "sipserver/dns_resolver.h"

#include <unistd.h>

#include <set>
#include <string>

#include "core/log.h"
#include "core/netconf.h"
#include "core/random.h"
#include "core/text.h"
#include "sipserver/dns_sockets.h"

dns_resolver dns_services;
mutex dns_mutex;

namespace {

// Delays between the sends of one query, indexed by tries.
const int dns_resend_intervals[7] = {500, 1000, 2000, 4000, 4000, 4000, 4000};
const int dns_max_tries = 6;

// Bounds for hostile answers: compression pointers followed for one name,
// bytes of one decoded name, names of one CNAME chain.
const int max_name_pointers = 16;
const int max_name_length = 1024;
const int max_cname_steps = 16;

dns_query_sender query_sender = nullptr;   // null: send_dns_query

// Sends the query to one server from its own socket of that family,
// opened at its first send there. Caller holds dns_mutex.
void send_query_nolock(dns_query& q, const str& server) {
    unsigned& socket = q.sockets[server.length() == 16 ? 1 : 0];
    if (socket == 0) socket = open_dns_socket(server);
    if (query_sender)
        query_sender(server, q.packet);
    else if (socket != 0)
        send_dns_query(server, q.packet, socket);
}

void release_sockets_nolock(const dns_query& q) {
    for (unsigned socket : q.sockets) release_dns_socket(socket);
}

void dns_log(int level, const str& text) { write_log(LOG_SIP, level, text, str::null); }

inline unsigned be16(const str& p, int at) { return (p.at(at) << 8) | p.at(at + 1); }

inline bool is_name_trim_byte(unsigned c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The labels of a name: cut at dots (a run of dots is one cut), each piece
// trimmed of blanks, tabs and line ends, ending at the first piece that is
// empty then. Labels are cut to 63 bytes so that no length byte can be read
// as a compression pointer.
std::vector<str> name_labels(const str& name) {
    std::vector<str> labels;
    int n = name.length();
    int i = 0;
    while (i < n) {
        while (i < n && name.at(i) == '.') i++;
        int start = i;
        while (i < n && name.at(i) != '.') i++;
        int s = start, e = i;
        while (s < e && is_name_trim_byte(name.at(s))) s++;
        while (e > s && is_name_trim_byte(name.at(e - 1))) e--;
        if (s == e) break;
        str label = name.substr(s, e - s > 63 ? 63 : e - s).to_lower();
        labels.push_back(label);
        if (labels.size() >= 127) break;
    }
    return labels;
}

// True when the labels of the name joined again give the name itself: lower
// case, single dots inside, no blanks, labels and their count within the
// cuts above. Most names are already so, and every cache look-up keys one.
bool is_normal_name(const str& name) {
    int n = name.length();
    int label = 0, labels = 1;
    for (int i = 0; i < n; i++) {
        unsigned c = name.at(i);
        if (c == '.') {
            if (label == 0 || i == n - 1) return false;
            label = 0;
            labels++;
            continue;
        }
        if ((c >= 'A' && c <= 'Z') || is_name_trim_byte(c)) return false;
        if (++label > 63) return false;
    }
    return labels <= 127;
}

// The name as it goes out in a query and as the cache keys it.
str normalise_name(const str& name) {
    if (is_normal_name(name)) return name;
    str out;
    for (const str& l : name_labels(name)) {
        if (!out.empty()) out += '.';
        out += l;
    }
    return out;
}

bool names_equal(const str& a, const str& b) { return normalise_name(a) == normalise_name(b); }

// A query id in 1..65535 that no query in flight uses, drawn from the
// kernel's random source so that an off-path sender cannot guess it.
// 0 when every id is taken. Caller holds dns_mutex.
int new_query_id_nolock(const std::map<int, dns_query>& pending) {
    for (int i = 0; i < 64; i++) {
        int id = random_number() & 0xFFFF;
        if (id != 0 && pending.find(id) == pending.end()) return id;
    }
    int start = (random_number() & 0xFFFF) | 1;
    for (int i = 0; i < 65535; i++) {
        int id = (start + i - 1) % 65535 + 1;
        if (pending.find(id) == pending.end()) return id;
    }
    return 0;
}

// One resource record of the answer section, decoded but not yet believed.
struct answer_record {
    str owner;
    int type = 0;
    int ttl = 0;
    str a;            // A / AAAA value text
    str target;       // CNAME, SRV target, NAPTR replacement
    bool target_valid = false;
    unsigned priority = 0, weight = 0, port = 0;   // SRV; NAPTR order and preference in the first two
    str naptr_line;   // the NAPTR line without its line end; empty when unusable
};

// A NAPTR character-string: one length byte and that many bytes inside the
// record data. Empty strings are written "-". False when it runs past the
// data or holds a byte that would break the word structure of the line.
bool read_character_string(const str& data, int& at, str& out) {
    if (at >= data.length()) return false;
    int n = (int)data.at(at);
    if (at + 1 + n > data.length()) return false;
    str s = data.substr(at + 1, n);
    at += 1 + n;
    for (int i = 0; i < s.length(); i++) {
        unsigned c = s.at(i);
        if (c <= ' ' || c == 0x7F) return false;
    }
    out = s.empty() ? str("-") : s;
    return true;
}

}  // namespace

// --- names and types --------------------------------------------------------------

str dns_type_name(int type) {
    switch (type) {
    case dns_a: return str("A");
    case dns_cname: return str("CNAME");
    case dns_naptr: return str("NAPTR");
    case dns_aaaa: return str("AAAA");
    default: return str("SRV");
    }
}

int dns_wire_type(int type) {
    switch (type) {
    case dns_a: return 1;
    case dns_srv: return 33;
    case dns_naptr: return 35;
    case dns_aaaa: return 28;
    default: return 0;
    }
}

bool dns_valid_name(const str& name) {
    if (name.empty()) return false;
    for (int i = 0; i < name.length(); i++) {
        unsigned c = name.at(i);
        if (c >= 0xC0 || c <= ' ' || c == 0x7F) return false;
    }
    return true;
}

void dns_no_callback() {}

dns_query_sender set_dns_query_sender(dns_query_sender sender) {
    dns_query_sender old = query_sender;
    query_sender = sender;
    return old;
}

str dns_resolver::complete_name(const str& name) {
    str domain = get_dns_search_domain();
    if (domain.empty()) return name;
    // "A name with a dot between two labels is used unchanged."
    if (!name.word(1, '.').empty()) return name;
    return name + str(".") + domain;
}

str dns_resolver::make_key(const str& name, int type) { return dns_type_name(type) + str(" ") + normalise_name(name); }

// --- the query packet -------------------------------------------------------------

str dns_resolver::make_query(const str& name, int id, int type) {
    std::string p;
    p += (char)((id >> 8) & 0xFF);
    p += (char)(id & 0xFF);
    p += (char)0x01;   // recursion desired
    p += (char)0x10;
    p += std::string("\x00\x01", 2);   // one question
    p += std::string(6, '\0');
    int total = 0;
    for (const str& l : name_labels(name)) {
        // A name on the wire is at most 255 bytes.
        if (total + 1 + l.length() > 254) break;
        p += (char)l.length();
        p.append(l.data(), l.length());
        total += 1 + l.length();
    }
    p += '\0';
    int wire = dns_wire_type(type);
    p += (char)((wire >> 8) & 0xFF);
    p += (char)(wire & 0xFF);
    p += std::string("\x00\x01", 2);   // class IN
    return str(p.data(), (int)p.size());
}

// --- resolve, resend, complete ------------------------------------------------------

void dns_resolver::resolve(const str& raw_name, int type, const callback& cb) {
    if (raw_name.empty()) {
        if (log_enabled(LOG_SIP, 6)) dns_log(6, str("DNS: Cannot resolve empty DNS address"));
        return;
    }
    str name = complete_name(raw_name);
    bool run_now = false;
    dns_mutex.lock();
    str key = make_key(name, type);
    auto w = waiting.find(key);
    if (w != waiting.end() && pending.find(w->second) != pending.end()) {
        pending[w->second].callbacks.push_back(cb);
        dns_mutex.unlock();
        return;
    }
    int id = new_query_id_nolock(pending);
    if (id == 0) {
        // Every id is in flight: give the name up at once rather than
        // reuse an id, so the caller still hears back exactly once.
        dns_mutex.unlock();
        if (log_enabled(LOG_SIP, 3)) dns_log(3, str::format("DNS: Too many queries, giving up %s", name));
        add_entry(name, str(), dns_min_ttl, type);
        run_now = true;
    } else {
        dns_query& q = pending[id];
        q.id = id;
        q.callbacks.push_back(cb);
        q.name = name;
        q.type = type;
        q.question = normalise_name(name);
        q.packet = make_query(name, id, type);
        q.tries = 0;
        q.timer.start(sip_thread_queue, rtimestamp::from_ms(dns_resend_intervals[0]),
                      callback(&dns_resolver::resend_request, id));
        waiting[key] = id;
        if (server.empty()) {
            std::vector<str> host = get_dns_servers();
            if (!host.empty()) {
                server = host.front();
                if (log_enabled(LOG_SIP, 8)) dns_log(8, str::format("DNS: Use DNS server %s", ip_to_text(server, false)));
            } else if (log_enabled(LOG_SIP, 4)) {
                dns_log(4, str("DNS: No server found"));
            }
        }
        if (!server.empty()) {
            send_query_nolock(q, server);
            if (log_enabled(LOG_SIP, 9))
                dns_log(9, str::format("DNS: Request %s from server %s", name, ip_to_text(server, false)));
        }
        dns_mutex.unlock();
    }
    if (run_now) cb.execute();
}

void dns_resolver::resend_request(int id) {
    dns_resolver& r = dns_services;
    dns_mutex.lock();
    auto it = r.pending.find(id);
    if (it == r.pending.end()) {
        dns_mutex.unlock();
        if (log_enabled(LOG_SIP, 0)) dns_log(0, str::format("DNS: Resending packet %d not found", id));
        return;
    }
    dns_query& q = it->second;
    q.tries++;
    if (q.tries > dns_max_tries) {
        str name = q.name;
        int type = q.type;
        dns_mutex.unlock();
        r.add_entry(name, str(), dns_min_ttl, type);
        r.complete(id);
        return;
    }
    if (q.tries == 1) r.servers = get_dns_servers();
    for (const str& s : r.servers) send_query_nolock(q, s);
    q.timer.start(sip_thread_queue, rtimestamp::from_ms(dns_resend_intervals[q.tries]),
                  callback(&dns_resolver::resend_request, id));
    dns_mutex.unlock();
}

void dns_resolver::complete(int id) {
    dns_mutex.lock();
    auto it = pending.find(id);
    if (it == pending.end()) {
        dns_mutex.unlock();
        return;
    }
    std::vector<callback> callbacks = it->second.callbacks;
    auto w = waiting.find(make_key(it->second.name, it->second.type));
    if (w != waiting.end() && w->second == id) waiting.erase(w);
    release_sockets_nolock(it->second);
    pending.erase(it);
    dns_mutex.unlock();
    for (const callback& cb : callbacks) cb.execute();
}

// --- receiving -------------------------------------------------------------------------

void dns_resolver::receive(const str& packet, const ip_address& from, unsigned socket) {
    if (packet.length() < 12) return;
    int id = (int)be16(packet, 0);
    // Only a listed name server, answering from port 53, for a query in
    // flight, on the socket that query left from: anything else could plant
    // records in the cache.
    bool known = false;
    dns_mutex.lock();
    if (from.port == 53 && !from.address.empty()) {
        if (from.address == server) known = true;
        for (const str& s : servers)
            if (s == from.address) known = true;
        if (!known)
            for (const str& s : get_dns_servers())
                if (s == from.address) known = true;
    }
    auto q = pending.find(id);
    bool in_flight =
        q != pending.end() && socket != 0 && (q->second.sockets[0] == socket || q->second.sockets[1] == socket);
    dns_mutex.unlock();
    if (!known || !in_flight) {
        if (log_enabled(LOG_SIP, 9))
            dns_log(9, str::format("DNS: Answer %d from %s ignored", id, address_to_text(from)));
        return;
    }
    if (!parse_response(packet, id)) return;
    dns_mutex.lock();
    std::vector<str> list = servers.empty() ? get_dns_servers() : servers;
    for (const str& s : list) {
        if (s == from.address) {
            server = s;
            break;
        }
    }
    dns_mutex.unlock();
    complete(id);
}

void dns_resolver::read_name(const str& packet, int offset, str& out, int& next) {
    out = str();
    next = -1;
    int pointers = 0;
    int at = offset;
    for (;;) {
        unsigned b = packet.at(at);
        if (b >= 0xC0) {
            if (next < 0) next = at + 2;
            // A name whose pointers go on and on is cut here; a loop in the
            // packet then ends instead of running forever.
            if (++pointers > max_name_pointers) break;
            at = (int)(((b & 0x3F) << 8) | packet.at(at + 1));
            continue;
        }
        if (b == 0) {
            if (next < 0) next = at + 1;
            break;
        }
        if (!out.empty()) out += '.';
        out += packet.substr(at + 1, (int)b);
        at += (int)b + 1;
        if (out.length() > max_name_length || at >= packet.length()) {
            // The labels ran past the end of the packet (bytes there read
            // as 0, the root label) or grew beyond any real name.
            if (next < 0) next = at < packet.length() ? at : packet.length() + 1;
            break;
        }
    }
    if (next < 0) next = at + 1;
}

bool dns_resolver::parse_response(const str& packet, int id) {
    const int length = packet.length();
    if (length < 12) return false;
    if ((packet.at(2) & 0xF8) != 0x80) return false;
    int qdcount = (int)be16(packet, 4);
    int rcode = (int)(packet.at(3) & 0x0F);
    if (rcode != 0 && rcode != 3 && rcode != 5) return false;

    // What was asked: the question must be the query's own.
    dns_mutex.lock();
    auto it = pending.find(id);
    if (it == pending.end()) {
        dns_mutex.unlock();
        return false;
    }
    str asked = it->second.question;
    str asked_name = it->second.name;
    int asked_type = it->second.type;
    dns_mutex.unlock();

    int pos = 12;
    str qname;
    int qtype = -1;
    if (qdcount < 1) return false;
    for (int i = 0; i < qdcount; i++) {
        int next = 0;
        read_name(packet, pos, qname, next);
        if (next + 4 > length) return false;   // truncated question
        qtype = (int)be16(packet, next);
        pos = next + 4;
        if (i >= 16) return false;   // no real answer carries more
    }
    if (!names_equal(qname, asked) || qtype != dns_wire_type(asked_type)) {
        if (log_enabled(LOG_SIP, 5))
            dns_log(5, str::format("DNS: Answer %d is for another question (%s)", id, qname));
        return false;
    }

    if (rcode == 3 || rcode == 5) {
        add_entry(asked_name, str(), dns_min_ttl, asked_type);
        return true;
    }

    // Decode the answer section; the authority and additional sections are
    // not read at all.
    std::vector<answer_record> records;
    int ancount = (int)be16(packet, 6);
    for (int i = 0; i < ancount; i++) {
        answer_record r;
        int next = 0;
        read_name(packet, pos, r.owner, next);
        if (next + 10 > length) break;   // truncated record
        r.type = (int)be16(packet, next);
        int cls = (int)be16(packet, next + 2);
        r.ttl = (int)(((unsigned)packet.at(next + 4) << 24) | (packet.at(next + 5) << 16) | (packet.at(next + 6) << 8) |
                      packet.at(next + 7));
        int rdlen = (int)be16(packet, next + 8);
        int data_at = next + 10;
        if (data_at + rdlen > length) break;   // data runs past the packet
        pos = data_at + rdlen;
        if (cls != 1) continue;
        str data = packet.substr(data_at, rdlen);
        switch (r.type) {
        case 1:   // A
            if (rdlen < 4) continue;
            r.a = str::format("%d.%d.%d.%d", data.at(0), data.at(1), data.at(2), data.at(3));
            break;
        case 28:   // AAAA
            if (rdlen < 16) continue;
            r.a = ip_to_text(data.left(16), true);
            break;
        case 33: {   // SRV
            if (rdlen < 7) continue;
            r.priority = be16(data, 0);
            r.weight = be16(data, 2);
            r.port = be16(data, 4);
            int n2 = 0;
            read_name(packet, data_at + 6, r.target, n2);
            r.target_valid = dns_valid_name(r.target);
            break;
        }
        case 5: {   // CNAME
            int n2 = 0;
            read_name(packet, data_at, r.target, n2);
            r.target_valid = dns_valid_name(r.target);
            break;
        }
        case 35: {   // NAPTR
            if (rdlen < 7) continue;
            r.priority = be16(data, 0);
            r.weight = be16(data, 2);
            int at = 4;
            str flags, services, regexp;
            if (!read_character_string(data, at, flags) || !read_character_string(data, at, services) ||
                !read_character_string(data, at, regexp))
                continue;
            int n2 = 0;
            read_name(packet, data_at + at, r.target, n2);
            // The root name (an empty replacement) is written "-" too.
            str replacement = r.target.empty() ? str("-") : r.target;
            r.target_valid = r.target.empty() || dns_valid_name(r.target);
            if (!r.target_valid) continue;
            r.naptr_line =
                str::format("%u %u %s %s %s %s", r.priority, r.weight, flags, services, regexp, replacement);
            break;
        }
        default: continue;
        }
        records.push_back(r);
    }

    // The names this answer may speak for: the question and its CNAME chain.
    std::vector<str> chain;
    chain.push_back(normalise_name(qname));
    for (int step = 0; step < max_cname_steps; step++) {
        const str& tail = chain.back();
        str target;
        for (const answer_record& r : records)
            if (r.type == 5 && r.target_valid && normalise_name(r.owner) == tail) {
                target = normalise_name(r.target);
                break;
            }
        if (target.empty()) break;
        bool seen = false;
        for (const str& c : chain)
            if (c == target) seen = true;
        if (seen) break;   // a CNAME cycle
        chain.push_back(target);
    }
    auto in_chain = [&](const str& owner) {
        str n = normalise_name(owner);
        for (const str& c : chain)
            if (c == n) return true;
        return false;
    };
    const str& qkey = chain.front();

    bool answered = false;
    // SRV and NAPTR texts by owner (the question name first).
    std::map<str, std::pair<str, int>> srv_texts, naptr_texts;
    for (const answer_record& r : records) {
        bool own = in_chain(r.owner);
        bool is_question = normalise_name(r.owner) == qkey;
        switch (r.type) {
        case 1:
        case 28:
            if (!own) break;
            add_entry(r.owner, r.a, r.ttl, r.type == 1 ? dns_a : dns_aaaa);
            if (is_question && r.type == dns_wire_type(asked_type)) answered = true;
            break;
        case 33: {
            if (r.port == 0) {
                if (log_enabled(LOG_SIP, 3))
                    dns_log(3, str::format("Received DNS SRV answer with port set to zero for domain %s", r.owner));
                break;
            }
            if (!r.target_valid || !own) {
                if (log_enabled(LOG_SIP, 1))
                    dns_log(1, str::format("DNS: Received invalid address specification %s", hex_encode(r.target, false)));
                break;
            }
            auto& t = srv_texts[normalise_name(r.owner)];
            t.first += str::format("%u %u %s %u\r\n", r.priority, r.weight, r.target, r.port);
            if (t.second == 0 || r.ttl < t.second) t.second = r.ttl;
            if (is_question && asked_type == dns_srv) answered = true;
            break;
        }
        case 5:
            if (!r.target_valid) {
                if (log_enabled(LOG_SIP, 1))
                    dns_log(1, str::format("DNS: Received invalid address specification %s", hex_encode(r.target, false)));
                break;
            }
            if (!own) break;
            add_entry(r.owner, r.target, r.ttl, dns_cname);
            if (is_question) answered = true;
            break;
        case 35: {
            if (!own || r.naptr_line.empty()) break;
            auto& t = naptr_texts[normalise_name(r.owner)];
            t.first += r.naptr_line + str("\r\n");
            if (t.second == 0 || r.ttl < t.second) t.second = r.ttl;
            if (is_question && asked_type == dns_naptr) answered = true;
            break;
        }
        }
    }
    for (auto& t : srv_texts) add_entry(t.first, t.second.first, t.second.second, dns_srv);
    for (auto& t : naptr_texts) add_entry(t.first, t.second.first, t.second.second, dns_naptr);

    if (!answered) {
        str dummy;
        if (!lookup(asked_name, asked_type, dummy)) add_entry(asked_name, str(), dns_min_ttl, asked_type);
    }
    return true;
}

// --- the cache -----------------------------------------------------------------------------

void dns_resolver::add_entry(const str& name, const str& value, int ttl, int type) {
    if (ttl < dns_min_ttl) ttl = dns_min_ttl;
    // A far TTL would keep a name that nobody asks for again until the
    // cache is full; a day is long enough for any name in use.
    if (ttl > dns_max_ttl) ttl = dns_max_ttl;
    str key = make_key(name, type);
    bool log_full = false;
    dns_mutex.lock();
    auto it = cache.find(key);
    bool fresh = it == cache.end();
    if (fresh) {
        if ((int)cache.size() >= dns_max_cache_entries) {
            log_full = !cache_full_logged;
            cache_full_logged = true;
            while ((int)cache.size() >= dns_max_cache_entries && !recent.empty()) {
                cache.erase(recent.front());
                recent.pop_front();
            }
        } else if ((int)cache.size() < dns_max_cache_entries / 2) {
            cache_full_logged = false;
        }
        it = cache.emplace(key, dns_entry()).first;
        it->second.use = recent.insert(recent.end(), key);
    } else {
        recent.splice(recent.end(), recent, it->second.use);
    }
    dns_entry& e = it->second;
    e.value = value;
    e.timer.start(sip_thread_queue, rtimestamp::from_seconds(ttl), callback(&dns_resolver::unregister_entry, key));
    dns_mutex.unlock();
    if (log_full && log_enabled(LOG_SIP, 2))
        dns_log(2, str::format("DNS: Cache full (%d entries), dropping the least recently used", dns_max_cache_entries));
    if (fresh && log_enabled(LOG_SIP, 8)) dns_log(8, str::format("DNS: Add %s %s (ttl=%d)", key, value, ttl));
}

void dns_resolver::unregister_entry(const str& key) {
    dns_resolver& r = dns_services;
    dns_mutex.lock();
    size_t n = 0;
    auto it = r.cache.find(key);
    if (it != r.cache.end()) {
        r.recent.erase(it->second.use);
        r.cache.erase(it);
        n = 1;
    }
    dns_mutex.unlock();
    if (n && log_enabled(LOG_SIP, 8)) dns_log(8, str::format("DNS: %s expired", key));
}

// Looks the key up; on a miss of a type other than CNAME follows a cached
// CNAME of the name, at most max_cname_steps deep (a cycle ends there).
static bool lookup_bounded(dns_resolver& r, const str& name, int type, str& out, int depth) {
    out = str();
    str completed = dns_resolver::complete_name(name);
    str key = dns_resolver::make_key(completed, type);
    dns_mutex.lock();
    auto it = r.cache.find(key);
    if (it != r.cache.end()) {
        out = it->second.value;
        // In use: it goes to the back of the line for eviction.
        r.recent.splice(r.recent.end(), r.recent, it->second.use);
        dns_mutex.unlock();
        return true;
    }
    dns_mutex.unlock();
    if (type == dns_cname || depth >= max_cname_steps) return false;
    str alias;
    if (lookup_bounded(r, completed, dns_cname, alias, depth + 1) && !alias.empty())
        return lookup_bounded(r, alias.word(0, ' '), type, out, depth + 1);
    return false;
}

bool dns_resolver::lookup(const str& name, int type, str& out) { return lookup_bounded(*this, name, type, out, 0); }

str dns_resolver::canonical_name(const str& name) {
    str result = name;
    for (int i = 0; i < max_cname_steps; i++) {
        str alias;
        if (!lookup(result, dns_cname, alias)) break;
        alias = alias.word(0, ' ');
        if (alias.empty() || alias == result) break;
        result = alias;
    }
    return result;
}

void dns_resolver::clear() {
    dns_mutex.lock();
    for (auto& q : pending) release_sockets_nolock(q.second);
    pending.clear();
    waiting.clear();
    cache.clear();
    recent.clear();
    cache_full_logged = false;
    server = str();
    servers.clear();
    dns_mutex.unlock();
}

int dns_resolver::cache_size() {
    mutex_holder h(dns_mutex);
    return (int)cache.size();
}

unsigned dns_resolver::query_socket(int id) {
    mutex_holder h(dns_mutex);
    auto it = pending.find(id);
    if (it == pending.end()) return 0;
    return it->second.sockets[0] ? it->second.sockets[0] : it->second.sockets[1];
}

int dns_resolver::pending_size() {
    mutex_holder h(dns_mutex);
    return (int)pending.size();
}

// --- the blocking form --------------------------------------------------------------------------

static str blocking_lookup(const str& name, int type) {
    for (int i = 0; i < 120; i++) {
        str c = dns_services.canonical_name(name);
        str out;
        if (dns_services.lookup(c, type, out)) return out;
        dns_services.resolve(c, type, callback(dns_no_callback));
        usleep(500 * 1000);
    }
    return str();
}

str resolve_address_blocking(const str& name) {
    if (!is_host_name(name)) return name;
    if (system_ipv6) {
        str v6 = blocking_lookup(name, dns_aaaa);
        if (!v6.empty()) return v6;
    }
    str v4;
    if (system_ipv4) v4 = blocking_lookup(name, dns_a);
    return v4;
}
