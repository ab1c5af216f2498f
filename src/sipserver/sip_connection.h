// sip_connection: one SIP TCP or TLS connection, accepted on a SIP
// listening socket or opened by the exchange to send, kept in
// sip_connections by its key (the peer's address and port as
// address_to_text writes them), which is also its local socket name.
//
// Each connection is served by a thread of its own (sip_threads maps the
// thread's number to the key). The thread holds srv_run_mutex except while
// it waits on its socket with poll(); everything it does with the
// connection, including the whole receive path of a message, runs under
// the mutex. Because the tables change while the mutex is released, the
// thread finds its connection again by key after every wait and after every
// step that may have released the mutex, and ends when the entry is gone or
// now belongs to another thread (field `thread`).
//
// A connection accepted while an entry with the same key still exists
// (the peer reconnected from the same address and port) replaces that
// entry: the new connection takes over its registrations, the old socket is
// shut down so that the old thread wakes, and the old thread, finding an
// entry that is no longer its own, ends without touching it.
//
// All tables are guarded by srv_run_mutex.
#pragma once

#include <atomic>
#include <map>
#include <set>

#include "core/ip.h"
#include "core/str.h"
#include "core/tcp.h"
#include "core/time.h"
#include "security/tls.h"

struct sip_listen_entry;
class tunnel_packet;

// Largest amount of received plaintext that may wait without forming a
// unit; beyond it the connection is closed ("Received too long packet").
constexpr int max_connection_buffer = 65536;

// What the framing left of a connection after new plaintext.
enum connection_state {
    connection_open = 0,     // keep serving it
    connection_gone = 1,     // the entry left the table (or is another thread's) meanwhile
    connection_broken = 2,   // the stream cannot be framed any more: close it
};

struct sip_connection {
    str key;
    str receive_buffer;        // plaintext not yet cut into units
    // TLS endpoint, used only with the TLS flag: server side for accepted
    // connections, switched to client side by the sending code.
    ::tls endpoint;
    bool tls = false;
    TCP socket;
    int idle_timeout = 8;      // seconds; 8 again at every copy
    std::set<str> registrations;   // Call-IDs of registrations bound to it
    rtimestamp last_unit;
    int outbound = 0;          // a client registered with outbound support
    int thread = 0;            // number of the thread serving it; 0 until one claims it

    // Live sip_connection objects (status dump).
    static std::atomic<int> objects;

    sip_connection() { objects++; }
    sip_connection(const sip_connection& o);
    sip_connection& operator=(const sip_connection& o);
    ~sip_connection() { objects--; }

    // Sends bytes to the peer: for a TLS connection they are application
    // data given to the endpoint (kept until its handshake is done), and
    // the records it returns go to the socket. False when the socket did
    // not take them.
    bool send(const str& bytes);
    // The bytes go to the socket as they are; what the kernel does not take
    // now stays queued until the socket is writable.
    bool send_raw(const str& bytes);

    // Appends received plaintext and cuts it into units: keep-alive blanks
    // (echoed with the outbound mark), STUN messages, tunnel packets and SIP
    // messages, in the order they arrive. The delivered units may change the
    // tables: `this` is not used after the first delivery, the connection
    // is found again by key and thread number.
    connection_state receive(const str& plaintext);
    // Answers one STUN message that came in the stream.
    void answer_stun(const str& message);
    // Passes the SIP message of a tunnel packet on, as from a socket of its
    // own ("t:" and the key).
    void receive_tunnel_packet(const tunnel_packet& packet);
    // TLS: the bytes read from the socket go through the endpoint; its
    // handshake and alert records go out at once, a certificate it rejected
    // is reported. Returns the application data.
    str read_tls(const str& bytes);
    // Reports the peer certificate the endpoint rejected to the call-control
    // half ("rc" as server, "rs" as client).
    void report_rejected_certificate();
};

extern std::map<str, sip_connection> sip_connections;
// Thread number -> connection key, one entry per connection thread.
extern std::map<int, str> sip_threads;
// Number of the last connection thread; never reused.
extern int sip_thread_number;
// Most connection threads at a time (setting sip_threads, read when the SIP
// network thread starts).
extern int max_sip_threads;

// The entry with that key served by that thread; null when gone or when
// the entry now belongs to another thread. Caller holds srv_run_mutex.
sip_connection* find_sip_connection(const str& key, int thread);

// Accepts one connection from a readable listening socket and starts its
// thread. Caller holds srv_run_mutex.
void accept_sip_connection(const sip_listen_entry& listener);
// Starts the detached thread of a connection entered under that number in
// sip_threads, with the stack size of setting thread_stack_size. Caller
// holds srv_run_mutex; it is released while the thread is created. When the
// thread cannot be created, the number and its connection leave the tables.
void start_sip_thread(int number);
// The thread's body: serves the connection of that number and removes it
// (with its registrations) when the loop ends.
void* run_sip_connection(int number);
// The connection loop; srv_run_mutex held on entry and on return.
void sip_connection_thread(const str& key, int number);
// Removes each registration of a copy of the set ("Registration %s closed
// connection, removing it"). Caller holds srv_run_mutex.
void remove_connection_registrations(const std::set<str>& registrations);
// Number of connection threads; takes srv_run_mutex itself.
int sip_threads_size();

// Where the framing delivers SIP messages; receive_sip_packet unless a test
// installed its own. Returns the previous receiver.
typedef void (*connection_receiver)(const str& socket_name, const str& text, const ip_address& source,
                                    const str& transport);
connection_receiver set_connection_receiver(connection_receiver receiver);
