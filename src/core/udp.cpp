/*
 * Implements datagram sockets as handles onto one shared record that holds the descriptor, its
 * serial, the destination and the local address. Opening binds a fresh descriptor and stores it in
 * the record, so copies of the handle see the same socket, and closing goes through the record,
 * which tells the listener first. Sends go straight to the kernel, or wait in a per-thread store
 * that a flush empties in batches by descriptor. Receiving returns at once and, on failure, also
 * reads the socket's error queue. Open serials and an open/close counter let a watcher notice that
 * a descriptor number has changed hands.
 */
#include "core/udp.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"

// Atomic because a socket closes in whichever thread calls close or drops the last handle, while
// another thread may be changing the listener.
static std::atomic<udp_close_listener> close_listener{nullptr};
static std::atomic<uint64_t> open_close_count{0};

uint64_t udp_open_close_count() { return open_close_count.load(); }

void set_udp_close_listener(udp_close_listener listener) { close_listener = listener; }

// Shared state behind the handles. The destructor closes the socket, so dropping the last handle
// takes the same path as an explicit close: listener, descriptor, counter.
struct udp_record {
    int socket = -1;
    uint64_t open_serial = 0;   // see UDP::get_open_serial
    ip_address destination;
    int local_port = 0;
    str local_address;   // empty for the IPv4 wildcard; 16 bytes: IPv6 socket

    // The listener first: after ::close the number is no longer ours.
    void close_socket() {
        // Makes a repeated close harmless: after UDP::close the destructor finds -1 and neither
        // calls the listener nor counts again.
        if (socket < 0) return;
        if (udp_close_listener l = close_listener.load()) l(socket, open_serial);
        ::close(socket);
        socket = -1;
        open_close_count++;
    }
    ~udp_record() { close_socket(); }
};

// Starts at 1 because get_open_serial returns 0 for no open socket. The atomic increment gives two
// threads opening at the same time different numbers.
static std::atomic<uint64_t> next_open_serial{1};

// The record exists before any socket does, so a copy taken before open still sees the socket that
// is opened later.
UDP::UDP() : rec(std::make_shared<udp_record>()) {}

uint64_t UDP::get_open_serial() const { return rec && rec->socket >= 0 ? rec->open_serial : 0; }

// Datagrams kept by send_or_hold count too, since each carries a handle of its own. A moved-from
// handle has no record and gives 0.
int UDP::reference_count() const { return rec ? (int)rec.use_count() : 0; }

bool UDP::is_open() const { return rec && rec->socket >= 0; }

int UDP::get_socket() const { return rec ? rec->socket : -1; }

str UDP::get_local_address() const { return rec ? rec->local_address : str(); }

ip_address UDP::get_destination() const { return rec ? rec->destination : ip_address(); }

