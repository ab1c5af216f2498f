#include "provisioning/ntp_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "core/log.h"
#include "provisioning/wall_clock.h"

UDP ntp_port4;
UDP ntp_port6;

namespace {

const int packet_size = 48;
const uint64_t seconds_1900_to_1970 = 2208988800u;

void put32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// NTP time: seconds since 1900 (modulo 2^32) and the fraction of the
// second in 2^-32 units, from the millisecond count.
void put_timestamp(unsigned char* p, uint64_t ms) {
    put32(p, (uint32_t)(ms / 1000 + seconds_1900_to_1970));
    put32(p + 4, (uint32_t)millis_within_second(ms) * 4294967u);
}

// The local address toward each client, found by the kernel's routing (a
// connected probe socket). Kept here rather than in the process-wide
// address cache: any source address on the network can ask, so the memory
// is bounded (the table starts over when full). Main thread only.
std::map<std::string, str> local_address_of_client;
const size_t local_address_limit = 4096;

str probe_local_address(const str& dest) {
    ip_address to(dest, 123);
    bool v6 = dest.length() == 16;
    if (!v6 && dest.length() != 4) return str();
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return str();
    str result;
    sockaddr_storage me;
    socklen_t len = sizeof me;
    int rc;
    if (v6) {
        sockaddr_in6 sa = to_sockaddr_in6(to);
        rc = connect(fd, (sockaddr*)&sa, sizeof sa);
    } else {
        sockaddr_in sa = to_sockaddr_in(to);
        rc = connect(fd, (sockaddr*)&sa, sizeof sa);
    }
    if (rc == 0 && getsockname(fd, (sockaddr*)&me, &len) == 0) {
        if (me.ss_family == AF_INET6)
            result = str(&((sockaddr_in6*)&me)->sin6_addr, 16);
        else if (me.ss_family == AF_INET)
            result = str(&((sockaddr_in*)&me)->sin_addr, 4);
    }
    close(fd);
    return result;
}

str local_address_toward(const str& client) {
    std::string key = client.to_string();
    auto it = local_address_of_client.find(key);
    if (it != local_address_of_client.end()) return it->second;
    str local = probe_local_address(client);
    if (local_address_of_client.size() >= local_address_limit) local_address_of_client.clear();
    local_address_of_client[key] = local;
    return local;
}

}  // namespace

int ntp_server_port() {
    str setting = get_setting(s_ip_ntp_port).trim(str::lws);
    if (setting.empty() || !setting.is_integer()) return 0;
    int port = setting.to_int();
    return port >= 1 && port <= 65535 ? port : 0;
}

void open_ntp_sockets() {
    int port = ntp_server_port();
    if (port == 0) {
        if (!get_setting(s_ip_ntp_port).trim(str::lws).empty() && log_enabled(LOG_GENERAL, 2))
            write_log(LOG_GENERAL, 2, str::format("NTP: Port %s is not a port number, no time server", get_setting(s_ip_ntp_port)),
                      str::null);
        return;
    }
    if (system_ipv4 && !ntp_port4.open(port, c_0_0_0_0, true) && log_enabled(LOG_GENERAL, 2))
        write_log(LOG_GENERAL, 2, str::format("NTP: Could not open UDP port %d", port), str::null);
    if (system_ipv6 && !ntp_port6.open(port, c_0000000000000000, true) && log_enabled(LOG_GENERAL, 2))
        write_log(LOG_GENERAL, 2, str::format("NTP: Could not open UDP port %d for IPv6", port), str::null);
}

str ntp_reply(const str& request, uint64_t now_ms, const str& local_address) {
    if (request.length() < packet_size) return str();
    std::string_view v = request.view();
    const unsigned char* in = (const unsigned char*)v.data();
    if ((in[0] & 7) != 3) return str();
    unsigned char out[packet_size] = {};
    out[0] = 0x1C;   // no leap warning, version 3, server
    out[1] = 2;      // stratum
    out[2] = 0;      // poll
    out[3] = 0xEE;   // precision 2^-18 s
    if (local_address.length() == 4)
        for (int i = 0; i < 4; i++) out[12 + i] = (unsigned char)local_address.view()[i];
    else
        for (int i = 0; i < 4; i++) out[12 + i] = (unsigned char)"IPv6"[i];
    // The originate timestamp is the client's own transmit time: a client
    // matches the answer to its request by it and drops one that does not
    // carry it (RFC 4330, RFC 5905).
    for (int i = 0; i < 8; i++) out[24 + i] = in[40 + i];
    put_timestamp(out + 32, now_ms);
    put_timestamp(out + 40, now_ms);
    return str(out, packet_size);
}

void ntp_handle_packet(const str& data, const ip_address& source) {
    if (data.length() < packet_size) return;
    uint64_t now_ms = 0;
    read_wall_clock_ms(now_ms);
    str reply = ntp_reply(data, now_ms, local_address_toward(source.address));
    if (reply.empty()) return;
    UDP& socket = source.address.length() == 16 ? ntp_port6 : ntp_port4;
    if (!socket.set_destination(source)) return;
    socket.send(reply);
}
