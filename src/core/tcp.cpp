/*
 * Runs TCP connections and listening sockets over the system's socket calls, for IPv4 and IPv6.
 * listen binds a socket and makes it listen, accept turns a waiting peer into a connection after
 * the access check, and connect starts an outgoing one. Output collects in the record's pending
 * text: append_pdu just queues, while send queues and then passes one chunk to the kernel, so
 * bytes left over need a further send call. The shared record holds the descriptor, so closing
 * through one handle closes it for its copies too. Failures show up as false, an empty text or
 * socket -1.
 */
#include "core/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "core/udp.h"

struct tcp_listener_record {
    int socket = -1;
    int backlog = 0;
    int port = 0;
    str bind_address;   // empty for the IPv4 wildcard

    ~tcp_listener_record() {
        if (socket >= 0) ::close(socket);
    }
};

// pending holds output in stream order that the kernel has not taken yet. The destructor closes
// the descriptor, so -1 must stand for "no socket".
struct tcp_record {
    int socket = -1;
    str pending;
    // Keeps the listener record (and its socket) alive while a connection
    // accepted from it exists.
    std::shared_ptr<tcp_listener_record> listener;
    ip_address peer;
    // Port 0 means not looked up yet; get_local_address fills this in.
    ip_address local;

    ~tcp_record() {
        if (socket >= 0) ::close(socket);
    }
};

// Until the frame installs the IP access list at start-up, every peer is
// accepted: with no list loaded the access list allows every address too.
static bool allow_every_address(const str&) { return true; }
// Never null, because set_access_check puts the default in place of null; accept calls it without
// a test.
static bool (*access_check)(const str&) = allow_every_address;

void TCP::set_access_check(bool (*check)(const str&)) { access_check = check ? check : allow_every_address; }

// Upper limit for one send call: of 100000 pending bytes at most 65536 go out at once, and at
// least 34464 wait.
static const int max_send_chunk = 65536;
static const int receive_buffer_size = 32768;

static void log_line(int level, const str& text) {
    if (log_enabled(LOG_GENERAL, level)) write_log(LOG_GENERAL, level, text, str::null);
}

// Takes the descriptor by reference to store -1 in it. A second close, or the record's destructor,
// then cannot close a number the system has since given to another socket.
static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

static bool set_nonblocking(int fd) {
    int on = 1;
    return ioctl(fd, FIONBIO, &on) == 0;
}

// ---------------------------------------------------------------------------
// Listener handle

TCP_listener::TCP_listener() : rec(std::make_shared<tcp_listener_record>()) {}

int TCP_listener::get_socket() const { return rec ? rec->socket : -1; }
int TCP_listener::get_port() const { return rec ? rec->port : 0; }
int TCP_listener::get_backlog() const { return rec ? rec->backlog : 0; }
str TCP_listener::get_bind_address() const { return rec ? rec->bind_address : str(); }

// The port, backlog and bind address stay readable after the close.
void TCP_listener::close() {
    if (rec) close_fd(rec->socket);
}

// ---------------------------------------------------------------------------
// Connection handle

void TCP::release() { rec.reset(); }

int TCP::reference_count() const { return rec ? (int)rec.use_count() : 0; }

int TCP::get_socket() const { return rec ? rec->socket : -1; }

int TCP::pending_length() const { return rec ? rec->pending.length() : 0; }

// Starts with a new record, so copies of the old handle keep their connection. On failure the
// record stays, with socket -1 and the peer that was tried. In non-blocking mode true may mean
// that the connection is still being set up.
bool TCP::connect(const ip_address& dest, bool nonblocking) {
    release();
    rec = std::make_shared<tcp_record>();
    rec->peer = dest;

    // A port beyond 16 bits would be cut to another, wrong port.
    if (dest.port < 0 || dest.port > 65535) {
        log_line(3, str::format("Could not connect to %s", address_to_text(dest)));
        return false;
    }
    // 16 raw bytes mean IPv6; every other length takes the IPv4 path.
    bool v6 = dest.address.length() == 16;
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_line(0, str::format("Could not open a socket for %s", address_to_text(dest)));
        return false;
    }
    if (nonblocking && !set_nonblocking(fd)) {
        ::close(fd);
        log_line(0, str("Could not set socket for non blocking IO"));
        return false;
    }
    int rc;
    if (v6) {
        sockaddr_in6 sa = to_sockaddr_in6(dest);
        rc = ::connect(fd, (sockaddr*)&sa, sizeof sa);
    } else {
        sockaddr_in sa = to_sockaddr_in(dest);
        rc = ::connect(fd, (sockaddr*)&sa, sizeof sa);
    }
    // EINPROGRESS is the normal answer of a non-blocking connect: the handshake goes on and its
    // result comes later on the socket.
    if (rc != 0 && errno != EINPROGRESS) {
        // The caller may name the reason (no route, refused) from errno.
        int error = errno;
        log_line(3, str::format("Could not connect to %s", address_to_text(dest)));
        ::close(fd);
        // Logging and closing can both change errno, so it is put back last.
        errno = error;
        return false;
    }
    rec->socket = fd;
    rec->peer = dest;
    return true;
}

