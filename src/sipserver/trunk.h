// trunk: the SIP server's record of one trunk (carrier or gateway), kept in
// srvtrunks by name, with the indexes of trunks by the line key of their
// registration Contact and by the Call-ID of their registration dialog.
//
// A record is made by the link command SetupTrunk and lives until
// DeleteTrunk or Reset. Its life is a repeating cycle: STUN (when a STUN
// server is named), address discovery, REGISTER (when it has an account),
// refresh; keep-alives run beside the refreshes. Timers carry the trunk
// name, never a pointer, and do nothing when the record is gone.
//
// Everything here runs under srv_run_mutex.
#pragma once

#include <map>
#include <set>

#include "core/ip.h"
#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"
#include "sip/address.h"
#include "sip/digest_state.h"
#include "sip/packet.h"

class stun_message;

// Measures a trunk's registrations and closes a report after a final
// response: one per registration when the refresh interval is at least
// `interval`, else a summary per period of at least `interval` seconds.
struct trunk_metrics {
    int interval = 300;
    rtimestamp request_sent;       // 0: no REGISTER awaits its answer
    rtimestamp period_start;       // 0: before the first answer
    str registrar_host;
    int last_delay_ms = 0;
    int last_status = 0;
    int delay_sum_ms = 0;
    int delay_count = 0;
    int success_count = 0;
    int failure_count = 0;
    int timeout_count = 0;
    int auth_failure_count = 0;

    void request_sent_to(const str& host, rtimestamp now);
    void request_sent_to(const str& host) { request_sent_to(host, rtimestamp::now()); }
    // The report due with this final response, or empty.
    str response(int status, int refresh, rtimestamp now);
    str response(int status, int refresh) { return response(status, refresh, rtimestamp::now()); }
    str format(bool per_registration) const;
};

struct trunk;
typedef std::map<str, trunk> trunk_map;

// Keep-alive kinds.
enum { keepalive_none = 0, keepalive_stun = 2, keepalive_crlf = 3 };

struct trunk {
    // --- configuration (SetupTrunk) ---------------------------------------------------------------
    str name;
    str label;
    str line_key;                  // first 8 hex digits of md5(name)
    str display_name, account, registrar;
    str account_user, account_password;
    str stun_server;
    str expires;
    str address;                   // blank-separated further hosts of the trunk
    str icid_value;
    str first_domain;
    str direction;                 // "o": outbound only
    str proxy_require;
    str outbound_proxy;
    str uuid;
    std::set<str> domains;
    std::set<str> dids;
    str country_code, area_code;
    bool rfc_rtp = false, analog_trunk = false, dtmf = false;
    int request_timeout = 0;
    bool use_instance_id = true;
    bool firewall_keepalive = false;
    int service_access_fail_count = 0;
    trunk_metrics metrics;
    bool disabled = false;

    // --- digest ----------------------------------------------------------------------------------------
    nonce_table nonces;            // nonces issued to requests from the trunk
    digest_state digest;           // challenge the REGISTER answered last

    // --- run time ---------------------------------------------------------------------------------------
    str call_id, from_tag;         // the registration dialog
    ip_address mapped_address;     // how the STUN server saw us
    timeout refresh_timer;
    sip_packet register_request;
    str stun_request;              // encoded bytes of the last STUN request
    timeout stun_timer;
    ip_address stun_server_address;
    int stun_retries = 0;
    int keepalive_interval = 0;    // seconds, 0: none
    timeout keepalive_timer;
    int keepalive_kind = keepalive_none;
    std::set<str> trusted_transport_addresses;   // "udp:192.0.2.1:5060"
    std::set<str> trusted_addresses;             // "192.0.2.1", "192.0.2.1:5060", "[2001:db8::1]"
    int flow_transport = 0;        // the flow of the last success; 0: none
    ip_address flow_address;
    str flow_socket;
    std::set<str> gathered_transport_addresses;
    std::set<str> gathered_addresses;

    // --- the cycle ---------------------------------------------------------------------------------
    void start_registration();
    void make_call_id();
    void discover_addresses();
    void send_register();
    sip_address address_of_record() const;
    void check_firewall_support(const sip_packet& response);
    void register_response(sip_packet& response);
    // A response to the trunk's REGISTER (its Call-ID is call_id).
    void handle_register_response(sip_packet& response) { register_response(response); }
    static void refresh_procedure(const str& name);

    // --- STUN client ----------------------------------------------------------------------------
    void send_stun();
    void send_stun_to(const ip_address& server);
    // A Binding Response whose transaction id is that of stun_request.
    void stun_answer(const stun_message& message);

    // --- indexes ------------------------------------------------------------------------------------
    // Line key / registration Call-ID -> trunk name. Names, not records: an
    // entry may outlive its record, so every lookup goes through srvtrunks.
    static std::map<str, str> index_hash;
    static std::map<str, str> index_callid;
    // The record whose name the index holds for the key; srvtrunks.end()
    // when the key is absent or no record has that name.
    static trunk_map::iterator find_from_index(const std::map<str, str>& index, const str& key);
    static void add_to_index(const trunk& t, std::map<str, str>& index, const str& key);
    static void remove_from_index(const trunk& t, std::map<str, str>& index, const str& key);
};

extern trunk_map srvtrunks;

// Timer and DNS callbacks, each with the trunk name.
void send_keep_alive(const str& name);
void send_stun_callback(const str& name);
void resend_stun(const str& name);

// The per-trunk failure counter of the call legs; "lo" and unknown names
// are ignored (get gives 0).
void reset_service_access_fail_count(const str& name);
void increase_service_access_fail_count(const str& name);
int get_service_access_fail_count(const str& name);

// What the trunk code reports to the call-control half (TrunkStatus); a
// test may take the reports. Returns the previous reporter.
typedef void (*trunk_status_reporter)(const str& name, const str& message, const str& minor, const str& report);
trunk_status_reporter set_trunk_status_reporter(trunk_status_reporter reporter);
