// Stream sockets: TCP is one connection (outgoing or accepted), TCP_listener
// one listening socket. Handles share reference-counted records; a socket
// closes with the last handle. Nothing here waits: connections are used in
// non-blocking mode inside the callers' poll loops, and output the kernel
// does not take at once stays pending in the record until the next send.
//
// Records carry no lock: a handle and its copies are used by one thread at a
// time (the thread owning the connection, or under the owner's lock).
#pragma once

#include <memory>

#include "core/ip.h"
#include "core/str.h"

struct tcp_record;
struct tcp_listener_record;

class TCP_listener {
public:
    TCP_listener();                                    // fresh record
    TCP_listener(const TCP_listener&) = default;
    TCP_listener& operator=(const TCP_listener&) = default;
    ~TCP_listener() = default;

    int get_socket() const;
    int get_port() const;
    int get_backlog() const;
    str get_bind_address() const;
    void close();

private:
    friend class TCP;
    std::shared_ptr<tcp_listener_record> rec;
};

class TCP {
public:
    TCP() = default;                   // empty handle
    TCP(const TCP&) = default;
    TCP& operator=(const TCP&) = default;
    ~TCP() = default;

    // Lets go of the record (the socket closes when this was the last handle).
    void release();
    bool empty() const { return !rec; }

    // False when the connection cannot even be started; errno then holds
    // the reason (no route, refused) for the caller's log.
    bool connect(const ip_address& dest, bool nonblocking);
    static TCP connect_nonblocking(const ip_address& dest);
    // Accepts one connection from a listener whose socket is readable; the
    // result holds socket -1 when accept failed or the peer is blocked.
    static TCP accept(const TCP_listener& listener);

    // Appends data to the pending output and makes one send() of at most
    // 65536 bytes. True when the bytes were taken or wait for later.
    bool send(const str& data);
    void append_pdu(const str& data);
    str take_pending();
    int pending_length() const;
    str receive();                     // empty: peer closed, error or nothing
    void close();

    int get_socket() const;            // -1 for none (and for an empty handle)
    bool is_open() const { return get_socket() >= 0; }
    ip_address get_peer_address() const;
    ip_address get_local_address();
    void set_tos(const str& tos);
    void set_linger();

    static bool listen(TCP_listener& listener, int port, const str& bind_address);
    static void set_backlog(TCP_listener& listener, int backlog);

    int reference_count() const;

    // The check accept applies to a peer address: the frame installs the IP
    // access list's is_address_allowed at start-up; null restores the
    // default, which accepts every address. Set before any accept runs.
    static void set_access_check(bool (*check)(const str& address));

private:
    std::shared_ptr<tcp_record> rec;
};
