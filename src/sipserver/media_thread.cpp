#include "sipserver/media_thread.h"

#include <poll.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "core/log.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/multicast_ports.h"
#include "sipserver/moh_streams.h"
#include "core/server_lock.h"

namespace {

// Nanoseconds the media thread worked and waited since the last sample.
std::mutex load_lock;
uint64_t media_busy_ns = 0;
uint64_t media_idle_ns = 0;

// All sockets share one receive buffer: one datagram is read at a time.
char media_buffer[65536];

// Serial that no queue entry has.
const int no_job = -1;

// What one watched descriptor belongs to. The tables may change while the
// thread waits without the lock, so each entry is checked against them
// again before its socket is read.
enum socket_role : uint8_t {
    role_rtp4,
    role_rtcp4,
    role_rtp6,
    role_rtcp6,
    role_stream,
    role_t38_4,
    role_t38_6,
    role_moh,
    role_multicast4,
    role_multicast6,
};

struct watched_socket {
    socket_role role;
    int owner;         // leg slot, or index into the music-on-hold or multicast list
    int kind;          // media kind of a pass-through stream
    int fd;
    uint64_t serial;   // which socket had the descriptor (UDP::get_open_serial)
};

// What the thread knows of one descriptor number.
struct fd_state {
    uint64_t serial = 0;   // the socket registered in the epoll set; 0: none
    uint64_t seen = 0;     // the last pass that watched it
    uint64_t ready = 0;    // the last pass that found it readable
};

struct media_state {
    rtimestamp previous_end;   // end of the previous wait
    rtimestamp wait_start;     // when the current wait began
    rtimestamp wait_end;       // end of the current wait
    int remembered = no_job;   // the first job when the wait began
    semaphore wakeup;          // waits without sockets
    uint64_t pass = 0;
    std::vector<watched_socket> watched;   // in serving order
    // The watch list is built again only when a UDP socket was opened or
    // closed, the number of legs changed, a ready socket matched no table
    // entry (a leg that stopped using a family keeps that socket open) or
    // watch_list_max_age_ms passed (tables another thread fills); walking
    // every leg each pass cost more than the waits themselves.
    uint64_t built_changes = 0;   // udp_open_close_count() when built
    size_t built_legs = 0;        // call_port_map.size() when built
    rtimestamp built_at;
    bool rebuild = true;
    std::vector<moh_socket> moh;
    // The sockets stay registered in one epoll set from pass to pass: a
    // pass registers the new ones and drops the ones no longer watched, so
    // a wait costs nothing per idle socket. poll() serves when no epoll set
    // can be had. A socket leaves the set before its descriptor is closed
    // (socket_closing, in the closing thread): the thread itself never
    // removes a number whose socket may be closed already, since the number
    // may by then be a file or socket of another thread. set_lock guards
    // the set, fds and registered against socket_closing; the thread holds
    // it while it changes the set, never while it waits.
    int epoll_fd = -1;
    bool precise_wait = true;            // epoll_pwait2 works
    std::vector<fd_state> fds;           // by descriptor number
    // By descriptor number: the socket last closed under it (set_lock only;
    // socket_closing may grow it, fds it never resizes).
    std::vector<uint64_t> closed;
    std::vector<int> registered;         // descriptors in the epoll set
    std::vector<epoll_event> events;
    std::vector<pollfd> poll_list;       // without an epoll set