// Replaces whatever socket the record had. Past the port check, the old socket is closed before
// the new one is tried, so a failed open leaves the handle and its copies without a socket. The
// new descriptor enters the record only after a successful bind.
bool UDP::open(int port, const str& local_address, bool verbose) {
    if (port < 0 || port > 65535) {
        if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str("UDP: Illegal port number"), str::null);
        return false;
    }
    // A handle that was moved from has no record and gets a new one here.
    if (!rec) rec = std::make_shared<udp_record>();
    close();
    str text = local_address.empty() ? str() : ip_to_text(local_address, true);
    bool v6 = local_address.length() == 16;

    // Non-blocking from the start: no extra call per socket (legs open four).
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;

    int rc;
    if (v6) {
        if (local_address == c_0000000000000000) {
            int on = 1;
            // Confines the socket to IPv6, so that an IPv4 socket can bind the same port number
            // beside it.
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        sockaddr_in6 sa = to_sockaddr_in6(ip_address(local_address, port));
        rc = bind(fd, (sockaddr*)&sa, sizeof sa);
    } else {
        // A 4-byte address binds to it; anything else (and 255.255.255.255,
        // which does not convert) to the wildcard.
        ip_address a(local_address, port);
        if (local_address.length() != 4 || local_address == str((char)0xff, 4)) a.address = c_0_0_0_0;
        sockaddr_in sa = to_sockaddr_in(a);
        rc = bind(fd, (sockaddr*)&sa, sizeof sa);
    }
    if (rc != 0) {
        // Saved at once, because formatting and logging below may overwrite errno.
        int e = errno;
        if (verbose && log_enabled(LOG_GENERAL, 0)) {
            str msg;
            if (v6)
                msg = text.empty() ? str::format("UDP: bind() to port %d failed (errno=%d)", port, e)
                                   : str::format("UDP: bind() to port %s:%d failed (errno=%d)", text, port, e);
            else
                msg = text.empty() ? str::format("UDP: bind() to port %d failed", port)
                                   : str::format("UDP: bind() to port %s:%d failed", text, port);
            write_log(LOG_GENERAL, 0, msg, str::null);
        }
        ::close(fd);
        rec->socket = -1;
        rec->local_address = str();
        rec->local_port = 0;
        return false;
    }

    int on = 1;
    // Without this option Linux drops the ICMP errors of an unconnected
    // datagram socket; with it a refused datagram shows up at the next
    // receive (and in the error queue, which receive_from clears).
    if (v6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
    else
        setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);

    int level = verbose ? 7 : 9;
    if (log_enabled(LOG_GENERAL, level)) {
        str msg = port == 0 ? str::format("UDP: Opening socket on %s", text)
                            : str::format("UDP: Opening socket on %s:%d", text, port);
        write_log(LOG_GENERAL, level, msg, str::null);
    }
    rec->socket = fd;
    // Taken only once the bind has succeeded. Replacing an open socket moves the open/close
    // counter by two, one for the close and one for the open.
    rec->open_serial = next_open_serial++;
    open_close_count++;
    rec->local_address = local_address;
    // Stays 0 when the system chose the port; get_local_port then asks the kernel and stores the
    // answer.
    rec->local_port = port;
    return true;
}

// Acts on the shared record, so copies of this handle lose the socket too. The destination is kept
// and applies again after a new open.
void UDP::close() {
    if (!rec) return;
    rec->close_socket();
    rec->local_port = 0;
}

bool UDP::set_destination(const ip_address& dest) {
    if (!rec) {
        if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str("UDP::set destination: No socket"), str::null);
        return false;
    }
    rec->destination = dest;
    return true;
}

// Empty data is refused here and never becomes a zero-length datagram, although send_bytes itself
// accepts a length of 0.
bool UDP::send(const str& data, bool) {
    if (data.empty()) return false;
    return send_bytes(data.data(), data.length());
}

// Sends at most what data holds: n = 500 on 200 bytes sends 200.
bool UDP::send_prefix(const str& data, int n, bool) {
    if (data.empty() || n <= 0) return false;
    if (n > data.length()) n = data.length();
    return send_bytes(data.data(), n);
}

// The socket address of a destination; its length.
static socklen_t to_socket_address(const ip_address& d, sockaddr_storage& ss) {
    if (d.address.length() == 16) {
        sockaddr_in6 sa = to_sockaddr_in6(d);
        memcpy(&ss, &sa, sizeof sa);
        return sizeof sa;
    }
    sockaddr_in sa = to_sockaddr_in(d);
    memcpy(&ss, &sa, sizeof sa);
    return sizeof sa;
}

// A destination port of 0 counts as no destination. The socket is non-blocking, so a full send
// buffer gives false and the datagram is not queued for later.
bool UDP::send_bytes(const void* bytes, int length) {
    if (!rec || rec->destination.port == 0 || length < 0) return false;
    sockaddr_storage ss;
    socklen_t len = to_socket_address(rec->destination, ss);
    ssize_t n = sendto(rec->socket, bytes, (size_t)length, 0, (sockaddr*)&ss, len);
    // A refusal reported for an earlier datagram fails the next send once
    // (and is cleared by it); this datagram has not been sent, so try again.
    if (n < 0 && errno == ECONNREFUSED) n = sendto(rec->socket, bytes, (size_t)length, 0, (sockaddr*)&ss, len);
    return n == length;
}

