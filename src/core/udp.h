// Datagram sockets. A UDP handle is one pointer to a shared record; copies
// share it and the socket closes when the last handle lets go. Sockets are
// non-blocking once open; receiving never waits.
//
// A record has no lock: each handle is used by the thread that owns the
// socket, or under the lock that guards its owner.
#pragma once

#include <cstdint>
#include <memory>

#include "core/ip.h"
#include "core/str.h"

struct udp_record;

class UDP {
public:
    UDP();                                   // fresh record, no socket
    UDP(const UDP& o) = default;             // shares the record
    UDP& operator=(const UDP& o) = default;  // shares o's record, releases the old one
    UDP(UDP&& o) = default;                  // o is left without a record
    UDP& operator=(UDP&& o) = default;
    ~UDP() = default;

    // Port 0..65535 (0: the system chooses); local address empty for the
    // IPv4 wildcard, 16 bytes for an IPv6 socket.
    bool open(int port, const str& local_address, bool verbose);
    void close();
    bool is_open() const;
    int get_socket() const;                  // -1 when there is none
    // A number that no other socket opened by this process had: tells a
    // socket from a later one that got the same descriptor number (a watcher
    // that keeps descriptors registered needs that). 0 when none is open.
    uint64_t get_open_serial() const;

    bool set_destination(const ip_address& dest);
    ip_address get_destination() const;

    bool send(const str& data, bool flag = false);
    bool send_prefix(const str& data, int n, bool flag = false);
    bool send_bytes(const void* bytes, int length);
    // The same as send, except while the calling thread holds its sends
    // (udp_hold_sends): then the datagram is kept, with this socket and its
    // destination as they are now, and goes out at the thread's next
    // udp_flush_held_sends. True when sent or kept.
    bool send_or_hold(const str& data);

    // data is empty when nothing was received (errors are logged).
    void receive_from(str& data, ip_address& sender, void* buffer, int length, bool flag = false);
    void receive(str& data, ip_address& sender);

    int get_local_port();
    str get_local_address() const;
    void set_tos(const str& tos);
    void join_multicast_group(const str& group);
    // Kernel arrival time of the last datagram read, in 8 kHz samples since
    // 1970; 0 when the platform gives none.
    int64_t get_receive_time_8khz();

    int reference_count() const;

private:
    std::shared_ptr<udp_record> rec;
};

// Told of every UDP socket just before its descriptor is closed (by
// UDP::close or by the last handle letting go), with the socket's open
// serial, in the closing thread. A watcher that keeps descriptors
// registered (the media thread's epoll set) drops the socket here, while
// the number is still the socket's: once closed, the number may belong to
// anything another thread opens. One listener; nullptr removes it. The
// listener must not close a UDP socket itself.
using udp_close_listener = void (*)(int fd, uint64_t open_serial);
void set_udp_close_listener(udp_close_listener listener);

// How many UDP sockets have been opened and closed in the process so far:
// a watcher that keeps a list of sockets rebuilds it only when this moved.
// Any thread.
uint64_t udp_open_close_count();

// Type-of-service text ("46", "EF", "cs5", "af41") to the IP_TOS byte 0..224.
int parse_tos(const str& text);

// A kernel time stamp in units of one 8 kHz sample.
int64_t time_to_8khz(int64_t seconds, int64_t microseconds);

// Datagrams a thread sends while it holds a lock that other threads wait
// for: with its sends held, UDP::send_or_hold keeps them (at most
// udp_held_sends_bound of them; one more sends those first), and
// udp_flush_held_sends sends them in order, those of one socket with one
// system call, once the thread has let go of the lock. Each kept datagram
// keeps its socket open (a handle on it) until it is sent. Per thread;
// nothing here is shared between threads.
const int udp_held_sends_bound = 64;
void udp_hold_sends(bool hold);
bool udp_sends_held();
// Datagrams kept by this thread and not yet sent.
int udp_held_send_count();
// Sends what this thread kept; a datagram the kernel refuses is dropped, as
// a failed send would be. Does nothing when nothing is kept.
void udp_flush_held_sends();
