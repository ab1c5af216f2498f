// Pending packets: every SIP request and response that the SIP/media half
// sends becomes a numbered record that lives until its transaction is over.
// send_packet makes the record (own Via and branch, CSeq number, the list of
// destination jobs) and hands it to destination resolution or straight to an
// open connection; send_a_packet transmits it once.
//
// Packet numbers are negative and count down from -1; log lines print their
// absolute value. Timer and DNS callbacks carry the number, never a pointer,
// and look the record up first.
//
// Everything here runs with srv_run_mutex held (SIP network thread, SIP
// connection threads, sip_thread_queue jobs); the maps have no lock of
// their own.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <vector>

#include "core/ip.h"
#include "core/str.h"
#include "core/timer.h"
#include "sip/packet.h"

struct pending_packet {
    sip_packet packet;          // the message as sent: own Via, CSeq, socket
    int budget = 50;            // destination-resolution steps left
    bool answered = false;      // final response (or the ACK of our final response) came
    str socket_name;            // socket or connection it leaves on; empty: destination decides
    ip_address address;         // destination in use; empty with port 0: none yet
    int transport = 0;          // 0 none, 1 udp, 2 tcp, 3 tls
    uint64_t destination_serial = 0;   // its entry in the index of destinations; 0: none
    bool repeat = false;        // retransmitted over UDP until answered
    std::list<str> targets;     // destination jobs still to run, head first
    timeout retransmit_timer;   // next retransmission (sip_thread_queue)
    int interval = 0;           // current retransmission interval, units of 500 ms
    timeout lifetime_timer;     // end of the record (sip_thread_queue)
    str printed;                // a response as last sent on UDP (for its answer record)
};

// What a response that went out on UDP, and is not repeated on its own,
// keeps for the 32 s in which its request may come again: the bytes as
// sent and what a repetition is matched by. The parsed packet would keep
// every header of the request, and its whole text, alive that long. Same
// numbers as pending_packets, linked in pending_packet_callids the same way.
// A refusal to an INVITE outside any call leg takes this form too, with its
// retransmission state (sent again T1, 2 T1, ... up to T2 until the ACK
// comes): what a flood of strangers' INVITEs earns, tens of thousands at
// once, each otherwise holding the whole parsed request for 32 s.
struct answer_record {
    str call_id;                // own copy
    str from_tag;               // own copy
    str cseq_method;
    unsigned cseq = 0;
    int status = 0;
    str printed;                // the datagram as sent
    str socket_name;
    ip_address address;
    rtimestamp due;             // end of the record
    int interval = 0;           // retransmission interval in units of T1; 0: not retransmitted (or ACK came)
    uint64_t destination_serial = 0;   // its entry in the index of destinations while retransmitted; 0: none
};
extern std::map<int, answer_record> answer_records;
answer_record* find_answer_record(int number);
// A response record sent on UDP that is not repeated, has no target left,
// belongs to no call leg and has the standard lifetime becomes an answer
// record with the rest of its lifetime.
void keep_as_answer_record(int number);
// Sends the stored bytes again (a repeated request).
void resend_answer_record(const answer_record& record);
// True for a record that becomes an answer record although it is repeated:
// a refusal to an INVITE outside any call leg, on UDP.
bool is_light_refusal(const pending_packet& record);
// Retransmits the answer records due by `now` (one timer for all of them
// calls it with the time it runs; tests pass their own); returns how many
// went out.
int resend_due_answer_records(rtimestamp now);
// Answer records end in turns of one timer. A turn ends the records due by
// `now` (the time it runs, or the time its turn was set for when that is
// later; tests pass their own), meeting at most
// answer_record_turn_entries of them; when more are due the next turn
// follows after answer_record_pause_ms, with srv_run_mutex released in
// between, otherwise when the next record is due but no sooner than
// answer_record_spacing_ms after this turn (so a record ends at most that
// late). Returns how many ended. The retransmission turns of
// resend_due_answer_records take as many entries, and come at most every
// resend_spacing_ms. Caller holds srv_run_mutex.
const int answer_record_turn_entries = 256;
const int answer_record_pause_ms = 2;
const int answer_record_spacing_ms = 50;
const int resend_spacing_ms = 10;
int end_due_answer_records(rtimestamp now);
// The time the next turn is set for; zero while no record is held.
rtimestamp next_answer_record_turn();
// Retransmission of an answer record ends (its ACK came, its destination
// refused); the record stays for repetitions until its end.
void stop_answer_record(answer_record& record);

