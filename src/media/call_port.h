// call_port: one SIP call leg with its media. The legs are the 512 slots of
// call_ports, built once at start-up and never moved, and are named
// everywhere by their index 0 to 511; call_port_map finds them by Call-ID.
//
// The record holds so far what the request and response dispatchers, the
// digest checks and the credentials use: the slot's identity, the dialog
// parties and route sets, the dialog policy, the leg's trace, its state code
// and how it ended; and what the media thread reads and writes: the media
// sockets, the pass-through streams, the legs the media goes to and the
// media counters. The other media blocks join the record as they are built.
//
// Order of use for one leg: allocate_call_port, call_port::init, the dialog
// and media operations, release_call_port (which runs call_port::reset and
// posts DialogEND).
//
// All of it is used under srv_run_mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <vector>

#include "core/ip.h"
#include "core/str.h"
#include "core/time.h"
#include "core/udp.h"
#include "sip/address.h"
#include "sip/digest_state.h"
#include "sip/packet.h"

// One route set of a dialog: the hops (Record-Route entries, then the
// remote target) and whether it may still change.
struct route_set {
    std::vector<sip_address> routes;
    bool fixed = false;
};

// One further media line of a call (an image stream, T.38 over UDPTL, or a
// video stream) whose datagrams the media thread passes between the legs
// unchanged.
struct passthrough_stream {
    UDP socket;                     // local socket of the stream
    rtimestamp last_packet_time;    // when the last datagram arrived; 0 before the first
    ip_address destination;         // where the stream's datagrams go; empty until known

    // A destination is usable only with a host that is not all zero and a
    // port other than 0; datagrams are never sent anywhere else.
    bool has_destination() const;
};

// Media kinds, the keys of call_port::passthrough_streams.
constexpr int media_kind_image = 1;   // T.38 over UDPTL
constexpr int media_kind_video = 2;   // RTP/AVP or RTP/SAVP

class call_port {
public:
    // --- media sockets -----------------------------------------------------------
    // The pair of the remote side's address family is served by the media
    // thread; the flag of the other family is cleared when the remote
    // address is known.
    bool use_ipv4 = true;
    bool use_ipv6 = true;
    UDP rtp_socket4;
    UDP rtcp_socket4;               // on the RTP port + 1
    UDP rtp_socket6;
    UDP rtcp_socket6;

    // --- identity ------------------------------------------------------------
    str call_id;                    // SIP Call-ID of the leg's dialog
    int index = -1;                 // own slot while allocated, -1 while free

    // --- dialog, first part ----------------------------------------------------
    // local_party's tag is the leg's local tag, remote_party's the remote
    // tag; for a leg that received the INVITE local_party is its To.
    sip_address local_party;
    sip_address remote_party;
    bool trying_sent = false;       // a 100 Trying went out for the current request
    bool inbound = false;           // made by a received INVITE
    str trunk_name;                 // empty: no trunk; "lo": the loopback trunk
    digest_state digest;            // challenge to answer on every request
    std::map<str, route_set> route_sets;   // by the remote tag; "" for the set StartDialog gives
    str outbound_proxy;             // next hop of the leg's requests; empty: the request URI
    bool flow_bound = false;        // outbound_proxy is the peer's flow and stays
    str local_socket;               // socket or connection the leg sends on
    ip_address request_source;      // source of the last request received

    // --- SIP trace -----------------------------------------------------------------
    str sip_trace;                  // the leg's messages with time stamps

    // --- dialog, second part: the open requests and the dialog policy ----------------
    sip_packet last_invite_received;
    sip_packet last_request_received;
    str policy_realm;
    str credential_user;
    str credential_password;
    bool challenge_cancel = false;
    bool challenge_bye = false;
    bool challenge_other = false;
    str trusted;                    // blank-separated sources; empty: any
    nonce_table nonces;             // nonces issued in this leg's challenges

    // --- lifecycle -----------------------------------------------------------------------
    bool media_watch = true;
    rtimestamp connected_time;      // when the call was answered; 0 while never
    rtimestamp prepared_time;       // when init ran

    // --- dialog, third part ---------------------------------------------------------------
    int state_code = 0;             // final (or provisional) code given or set; 0 at start
    str state_reason;
    // The leg has answered the INVITE it received with 180..199 or a final
    // status: from then on only challenge_other lets requests be challenged.
    bool invite_done = false;

