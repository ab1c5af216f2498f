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