namespace {

// One kept datagram. The address is converted when the datagram is kept, so a later
// set_destination does not redirect it.
struct held_datagram {
    UDP socket;   // keeps the descriptor open until the datagram is out
    int fd = -1;
    sockaddr_storage address;
    socklen_t address_length = 0;
    // An offset and not a pointer, because appending further datagrams may move the string's
    // storage.
    size_t offset = 0;   // in held_datagrams::bytes
    size_t length = 0;
};

// The entries index into bytes, so both are filled together and cleared together.
struct held_datagrams {
    bool hold = false;
    std::vector<held_datagram> sends;
    std::string bytes;   // the datagrams one after the other
};

// Only a flush sends these: datagrams still kept when the thread ends are destroyed unsent.
thread_local held_datagrams this_thread_held;

// Sends sends[from, to), all on one descriptor, in as few calls as the
// kernel takes them.
void send_held_run(held_datagrams& h, size_t from, size_t to) {
    // The run fits because send_or_hold flushes before the store would exceed the bound. The
    // headers point into h.sends and h.bytes, so neither may change until the loop below has
    // finished.
    mmsghdr messages[udp_held_sends_bound];
    iovec parts[udp_held_sends_bound];
    size_t n = to - from;
    for (size_t i = 0; i < n; i++) {
        held_datagram& s = h.sends[from + i];
        parts[i].iov_base = h.bytes.data() + s.offset;
        parts[i].iov_len = s.length;
        memset(&messages[i], 0, sizeof messages[i]);
        messages[i].msg_hdr.msg_name = &s.address;
        messages[i].msg_hdr.msg_namelen = s.address_length;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int fd = h.sends[from].fd;
    size_t done = 0;
    bool retried = false;
    // Each pass sends some datagrams, repeats one, or skips one. With five queued, a result of 3
    // resumes at the fourth; if that one fails for good it is dropped and the fifth is still
    // tried.
    while (done < n) {
        int sent = sendmmsg(fd, messages + done, (unsigned)(n - done), 0);
        if (sent > 0) {
            done += (size_t)sent;
            retried = false;
            continue;
        }
        // As send_bytes: a refusal reported for an earlier datagram fails
        // the next send once; try that one again. Any other failure drops
        // the datagram, as a failed sendto would.
        if (sent < 0 && (errno == EINTR || (errno == ECONNREFUSED && !retried))) {
            // Allows one repeat per refusal, so a destination that keeps refusing cannot hold the
            // loop. An interrupted call does not use up that repeat.
            retried = errno == ECONNREFUSED;
            continue;
        }
        done++;
        retried = false;
    }
}

}  // namespace

// True for a kept datagram says nothing about its delivery, as a later failure in the flush is not
// reported back. The checks that send_bytes would make are done now, while the caller can still be
// told.
bool UDP::send_or_hold(const str& data) {
    if (!this_thread_held.hold) return send(data);
    if (data.empty() || !rec || rec->destination.port == 0 || rec->socket < 0) return false;
    // With 64 already kept, those go out first and this one becomes the first of a new batch,
    // which preserves the order.
    if ((int)this_thread_held.sends.size() >= udp_held_sends_bound) udp_flush_held_sends();
    // Made with the handle: a default UDP would make a record of its own.
    held_datagram s{*this, rec->socket, {}, 0, 0, 0};
    s.address_length = to_socket_address(rec->destination, s.address);
    s.offset = this_thread_held.bytes.size();
    s.length = (size_t)data.length();
    this_thread_held.bytes.append((const char*)data.data(), s.length);
    this_thread_held.sends.push_back(std::move(s));
    return true;
}

void udp_hold_sends(bool hold) {
    // Flushed before the flag drops, so an earlier kept datagram cannot be overtaken by a later
    // direct send from this thread.
    if (!hold) udp_flush_held_sends();
    this_thread_held.hold = hold;
}

bool udp_sends_held() { return this_thread_held.hold; }

int udp_held_send_count() { return (int)this_thread_held.sends.size(); }

void udp_flush_held_sends() {
    held_datagrams& h = this_thread_held;
    size_t from = 0;
    // Runs one step past the end so that the last run is closed too. Descriptors 5, 5, 7, 5 give
    // three runs: the first two entries, the third, and the fourth. Only neighbours are joined,
    // which keeps the overall order.
    for (size_t i = 1; i <= h.sends.size(); i++)
        if (i == h.sends.size() || h.sends[i].fd != h.sends[from].fd) {
            send_held_run(h, from, i);
            from = i;
        }
    // Releases the handles, which may close sockets and call the close listener, so it has to come
    // after the sending.
    h.sends.clear();
    h.bytes.clear();
}

// Media sockets hear the same sender datagram after datagram: keep the
// address when its bytes did not change instead of building it again.
static void set_address_bytes(str& address, const void* bytes, int n) {
    const byte* b = (const byte*)bytes;
    // A different length, as for an address not yet filled or one of the other family, goes
    // straight to rebuilding.
    if (address.length() == n) {
        int i = 0;
        while (i < n && address.at(i) == b[i]) i++;
        if (i == n) return;
    }
    address = str(bytes, n);
}

// Reads at most one datagram. Empty data can mean an error, nothing waiting, or a zero-length
// datagram; the last of these leaves its sender's address and port in sender and logs nothing.
void UDP::receive_from(str& data, ip_address& sender, void* buffer, int length, bool) {
    data = str();
    int fd = rec ? rec->socket : -1;
    bool v6 = rec && rec->local_address.length() == 16;
    sockaddr_storage from;
    memset(&from, 0, sizeof from);
    socklen_t expected = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socklen_t from_len = expected;
    if (length < 0) length = 0;
    ssize_t n = recvfrom(fd, buffer, (size_t)length, MSG_DONTWAIT, (sockaddr*)&from, &from_len);
    // Kept for the log text, because the error queue read below can overwrite errno.
    int err = errno;

    auto set_sender = [&]() {
        if (v6) {
            const sockaddr_in6* sa = (const sockaddr_in6*)&from;
            set_address_bytes(sender.address, &sa->sin6_addr, 16);
            sender.port = ntohs(sa->sin6_port);
        } else {
            const sockaddr_in* sa = (const sockaddr_in*)&from;
            set_address_bytes(sender.address, &sa->sin_addr, 4);
            sender.port = ntohs(sa->sin_port);
        }
    };
    if (from_len == expected) {
        set_sender();
    } else {
        if (log_enabled(LOG_GENERAL, 0))
            write_log(LOG_GENERAL, 0, str::format("UDP: from size = %d", (int)from_len), str::null);
        sender = ip_address();
    }

    if (n > 0) {
        data = str(buffer, (int)n);
        return;
    }
    // A zero-length datagram is not an error, so the error queue is left alone.
    if (n == 0) return;

    // Clear the pending socket error (an ICMP report such as port
    // unreachable); the queued report names the address that refused.
    memset(&from, 0, sizeof from);
    // recvfrom uses this as both input and output, so it is set back to the full address size.
    from_len = expected;
    // Removes one queued report. If none is queued, the address stays zeroed and sender ends up
    // with port 0.
    recvfrom(fd, buffer, (size_t)length, MSG_DONTWAIT | MSG_ERRQUEUE, (sockaddr*)&from, &from_len);
    set_sender();

    if (!log_enabled(LOG_GENERAL, 5)) return;
    str msg;
    switch (err) {
    case EBADF: msg = "UDP: recvfrom returns EBADF"; break;
    case ECONNREFUSED: msg = str::format("UDP: recvfrom returns ECONNREFUSED %s", address_to_text(sender)); break;
    case ENOTCONN: msg = "UDP: recvfrom returns ENOTCONN"; break;
    case ENOTSOCK: msg = "UDP: recvfrom returns ENOTSOCK"; break;
    case EAGAIN: msg = "UDP: recvfrom returns EAGAIN"; break;
    case EINTR: msg = "UDP: recvfrom returns EINTR"; break;
    case EFAULT: msg = "UDP: recvfrom returns EFAULT"; break;
    case EINVAL: msg = "UDP: recvfrom returns EINVAL"; break;
    case ENOENT: msg = "UDP: recvfrom returns ENOENT"; break;
    default: msg = str::format("UDP: recvfrom returns error %d", err); break;
    }
    write_log(LOG_GENERAL, 5, msg, str::null);
}

void UDP::receive(str& data, ip_address& sender) {
    // A UDP length field has 16 bits, so no datagram is cut off. The buffer takes 64 KB of the
    // calling thread's stack.
    char buffer[65536];
    receive_from(data, sender, buffer, sizeof buffer);
}

// Asks the kernel only while the stored port is 0, as after open(0, ...), and then remembers the
// answer. close resets it, so the next socket does not report the old port. A failed query gives 0
// and is tried again next time.
int UDP::get_local_port() {
    if (!rec || rec->socket == -1) return 0;
    if (rec->local_port < 1) {
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        if (getsockname(rec->socket, (sockaddr*)&ss, &len) != 0) return 0;
        if (ss.ss_family == AF_INET6)
            rec->local_port = ntohs(((sockaddr_in6*)&ss)->sin6_port);
        else
            rec->local_port = ntohs(((sockaddr_in*)&ss)->sin_port);
    }
    return rec->local_port;
}

void UDP::set_tos(const str& tos) {
    int value = parse_tos(tos);
    // parse_tos stays within 0 to 224, so the narrowing loses nothing.
    unsigned char b = (unsigned char)value;
    int fd = rec ? rec->socket : -1;
    if (setsockopt(fd, IPPROTO_IP, IP_TOS, &b, 1) != 0) {
        if (log_enabled(LOG_GENERAL, 1)) write_log(LOG_GENERAL, 1, str("UDP: TOS could not be set"), str::null);
    }
}

void UDP::join_multicast_group(const str& group) {
    ip_mreq m;
    memset(&m, 0, sizeof m);
    // The group's bytes are already in network order and are copied as they stand; a group shorter
    // than four bytes is filled up with zeros.
    byte b[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4 && i < group.length(); i++) b[i] = (byte)group.at(i);
    memcpy(&m.imr_multiaddr, b, 4);
    // Leaves the choice of interface to the kernel.
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    int fd = rec ? rec->socket : -1;
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0) {
        if (log_enabled(LOG_GENERAL, 8))
            write_log(LOG_GENERAL, 8, str::format("Joined multicast group %s", ip_to_text(group, false)), str::null);
    } else {
        if (log_enabled(LOG_GENERAL, 0))
            write_log(LOG_GENERAL, 0, str::format("Could not join multicast group %s", ip_to_text(group, false)),
                      str::null);
    }
}