TCP TCP::connect_nonblocking(const ip_address& dest) {
    TCP t;
    t.connect(dest, true);
    return t;
}

// The result has a record even when nothing was accepted, so callers must test is_open and not
// empty.
TCP TCP::accept(const TCP_listener& listener) {
    TCP t;
    t.rec = std::make_shared<tcp_record>();
    t.rec->listener = listener.rec;
    if (!listener.rec) return t;

    bool v6 = listener.rec->bind_address.length() == 16;
    sockaddr_storage from;
    memset(&from, 0, sizeof from);
    socklen_t len = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int fd = ::accept4(listener.rec->socket, (sockaddr*)&from, &len, SOCK_CLOEXEC);
    if (fd < 0) return t;
    t.rec->socket = fd;

    if (from.ss_family == AF_INET6) {
        const sockaddr_in6* sa = (const sockaddr_in6*)&from;
        t.rec->peer = ip_address(str(&sa->sin6_addr, 16), ntohs(sa->sin6_port));
    } else {
        const sockaddr_in* sa = (const sockaddr_in*)&from;
        t.rec->peer = ip_address(str(&sa->sin_addr, 4), ntohs(sa->sin_port));
    }

    // The peer's address is known only once the connection is accepted, so a blocked peer is
    // accepted first and closed at once.
    if (!access_check(t.rec->peer.address)) {
        log_line(8, str::format("Rejecting blacklisted IP address %s", ip_to_text(t.rec->peer.address, true)));
        close_fd(t.rec->socket);
        return t;
    }
    // Called for its side effect: the local address is stored while the socket is open and can
    // still be read after a close.
    t.get_local_address();
    if (!set_nonblocking(t.rec->socket)) {
        close_fd(t.rec->socket);
        log_line(0, str("Could not set non blocking IO"));
    }
    return t;
}

// Calling this with an empty text just pushes out what is pending.
bool TCP::send(const str& data) {
    if (!rec) {
        log_line(1, str::format("Could not send via TCP: %d bytes", data.length()));
        return false;
    }
    if (rec->socket == -1) {
        log_line(1, str::format("Could not send via TCP: %d bytes", data.length()));
        rec->pending = str();
        return false;
    }
    // New bytes go behind the older ones, which keeps the stream in order when an earlier send was
    // cut short.
    if (!data.empty()) rec->pending += data;
    if (rec->pending.empty()) return true;

    int chunk = rec->pending.length() < max_send_chunk ? rec->pending.length() : max_send_chunk;
    // MSG_NOSIGNAL turns a write to a connection closed by the peer into an error return; without
    // it SIGPIPE could end the process. MSG_DONTWAIT keeps the call from waiting even on a
    // blocking socket.
    ssize_t n = ::send(rec->socket, rec->pending.data(), (size_t)chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        // A full kernel buffer or an interrupted call is no failure: the bytes stay pending for
        // the next send.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
        log_line(5, str::format("Could not send %d bytes", rec->pending.length()));
        // After a real error the queue is dropped, but the socket stays open until the caller
        // closes it.
        rec->pending = str();
        return false;
    }
    // With 10 bytes pending and 4 taken, the last 6 stay for the next call.
    if (n >= rec->pending.length())
        rec->pending = str();
    else
        rec->pending = rec->pending.substr((int)n);
    return true;
}

void TCP::append_pdu(const str& data) {
    if (!rec) {
        log_line(0, str("Could not append PDU because no connection reference available"));
        return;
    }
    rec->pending += data;
}

// Hands the unsent output to the caller and empties the queue, so this connection will not send
// those bytes.
str TCP::take_pending() {
    if (!rec) return str();
    str p = rec->pending;
    rec->pending = str();
    return p;
}

str TCP::receive() {
    if (!rec || rec->socket < 0) return str();
    char buffer[receive_buffer_size];
    // One call reads at most 32768 bytes; the rest waits in the kernel for the next call.
    ssize_t n = ::recv(rec->socket, buffer, sizeof buffer, 0);
    if (n <= 0) return str();
    return str(buffer, (int)n);
}

void TCP::close() {
    if (rec) close_fd(rec->socket);
}

