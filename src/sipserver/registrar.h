// The registrar: one reg_in record for every REGISTER dialog and every
// SUBSCRIBE dialog that a device opens with the exchange, keyed by the
// dialog's Call-ID in reg_ins; ipadr2regs finds the records behind a
// transport key ("udp:192.0.2.7:5060", the text format_transport_address
// writes for the source).
//
// The registrar authenticates the device with the account data the
// call-control half supplies (GetRegisterPolicy / SetRegisterPolicy, asked
// once per record), works out how the device is reached again (route set,
// NAT binding, outbound flow), asks the call-control half to decide every
// request that changes something (RegisterRequest / RegisterResponse),
// answers unchanged refreshes itself (reporting them with RRU), keeps the
// record until its binding expires and reports the removal (RegisterExpires).
// It also sends the exchange's own requests to registered devices along
// their route sets (contact_requests.cpp).
//
// The request dispatcher creates the records, keeps ipadr2regs up to date
// when a device's source changes, and hands every REGISTER and SUBSCRIBE to
// reg_in::process_register.
//
// Everything here runs with srv_run_mutex held (SIP threads, the
// sip_thread_queue worker for link commands and the expiry timers), except
// print_reg_ins, which takes it itself.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "core/ip.h"
#include "core/on_demand.h"
#include "core/shared_text.h"
#include "core/str.h"
#include "core/timer.h"
#include "sip/address.h"
#include "sip/digest_state.h"
#include "sip/packet.h"
#include "sipserver/registration_expiry.h"

// What a processed request said; an unchanged refresh repeats all of it.
struct registration_fingerprint {
    str transport;       // transport address text of the source
    str from;            // From printed
    str to;              // To printed, with its tag
    str contacts;        // route set and contact, as RegisterRequest carries them
    str event;
    str event_params;
    str instance;
    str www;
    str user_agent;
    str supported;
    str proxy_require;

    // What a record keeps of it: a SHA-1 over the 11 values, each with its
    // length. 20 bytes instead of 11 texts (and the requests they point
    // into) in every record; a refresh that differs in anything differs in
    // the digest.
    typedef std::array<uint8_t, 20> digest_type;
    digest_type digest() const;
};

// An address a record keeps (From, To, the hops of the route set): the
// printed text, parsed again when asked. A parsed sip_address is several
// hundred bytes; keeping them parsed would put every record (and its map
// node) and its route set in pool blocks several times the size.
class kept_address {
public:
    kept_address() = default;
    // Through shared_text: the call-control half keeps the same From (and a
    // Contact without a route set) in the registration's row.
    kept_address(const sip_address& address) : text(shared_text(address.print())) {}
    operator sip_address() const { return sip_address(text); }
    sip_uri uri() const { return sip_address(text).uri(); }
    str tag() const { return sip_address(text).tag(); }

private:
    str text;
};

struct reg_in {
    // Path (REGISTER) or Record-Route (SUBSCRIBE) addresses of the last
    // processed request, then the device's Contact as the last element.
    std::vector<kept_address, exact_allocator<kept_address>> route_set;
    ip_address source;    // source address and port of the last request
    str socket_name;      // local socket or connection of the last request
    int transport = 0;    // of the last request: 1 UDP, 2 TCP, 3 TLS
    bool use_flow = false;   // requests go to source over transport
    bool outbound = false;   // the device supports outbound (RFC 5626); never cleared
    bool path = false;       // the device supports Path (RFC 3327); never cleared
    bool accepted = false;   // a 200 went out for this record
    kept_address from;    // From of the first processed request
    kept_address to;      // To of the first processed request, with its tag
    str call_id;
    str event;            // event package of a subscription; empty for a registration
    str event_params;
    str user_agent;       // the last non-empty User-Agent
    bool policy_known = false;
    bool policy_asked = false;
    bool found = false;      // the call-control half knows the account
    bool no_credentials = false;   // found, but the sender has nothing to be checked against
    int expires = 20;     // seconds the 200 and the timer are based on
    str trusted;          // blank-separated sources; empty: any
    str realm;
    str auth_user;
    str auth_password;
    bool challenge_refresh = false;   // kept with the policy; nothing reads it
    bool fresh_auth = false;   // the next 200 carries a Date header
    int auth_credit = 0;  // further requests served without a digest check
    nonce_table nonces;
    // One pointer each until used: most records have both empty most of
    // the time.
    on_demand<std::list<sip_packet>> policy_pending;     // at most 10, oldest first
    on_demand<std::list<sip_packet>> register_pending;   // at most 10, oldest first
    registration_expiry expiry_timer; // registration_timer_due with the Call-ID
    // Until when a request in register_pending is worth its decision: the
    // expiry timer does not remove a record that still waits for one.
    rtimestamp decision_deadline;
    // Place in the queue of records waiting for their policy; 0: not there.
    uint64_t policy_wait = 0;
    // Place in the queue of challenged or refused records not accepted
    // (yet); 0: not there.
    uint64_t unproven_place = 0;
    on_demand<std::map<str, str>> notify_call_ids;   // event package -> Call-ID of our NOTIFYs
    // Digest of the fingerprint of the last request passed on; all zero
    // (never equal to a digest) while there is none.
    registration_fingerprint::digest_type last{};