    // --- ending -------------------------------------------------------------------------------
    str bye_reason;                 // Reason header of a BYE the server sends itself
    str hangup_reason;              // why the leg ended; empty until it begins to end the call
    bool disconnecting = false;

    // --- media: links, counters, pass-through and T.38 ----------------------------------
    std::set<int> rtp_destinations;     // legs this leg's media is relayed to
    // The media counters; written by the media thread.
    uint32_t rx_packets = 0;
    uint32_t tx_packets = 0;
    uint32_t rx_octets = 0;
    uint32_t tx_octets = 0;
    rtimestamp last_media_time;         // when media last arrived; 0 before the first
    ip_address rtcp_source;             // sender of the last RTCP datagram
    // The leg wants the arrival time of each RTP datagram (receipt-time
    // statistics); the media thread reads it from the kernel only then.
    bool keep_receipt_times = false;
    int last_arrival_8khz = 0;          // arrival time of the last RTP datagram, 8 kHz units
    std::map<int, passthrough_stream> passthrough_streams;   // by media kind
    UDP t38_socket4;                    // UDPTL sockets, one per address family
    UDP t38_socket6;
    ip_address t38_remote;              // where UDPTL goes

    // Free while index is negative.
    bool is_free() const { return index < 0; }

    // Prepares an allocated slot for a new call with that Call-ID.
    void init(const str& id);
    // Clears the record after use; the slot is free afterwards. Only
    // release_call_port calls it.
    void reset();
    // Forgets the dialog policy, the trusted list, the nonces and the
    // remembered challenge.
    void reset_digest();

    // Binds the leg to a trunk by name (empty: none; "lo": loopback).
    void set_trunk(const str& name);
    // Takes the route set from a received request or response.
    void store_route_set(const sip_packet& message);
    // Appends one message to the leg's trace (direction "Rx", "Tx" or "Tr";
    // address as format_transport_address writes it) and logs it when the
    // log settings ask for it.
    void trace_sip_packet(const str& text, const str& direction, const str& address);

    // The leg's own handling of a request of its dialog, and of a response
    // to one of its requests.
    void receive_request(sip_packet& request);
    void receive_response(sip_packet& response);
    // The voice-quality report text of the leg.
    str build_vq_report();
    // Records the time between the leg's BYE and its final response, once.
    void record_response_delay();

    // The media receive paths, called by the media thread for every datagram
    // read from the leg's sockets (an empty datagram when the read failed):
    // RTP with the batch time of the pass and the arrival time in 8 kHz units
    // (0 unless keep_receipt_times is set), RTCP and UDPTL with the batch time.
    void receive_rtp(const str& packet, const ip_address& source, rtimestamp now, int arrival_8khz);
    void receive_rtcp(const str& packet, const ip_address& source, rtimestamp now);
    void receive_t38(const str& packet, const ip_address& source, rtimestamp now);
    // Called for every datagram that arrives on one of the leg's pass-through
    // streams: a new sender takes the stream over (replies go where its
    // packets now come from) unless the known one sent within 100 ms.
    void check_passthrough_source(passthrough_stream& stream, const ip_address& source);
    // Sets the stream's destination and points its socket at it; without the
    // force flag only while the stream has no destination yet.
    void set_passthrough_destination(passthrough_stream& stream, const ip_address& address, bool force);
    // Closes the media sockets and forgets the streams, links and counters.
    void reset_media();
};

constexpr int call_port_count = 512;
extern call_port call_ports[call_port_count];
// The slot at which the next search for a free slot starts.
extern int next_call_port;

// Takes the next free slot round robin (starting after the slot taken
// last), maps the Call-ID to it and creates the dialog CSeq entry for the
// Call-ID and local tag. -1 when all 512 are in use. The caller runs
// call_port::init with the same Call-ID right after.
int allocate_call_port(const str& call_id, const str& local_tag);
// Frees the slot: removes its call_port_map entry, clears the record,
// removes the dialog CSeq entry and posts DialogEND. A number outside 0 to
// 511 is ignored, and so is a slot that is already free.
void release_call_port(int slot);
// The leg of that slot when the number lies in 0 to 511 and the slot is in
// use; null otherwise.
call_port* used_call_port(int slot);