ip_address TCP::get_peer_address() const { return rec ? rec->peer : ip_address(); }

ip_address TCP::get_local_address() {
    if (!rec) return ip_address();
    // Asks the system once and keeps the answer; while the port is still 0, the next call asks
    // again.
    if (rec->local.port == 0 && rec->socket >= 0) {
        sockaddr_storage ss;
        socklen_t len = sizeof ss;
        if (getsockname(rec->socket, (sockaddr*)&ss, &len) == 0) {
            if (ss.ss_family == AF_INET6) {
                const sockaddr_in6* sa = (const sockaddr_in6*)&ss;
                rec->local = ip_address(str(&sa->sin6_addr, 16), ntohs(sa->sin6_port));
            } else {
                const sockaddr_in* sa = (const sockaddr_in*)&ss;
                rec->local = ip_address(str(&sa->sin_addr, 4), ntohs(sa->sin_port));
            }
        }
    }
    return rec->local;
}

void TCP::set_tos(const str& tos) {
    if (!rec || rec->socket < 0) return;
    unsigned char b = (unsigned char)parse_tos(tos);
    if (setsockopt(rec->socket, IPPROTO_IP, IP_TOS, &b, 1) != 0) log_line(1, str("TCP: TOS could not be set"));
}

void TCP::set_linger() {
    if (!rec || rec->socket < 0) return;
    linger l;
    l.l_onoff = 1;
    // Linger on with time zero makes close reset the connection at once and discard data the
    // kernel has not sent.
    l.l_linger = 0;
    if (setsockopt(rec->socket, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0)
        log_line(1, str::format("TCP: SO_LINGER could not be set, code %d", errno));
}

// ---------------------------------------------------------------------------
// Listening

bool TCP::listen(TCP_listener& listener, int port, const str& bind_address) {
    if (!listener.rec) listener.rec = std::make_shared<tcp_listener_record>();
    tcp_listener_record& r = *listener.rec;
    // The old socket must go first, as it may hold the very port to be bound. A failure below
    // therefore leaves the listener without a socket.
    close_fd(r.socket);
    // A new socket has not been put into listening state yet, whatever the
    // old one had.
    r.backlog = 0;
    str text = bind_address.empty() ? str() : ip_to_text(bind_address, true);
    bool v6 = bind_address.length() == 16;
    // A port beyond 16 bits would be cut to another, wrong port.
    if (port < 0 || port > 65535) {
        if (text.empty())
            log_line(0, str::format("Could not bind socket to port %d", port));
        else
            log_line(0, str::format("Could not bind socket to port %d on IP %s", port, text));
        return false;
    }

    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_line(0, str("Could not open socket"));
        return false;
    }
    // A restart must not be refused while old connections of the previous
    // process sit in TIME_WAIT on this port.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int rc;
    if (v6) {
        // Limits the IPv6 wildcard to IPv6, so that an IPv4 wildcard socket can listen on the same
        // port beside it.
        if (bind_address == c_0000000000000000) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 sa = to_sockaddr_in6(ip_address(bind_address, port));
        rc = bind(fd, (sockaddr*)&sa, sizeof sa);
    } else {
        ip_address a(bind_address, port);
        if (bind_address.length() != 4 || bind_address == str((char)0xff, 4)) a.address = c_0_0_0_0;
        sockaddr_in sa = to_sockaddr_in(a);
        rc = bind(fd, (sockaddr*)&sa, sizeof sa);
    }
    if (rc != 0) {
        ::close(fd);
        if (text.empty())
            log_line(0, str::format("Could not bind socket to port %d", port));
        else
            log_line(0, str::format("Could not bind socket to port %d on IP %s", port, text));
        return false;
    }
    log_line(7, str::format("TCP: Opening socket on %s:%d", text, port));
    r.socket = fd;
    // The socket must be in the record by now, since set_backlog works on it and makes the first
    // listen call. If that call fails it closes the socket, which the return value below reports.
    set_backlog(listener, 10);
    r.port = port;
    r.bind_address = bind_address;
    return r.socket >= 0;
}

void TCP::set_backlog(TCP_listener& listener, int backlog) {
    if (!listener.rec || listener.rec->socket < 0) return;
    tcp_listener_record& r = *listener.rec;
    // Keeps the value within 0 to 128: 500 becomes 128. An unchanged value makes no system call.
    if (backlog < 0) backlog = 0;
    if (backlog > 128) backlog = 128;
    if (backlog == r.backlog) return;
    r.backlog = backlog;
    if (::listen(r.socket, backlog) != 0) {
        close_fd(r.socket);
        log_line(0, str("Could not listen"));
    }
}