    // The registrar's handling of one REGISTER or SUBSCRIBE of this
    // record's Call-ID; answers, parks or passes it on.
    void process_register(sip_packet& request);
    // The call-control half's decision on the parked request with that CSeq.
    void register_response(unsigned cseq, int code, const str& reason, int expires);
    // The 200 with the bindings; arms the expiry timer.
    void send_register_ok(const sip_packet& request, const str& require);
    // Another request inside the registration or subscription; true when it
    // was answered here.
    bool receive_tapi_notify(sip_packet& request);
    // "\r\nr=%d/n=%d/sp=%d/rp=%d/nc=%d" for the status page.
    str status_line() const;

    // Requests of the exchange to the device (contact_requests.cpp).
    void send_request(sip_packet& request);
    void send_message(const str& method, const str& to, const str& from, const str& call_id,
                      const str& content_type, const str& body, const std::map<str, str>& extra_headers);
    void send_notify(const str& event, const str& content_type, const str& body);

private:
    bool process_contact(sip_packet& request, const sip_address& contact, const str& www);
};

// Call-ID -> record. The nodes come from the C library in their exact size
// (core/shared_text.h): every registered device keeps one for as long as it
// stays registered, and the pool would round a node up to its next class.
typedef std::map<str, reg_in, std::less<str>, exact_allocator<std::pair<const str, reg_in>>> reg_in_map;
extern reg_in_map reg_ins;

// Transport key -> Call-ID; one entry per record, under its source. Every
// entry also carries the user of the record's From, so the record of one
// request (key and Call-ID) and the records of one user behind one address
// (key and user) are found in logarithmic time: a proxy or NAT that carries
// thousands of devices from one address costs no walk over all of them.
class registration_index {
public:
    // Adds the entry unless it is there; the user is taken from the record
    // of the Call-ID when it has a From, else from the one given.
    void insert(const str& key, const str& call_id, const str& user = str());
    // The same with the user of the From the record is about to keep: the
    // entry's user is then a piece of that text, not a copy.
    void insert(const str& key, const str& call_id, const sip_address& from);
    void emplace(const str& key, const str& call_id) { insert(key, call_id); }
    // Removes the entry of that key and Call-ID; false when there is none.
    bool erase(const str& key, const str& call_id);
    bool contains(const str& key, const str& call_id) const;
    // The Call-IDs under a key whose From user is that user, in order.
    std::vector<str> of_user(const str& key, const str& user) const;
    // Entries under a key (status and tests; walks that key's entries).
    size_t count(const str& key) const;
    // True when one of the first few records under the key has been
    // accepted (a 200 went out): a source the exchange knows. Bounded walk,
    // for the receive path's priority under load.
    bool has_accepted(const str& key) const;
    size_t size() const { return by_call_id.size(); }
    bool empty() const { return by_call_id.empty(); }
    void clear();

private:
    // Both in nodes of their exact size: one entry per registered device.
    typedef std::map<std::pair<str, str>, str, std::less<std::pair<str, str>>,
                     exact_allocator<std::pair<const std::pair<str, str>, str>>>
        call_id_map;   // (key, Call-ID) -> user
    typedef call_id_map::value_type entry;
    // Orders entries of by_call_id by (key, user, Call-ID); compares with a
    // (key, user) probe too.
    struct by_user_less {
        typedef void is_transparent;
        bool operator()(const entry* a, const entry* b) const;
        bool operator()(const entry* a, const std::pair<str, str>& b) const;
        bool operator()(const std::pair<str, str>& a, const entry* b) const;
    };
    call_id_map by_call_id;
    void insert_entry(const str& key, const str& call_id, const str& user, const sip_address* from);
    // The same entries by user: pointers to by_call_id's nodes (which stay
    // put), so a registration costs one small node here, not a second copy
    // of its three texts.
    std::set<const entry*, by_user_less, exact_allocator<const entry*>> by_user;
};
extern registration_index ipadr2regs;