// One sample lasts 125 microseconds: 2 s and 500000 us give 16000 + 4000 = 20000. A remainder
// below 125 us is dropped.
int64_t time_to_8khz(int64_t seconds, int64_t microseconds) { return seconds * 8000 + microseconds / 125; }

// The kernel keeps only the stamp of the latest datagram read, so ask before reading the next one.
int64_t UDP::get_receive_time_8khz() {
    if (!rec || rec->socket < 0) return 0;
    timeval tv;
    if (ioctl(rec->socket, SIOCGSTAMP, &tv) != 0) return 0;
    return time_to_8khz(tv.tv_sec, tv.tv_usec);
}

// Plain numbers are taken as the whole byte, not as a code point to be shifted: "46" gives 46,
// while "ef" gives 184. Text of no known form gives 0.
int parse_tos(const str& text) {
    int v = 0;
    int n = text.length();
    if (text.is_integer()) {
        v = text.to_int();
    } else if (n == 3 && (text.at(0) | 0x20) == 'c' && (text.at(1) | 0x20) == 's') {
        // The class sits in the top three bits: "cs5" gives 32 * 5 = 160. Setting bit 0x20 in the
        // comparison above accepts either letter case.
        v = 32 * ((int)text.at(2) - '0');
    } else if (n == 4 && (text.at(0) | 0x20) == 'a' && (text.at(1) | 0x20) == 'f') {
        // Class in the top three bits, drop precedence from bit 3 up: "af41" gives 128 + 8 = 136.
        v = 32 * ((int)text.at(2) - '0') + 8 * ((int)text.at(3) - '0');
    } else if (text.equals_nocase("ef")) {
        v = 184;
    }
    // The third and fourth characters are not checked to be digits, so the limits also catch odd
    // text: "cs9" comes to 288 and is cut to 224.
    if (v < 0) v = 0;
    if (v > 224) v = 224;
    return v;
}