    media_state();
    ~media_state();
    fd_state& at(int fd) {
        if ((size_t)fd >= fds.size()) fds.resize((size_t)fd + 1);
        return fds[(size_t)fd];
    }
};

// The longest a watch list is kept when nothing says it changed.
constexpr int watch_list_max_age_ms = 200;

std::atomic<uint64_t> watch_list_builds{0};

// True (and the marks taken) when the watch list must be built again. The
// marks are taken before the build: a change during the build is seen by
// the next pass.
bool watch_list_stale(media_state& st) {
    uint64_t changes = udp_open_close_count();
    rtimestamp now = rtimestamp::now();
    if (!st.rebuild && changes == st.built_changes && call_port_map.size() == st.built_legs &&
        now.ms_since(st.built_at) < watch_list_max_age_ms)
        return false;
    st.rebuild = false;
    st.built_changes = changes;
    st.built_legs = call_port_map.size();
    st.built_at = now;
    return true;
}

// The running thread's state, for socket_closing.
std::mutex set_lock;
media_state* active_state = nullptr;

// A UDP socket is about to be closed (any thread; see
// set_udp_close_listener): out of the set while its number is still its own.
void socket_closing(int fd, uint64_t serial) {
    std::lock_guard<std::mutex> g(set_lock);
    media_state* st = active_state;
    if (st == nullptr || st->epoll_fd < 0 || fd < 0) return;
    if ((size_t)fd >= st->closed.size()) st->closed.resize((size_t)fd + 1);
    st->closed[(size_t)fd] = serial;
    if ((size_t)fd >= st->fds.size()) return;   // never registered
    fd_state& f = st->fds[(size_t)fd];
    if (f.serial != serial) return;
    epoll_ctl(st->epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
    f.serial = 0;
}

media_state::media_state() {
    epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    if (epoll_fd < 0 && log_enabled(LOG_GENERAL, 2))
        write_log(LOG_GENERAL, 2, str::format("Media: no epoll set (errno %d), waiting with poll", errno), str::null);
    std::lock_guard<std::mutex> g(set_lock);
    active_state = this;
    set_udp_close_listener(socket_closing);
}

media_state::~media_state() {
    std::lock_guard<std::mutex> g(set_lock);
    set_udp_close_listener(nullptr);
    active_state = nullptr;
    if (epoll_fd >= 0) close(epoll_fd);
}

void watch(media_state& st, socket_role role, int owner, int kind, const UDP& socket) {
    int fd = socket.get_socket();
    if (fd < 0) return;
    st.watched.push_back(watched_socket{role, owner, kind, fd, socket.get_open_serial()});
}

void build_watch_list(media_state& st) {
    watch_list_builds++;
    st.watched.clear();
    st.moh.clear();
    for (const auto& entry : call_port_map) {
        int slot = entry.second;
        if (slot < 0 || slot >= call_port_count) continue;
        const call_port& leg = call_ports[slot];
        if (leg.use_ipv4) {
            watch(st, role_rtp4, slot, 0, leg.rtp_socket4);
            watch(st, role_rtcp4, slot, 0, leg.rtcp_socket4);
        }
        if (leg.use_ipv6) {
            watch(st, role_rtp6, slot, 0, leg.rtp_socket6);
            watch(st, role_rtcp6, slot, 0, leg.rtcp_socket6);
        }
        for (const auto& s : leg.passthrough_streams) watch(st, role_stream, slot, s.first, s.second.socket);
        watch(st, role_t38_4, slot, 0, leg.t38_socket4);
        watch(st, role_t38_6, slot, 0, leg.t38_socket6);
    }
    watch_moh_sockets(st.moh);
    for (int i = 0; i < (int)st.moh.size(); i++) watch(st, role_moh, i, 0, st.moh[i].socket);
    // The list holds handles of the music-on-hold sockets: kept from pass to
    // pass they would keep a stream's socket (and its port) open after the
    // stream let it go, so with streams on the list is built every pass.
    if (!st.moh.empty()) st.rebuild = true;
    for (int i = 0; i < (int)multicast_ports4.size(); i++) watch(st, role_multicast4, i, 0, multicast_ports4[i]);
    for (int i = 0; i < (int)multicast_ports6.size(); i++) watch(st, role_multicast6, i, 0, multicast_ports6[i]);
}

// Brings the epoll set in line with the watch list. A descriptor number
// that now belongs to another socket (the old one was closed, which took it
// out of the set) is registered again. A socket closed since the watch list
// was made is not registered; one no longer watched but still open (its
// serial still registered: socket_closing has not run for it) leaves the
// set here.
void sync_epoll_set(media_state& st) {
    std::lock_guard<std::mutex> g(set_lock);
    for (const watched_socket& w : st.watched) {
        fd_state& f = st.at(w.fd);
        if (f.seen == st.pass) continue;   // a socket two entries share
        f.seen = st.pass;
        if (f.serial == w.serial) continue;
        if ((size_t)w.fd < st.closed.size() && st.closed[(size_t)w.fd] == w.serial) continue;
        if (f.serial != 0)
            epoll_ctl(st.epoll_fd, EPOLL_CTL_DEL, w.fd, nullptr);
        else
            st.registered.push_back(w.fd);
        epoll_event e = {};
        e.events = EPOLLIN;
        e.data.fd = w.fd;
        bool added = epoll_ctl(st.epoll_fd, EPOLL_CTL_ADD, w.fd, &e) == 0 ||
                     (errno == EEXIST && epoll_ctl(st.epoll_fd, EPOLL_CTL_MOD, w.fd, &e) == 0);
        f.serial = added ? w.serial : 0;   // not added: tried again next pass
        if (!added) st.rebuild = true;
    }
    size_t kept = 0;
    for (int fd : st.registered) {
        fd_state& f = st.fds[(size_t)fd];
        if (f.seen == st.pass && f.serial != 0) {
            st.registered[kept++] = fd;
            continue;
        }
        // Gone from the tables but still open (a closed socket left the set
        // in socket_closing and has serial 0 here).
        if (f.serial != 0) epoll_ctl(st.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
        f.serial = 0;
    }
    st.registered.resize(kept);
    if (st.events.size() < st.registered.size() + 1) st.events.resize(st.registered.size() + 1);
}

// Waits up to wait_us (0: only looks) for a watched socket to become
// readable and marks the readable ones. The result of the wait: the number
// of ready descriptors, or -1 with errno.
int wait_for_sockets(media_state& st, int64_t wait_us) {
    int n;
    if (st.epoll_fd < 0) {
        st.poll_list.clear();
        for (const watched_socket& w : st.watched) st.poll_list.push_back(pollfd{w.fd, POLLIN, 0});
        timespec limit;
        limit.tv_sec = (time_t)(wait_us / 1000000);
        limit.tv_nsec = (long)(wait_us % 1000000) * 1000;
        n = ppoll(st.poll_list.data(), st.poll_list.size(), &limit, nullptr);
        if (n > 0)
            for (const pollfd& p : st.poll_list)
                if (p.revents & (POLLIN | POLLERR | POLLHUP)) st.at(p.fd).ready = st.pass;
        return n;
    }
    if (wait_us == 0) {
        n = epoll_wait(st.epoll_fd, st.events.data(), (int)st.events.size(), 0);
    } else {
        n = -1;
        if (st.precise_wait) {
            timespec limit;
            limit.tv_sec = (time_t)(wait_us / 1000000);
            limit.tv_nsec = (long)(wait_us % 1000000) * 1000;
            n = epoll_pwait2(st.epoll_fd, st.events.data(), (int)st.events.size(), &limit, nullptr);
            if (n < 0 && errno == ENOSYS) st.precise_wait = false;
        }
        // Kernels before 5.11 wait in whole milliseconds: round up, so a
        // job never runs before its time.
        if (!st.precise_wait)
            n = epoll_wait(st.epoll_fd, st.events.data(), (int)st.events.size(), (int)((wait_us + 999) / 1000));
    }
    int error = errno;
    for (int i = 0; i < n; i++) {
        int fd = st.events[(size_t)i].data.fd;
        if (fd >= 0 && (size_t)fd < st.fds.size()) st.fds[(size_t)fd].ready = st.pass;
    }
    errno = error;
    return n;
}

// The socket of a leg that a watch entry names, when the leg still has it.
UDP* leg_socket(call_port& leg, const watched_socket& w) {
    UDP* s = nullptr;
    switch (w.role) {
    case role_rtp4: s = leg.use_ipv4 ? &leg.rtp_socket4 : nullptr; break;
    case role_rtcp4: s = leg.use_ipv4 ? &leg.rtcp_socket4 : nullptr; break;
    case role_rtp6: s = leg.use_ipv6 ? &leg.rtp_socket6 : nullptr; break;
    case role_rtcp6: s = leg.use_ipv6 ? &leg.rtcp_socket6 : nullptr; break;
    case role_t38_4: s = &leg.t38_socket4; break;
    case role_t38_6: s = &leg.t38_socket6; break;
    case role_stream: {
        auto it = leg.passthrough_streams.find(w.kind);
        if (it != leg.passthrough_streams.end()) s = &it->second.socket;
        break;
    }
    default: break;
    }
    return s && s->get_socket() == w.fd && s->get_open_serial() == w.serial ? s : nullptr;
}

// A ready socket that no table entry owns any more is not read; the watch
// list is built again so that it leaves the set (level-triggered, it
// would end every wait at once).
void serve_leg_socket(media_state& st, const watched_socket& w, rtimestamp& batch) {
    call_port* leg = used_call_port(w.owner);
    UDP* socket = leg ? leg_socket(*leg, w) : nullptr;
    if (!socket) {
        st.rebuild = true;
        return;
    }
    if (batch == rtimestamp()) batch = rtimestamp::now();
    str data;
    ip_address sender;
    socket->receive_from(data, sender, media_buffer, sizeof media_buffer);
    switch (w.role) {
    case role_rtp4:
    case role_rtp6:
        leg->receive_rtp(data, sender, batch, leg->keep_receipt_times ? media_arrival_8khz(*socket) : 0);
        break;
    case role_rtcp4:
    case role_rtcp6: leg->receive_rtcp(data, sender, batch); break;
    case role_t38_4:
    case role_t38_6: leg->receive_t38(data, sender, batch); break;
    case role_stream: {
        auto it = leg->passthrough_streams.find(w.kind);
        if (it != leg->passthrough_streams.end())
            relay_passthrough_datagram(*leg, w.kind, it->second, data, sender, batch);
        break;
    }
    default: break;
    }
}

// Reads one datagram from every socket that the wait found readable, in
// the order of the watch list: the legs in Call-ID order, then the
// music-on-hold streams, then the multicast sockets.
void serve_ready_sockets(media_state& st) {
    rtimestamp batch = st.wait_end;   // zero after a look without waiting: taken at the first leg
    str data;
    ip_address sender;
    for (const watched_socket& w : st.watched) {
        if (st.at(w.fd).ready != st.pass) continue;
        switch (w.role) {
        case role_moh:
            if (st.moh[w.owner].socket.get_open_serial() != w.serial) {
                st.rebuild = true;
                break;
            }
            st.moh[w.owner].socket.receive_from(data, sender, media_buffer, sizeof media_buffer);
            receive_moh_datagram(st.moh[w.owner].port, data, sender);
            break;
        case role_multicast4:
        case role_multicast6: {
            // These sockets only send; reading keeps their buffers empty.
            std::vector<UDP>& list = w.role == role_multicast4 ? multicast_ports4 : multicast_ports6;
            if (w.owner < (int)list.size() && list[w.owner].get_open_serial() == w.serial)
                list[w.owner].receive_from(data, sender, media_buffer, sizeof media_buffer);
            else
                st.rebuild = true;
            break;
        }
        default: serve_leg_socket(st, w, batch); break;
        }
    }
}

// One pass: bring the watch list up to date, wait without the lock (or look
// at the sockets at once when a job is due), run at most one job, serve
// what is ready. The caller holds srv_run_mutex.
void media_pass(media_state& st) {
    st.pass++;
    if (watch_list_stale(st)) {
        build_watch_list(st);
        if (st.epoll_fd >= 0) sync_epoll_set(st);
    }

    rtimestamp now;
    int serial = 0;
    int ms = rtp_thread_queue.time_to_next(now, serial, true);
    if (ms >= 0) {
        st.remembered = serial;
        st.wait_start = now;
    }
    media_wait plan = plan_media_wait(ms, rtimestamp::cpu_offset_us);

    if (plan.poll_only) {
        if (!st.watched.empty()) wait_for_sockets(st, 0);
        st.previous_end = st.wait_start = st.wait_end = rtimestamp();
    } else {
        if (!plan.job_may_run) st.remembered = no_job;
        if (st.watched.empty()) {
            rtp_thread_queue.set_wakeup(st.wakeup);
            // A job queued between the look above and set_wakeup posted
            // nothing: look again now that every new first job posts.
            int again = 0;
            int ms_again = rtp_thread_queue.time_to_next(now, again, true);
            bool missed = ms_again >= 0 && (ms < 0 || again != serial);
            int result = 1;
            if (!missed && !rtp_thread_queue.stop_requested()) {
                srv_run_mutex.unlock();
                result = st.wakeup.wait_ms((unsigned)(plan.wait_us / 1000));
                srv_run_mutex.lock();
            }
            rtp_thread_queue.clear_wakeup();
            if (missed || result == 2) return;   // a new job: start over
            st.previous_end = rtimestamp();
        } else {
            srv_run_mutex.unlock();
            int result = wait_for_sockets(st, plan.wait_us);
            int error = errno;
            srv_run_mutex.lock();
            st.wait_end = rtimestamp::now();
            account_media_wait(st.previous_end, st.wait_start, st.wait_end);
            st.previous_end = st.wait_end;
            if (result < 0) {
                if (error != EINTR && error != EBADF && log_enabled(LOG_GENERAL, 4))
                    write_log(LOG_GENERAL, 4, str::format("select returns error %d (rtp)", error), str::null);
                return;
            }
            if (result > 0) {
                serve_ready_sockets(st);
                return;
            }
        }
    }

    // No socket activity: the job seen before the wait runs when it is
    // still the first one. At most one job runs per pass.
    if (st.remembered != no_job && rtp_thread_queue.first() == st.remembered) rtp_thread_queue.execute_first();
    serve_ready_sockets(st);
}

}  // namespace

uint64_t media_watch_list_builds() { return watch_list_builds.load(); }

media_wait plan_media_wait(int ms_to_next, int cpu_offset_us) {
    media_wait w{false, 0, true};
    if (ms_to_next == 0) {
        w.poll_only = true;
        return w;
    }
    int ms = ms_to_next;
    if (ms < 0 || ms > 300) {
        ms = 200;
        w.job_may_run = false;
    }
    // End one clock resolution early so the media timers fire on time.
    w.wait_us = (int64_t)ms * 1000 - cpu_offset_us;
    if (w.wait_us <= 0) w.wait_us = 100;
    return w;
}

void account_media_wait(rtimestamp previous_end, rtimestamp start, rtimestamp end) {
    if (previous_end == rtimestamp() || start == rtimestamp() || end == rtimestamp()) return;
    int64_t busy = (start - previous_end).ns();
    int64_t idle = (end - start).ns();
    if (busy < 0 || idle < 0 || busy > rtimestamp::from_ms(50).ns()) return;
    std::lock_guard<std::mutex> h(load_lock);
    media_busy_ns += (uint64_t)busy;
    media_idle_ns += (uint64_t)idle;
}

int get_cpu_load_percent() {
    uint64_t busy, idle;
    {
        std::lock_guard<std::mutex> h(load_lock);
        busy = media_busy_ns;
        idle = media_idle_ns;
        media_busy_ns = media_idle_ns = 0;
    }
    // Unsampled for years the product could overflow: scale both down.
    while (busy > UINT64_MAX / 100 || idle > UINT64_MAX / 2) {
        busy >>= 1;
        idle >>= 1;
    }
    if (busy + idle == 0) return 0;
    return (int)(busy * 100 / (busy + idle));
}

void relay_passthrough_datagram(call_port& leg, int kind, passthrough_stream& stream, const str& datagram,
                                const ip_address& sender, rtimestamp batch) {
    if (datagram.empty()) return;
    uint32_t length = (uint32_t)datagram.length();
    leg.last_media_time = batch;
    leg.rx_packets++;
    leg.rx_octets += length;
    leg.check_passthrough_source(stream, sender);
    // The payload behind the 12-byte RTP header; a shorter datagram (a
    // keep-alive) adds nothing rather than winding the counter back.
    uint32_t payload = length > 12 ? length - 12 : 0;
    for (int d : leg.rtp_destinations) {
        call_port* peer = used_call_port(d);
        if (!peer) continue;
        peer->tx_packets++;
        peer->tx_octets += payload;
        peer->last_media_time = batch;
        auto it = peer->passthrough_streams.find(kind);
        if (it == peer->passthrough_streams.end() || !it->second.has_destination()) continue;
        passthrough_stream& out = it->second;
        if (out.socket.get_destination() != out.destination) out.socket.set_destination(out.destination);
        out.socket.send(datagram);
    }
}

int truncate_8khz(int64_t units) { return (int)(uint32_t)(uint64_t)units; }

int media_arrival_8khz(UDP& socket) {
    int64_t t = socket.get_receive_time_8khz();
    if (t == 0) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        t = time_to_8khz(ts.tv_sec, ts.tv_nsec / 1000);
    }
    return truncate_8khz(t);
}

void run_pbxsrv_rtp() {
    srv_run_mutex.lock();
    media_state st;
    while (!rtp_thread_queue.stop_requested()) media_pass(st);
    rtp_thread_queue.clear_stop();
    srv_run_mutex.unlock();
}