// The one bound on what the server holds for answers and requests on their
// way out (pending_packets and answer_records together): a flood of new
// Call-IDs must not turn into memory. At the bound the oldest answer records
// of refusals (what unauthenticated requests get) go first, and a refusal
// outside any call leg that still finds no room is sent once without
// retransmission state, as a stateless proxy does. Requests, answers of call
// legs and successes are always kept. Logged once each time it is reached.
const int default_max_held_packets = 40000;
int max_held_packets();
// Tests lower it; 0 or less puts the default back. Returns the old value.
int set_max_held_packets(int limit);
// Number of records counted against the bound.
int held_packets();
// Times the freed memory of held records was asked to go back to the system
// (ask_memory_give_back, a malloc_trim on the give-back thread): after a
// peak of at least 4,096 records, each time the count falls to a quarter of
// the count at the last step, down to 64.
int memory_give_backs();

// Ordered by number, so a walk visits the newest record first.
extern std::map<int, pending_packet> pending_packets;
// Call-ID -> packet number; exactly one entry per record. Found by hash:
// the answer records of 32 s of registrations are a hundred thousand
// entries, too deep a tree for a look-up at every message. The entries of
// one Call-ID come in no particular order; records_of_call_id gives them
// oldest first.
typedef std::unordered_multimap<str, int, str_hash, str_equal> pending_callid_map;
extern pending_callid_map pending_packet_callids;
// The packet numbers of a Call-ID's records, oldest first (numbers count
// down, so a record made later has a smaller number). A copy taken before
// anything is sent: sending makes new records under the same Call-ID.
std::vector<int> records_of_call_id(const str& call_id);

// CSeq state of a dialog the server itself takes part in.
struct dialog_cseq {
    int next = 0;     // CSeq number of the next new request
    int invite = 0;   // CSeq number of the latest INVITE (reused by ACK and CANCEL)
};
// Key: "Call-ID local-tag", or the Call-ID alone without a tag.
extern std::map<str, dialog_cseq> dialog_cseqs;

// Sends a request or a response. Failures are logged and the message dropped.
void send_packet(const sip_packet& message);
// The same for a message the caller has no further use for: it becomes the
// record's packet without a copy.
void send_packet_moved(sip_packet&& message);
// Sends an answer that has no further use once sent: through a test's
// sender when one is set (null: none), else handed to send_packet_moved
// without a copy.
inline void send_answer_through(void (*sender)(const sip_packet&), sip_packet& answer) {
    if (sender)
        sender(answer);
    else
        send_packet_moved(std::move(answer));
}
// Transmits the record's packet once on its transport to its address. The
// label ("Tx" first transmission, "Tr" retransmission) goes to the trace.
void send_a_packet(pending_packet& record, const char* label);

// CSeq numbers of dialogs started by the server.
unsigned next_dialog_cseq(const str& method, const str& call_id, const str& tag);
void init_dialog_cseq(const str& call_id, const str& tag);
void erase_dialog_cseq(const str& call_id, const str& tag);

void link_pending_packet(const str& call_id, int number);
// Puts the record on a destination: the one writer of its transport and
// address. Records are indexed by destination, so that a refusal finds the
// records sent there without a walk over every record (after a flood, tens
// of thousands of records and thousands of refusals a second).
void set_pending_destination(pending_packet& record, int number, int transport, const ip_address& address);
// The numbers of the records on that destination that no earlier call
// handed out since they were put there, oldest first; `any` tells whether
// any record is on it at all. A record handed out and put on the same
// destination again comes again.
std::vector<int> take_records_at(int transport, const ip_address& address, bool& any);
// Records in the index of destinations (tests check it stays in step).
size_t indexed_destination_records();
// Removes the record and its Call-ID link; stops both its timers.
void remove_pending_packet(int number, const str& call_id);
// Empties both maps (the link's Reset command, tests).
void clear_pending_packets();

// The record of that number, or null. Never creates one.
pending_packet* find_pending_packet(int number);

// The branch parameter text ";branch=z9hG4bK-" + md5 of the transaction key.
str transaction_branch(const sip_packet& message);

// "udp" for 1, "tcp" for 2, "tls" for 3, else empty.
str transport_name(int transport);
// A destination as a target line of a pending packet ("udp 192.0.2.7 5060",
// then the socket's name when one is given): sent there as it stands.
str target_line(int transport, const ip_address& address, const str& socket_name = str());

// Status page: one line per record, newest first.
str print_pending_packets();
int pending_packets_size();
int dialog_cseqs_size();