// A REGISTER whose one Contact is "*" (RFC 3261 10.2.2): once it passes
// the digest check like any REGISTER, every binding of its To
// address-of-record is removed. The dispatcher lets it through only with
// Expires 0.
bool is_wildcard_register(const sip_packet& request);

// The key of a record in ipadr2regs: transport name, ":", address text.
str registration_transport_key(int transport, const ip_address& source);

// Removes the record (dialog CSeq entries, RegisterExpires, its ipadr2regs
// entry, its connection binding); also when its TCP or TLS connection ends.
void remove_registration(const str& call_id);
// The expiry timer's callback: a record whose request still waits for the
// call-control half's decision stays until the decision comes or the
// device's transaction is over; otherwise remove_registration.
void registration_timer_due(const str& call_id);

// Records waiting for their policy (one GetRegisterPolicy each) are bounded:
// beyond this many, the one that has waited longest goes first, so a flood
// of new Call-IDs cannot grow memory or the call-control half's queue.
const int max_policy_waits = 8192;
int policy_waits_size();

// Records that were challenged or refused and are not accepted are bounded
// too: each lives 15 s after its last answer, so a flood of new Call-IDs
// would otherwise keep rate x 15 of them. Beyond this many the one
// challenged first goes first ("Unproven registrations reached their limit
// of %d, oldest go first", logged once each time the bound is reached); its
// device, if it was one, is challenged afresh on its next request.
const int max_unproven_registrations = 8192;
int unproven_registrations_size();

// SetRegisterPolicy for the record of the Call-ID: stores the policy and
// re-runs the requests that waited for it.
void apply_register_policy(const str& call_id, bool found, const str& trusted, const str& realm, const str& user,
                           const str& password, bool challenge_refresh);
// SetPassword: the record's password for the next digest check; an unknown
// Call-ID is ignored.
void set_registration_password(const str& call_id, const str& password);

// "eventlist" for a dialog subscription from a device that supports
// resource lists; empty otherwise.
str eventlist_requirement(const sip_packet& request);
// All values of a header (long or compact name), each split at ",",
// joined with ",".
str joined_header_values(const sip_packet& request, const str& name, const str& compact);

// The expiry bounds the registrar answers unchanged refreshes with,
// refreshed from min_expires / max_expires whenever a request is passed on.
extern int registrar_min_expires;
extern int registrar_max_expires;

// The status lines of every record in Call-ID order; takes srv_run_mutex.
str print_reg_ins();

// The Call-ID of the registration from whose transport key and From user
// the request came; empty when there is none or more than one.
str find_reg_in_of_request(const sip_packet& request);

// Where the registrar's answers and requests go: send_packet unless a test
// takes them (null restores send_packet). Returns the previous sender, null
// for send_packet.
typedef void (*registrar_sender)(const sip_packet& message);
registrar_sender set_registrar_sender(registrar_sender sender);
// Sends one message of the registrar through the current sender.
void send_registrar_message(const sip_packet& message);
