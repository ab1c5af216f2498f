#include "core/syslog.h"

#include <syslog.h>
#include <unistd.h>

#include "core/ip.h"
#include "core/log.h"

syslog_client sl_client;

static const int syslog_facility_local0 = 16;
static const int syslog_port = 514;
static const int max_datagram = 1024;

static const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

syslog_client::syslog_client() : enabled(false), local_port(syslog_port), server_port(syslog_port) {}

int syslog_client::severity(int level) {
    if (level <= 4) return level < 0 ? 0 : level;
    if (level <= 6) return 5;
    if (level == 7) return 6;
    return 7;
}

str syslog_client::priority(int facility, int level) {
    int p = facility * 8 + severity(level);
    if (p == 0) return str("<0>");
    return str::format("<%03d>", p);
}

str syslog_client::format_time(const struct tm& t) {
    int m = t.tm_mon;
    if (m < 0 || m > 11) m = 0;
    return str::format("%S %02d %02d:%02d:%02d", month_names[m], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

// RFC 3164: priority, time stamp, host name, then the message; the context
// follows after a blank even when it is empty. Control bytes are escaped as in
// the log file: the text is one line, a multi-line context stays multi-line.
static str make_line(int level, const str& text, const str& context, const struct tm& t, const str& host) {
    return str::format("%s%s %s %s %s", syslog_client::priority(syslog_facility_local0, level),
                       syslog_client::format_time(t), host, log_escape_text(text), log_escape_context(context));
}

str syslog_client::build_line(int level, const str& text, const str& context, const struct tm& t) {
    str host;
    {
        std::lock_guard<std::mutex> g(lock);
        host = host_name;
    }
    return make_line(level, text, context, t, host);
}

str syslog_client::hostname() {
    std::lock_guard<std::mutex> g(lock);
    return host_name;
}

bool syslog_client::is_enabled() {
    std::lock_guard<std::mutex> g(lock);
    return enabled;
}

void syslog_client::update_hostname() {
    char buf[128];
    str name;
    if (gethostname(buf, sizeof buf) == 0) {
        buf[sizeof buf - 1] = 0;
        name = str(buf);
    } else {
        name = str("unknown-pbx");
    }
    std::lock_guard<std::mutex> g(lock);
    host_name = name;
}

void syslog_client::set_ports(int local, int server) {
    std::lock_guard<std::mutex> g(lock);
    local_port = local;
    server_port = server;
}

void syslog_client::set_server(const str& address) {
    if (address.empty()) {
        {
            std::lock_guard<std::mutex> g(lock);
            enabled = false;
        }
        if (log_enabled(LOG_APP, 7)) write_log(LOG_APP, 7, str("syslog is disabled on the PBX"), str::null);
        return;
    }
    update_hostname();
    // A bracketed IPv6 address may carry a port; the port is not used, and
    // the brackets must go before the address is read.
    str host = address.at(0) == '[' ? host_of_address(address) : address;
    str server = parse_ip_address(host);

    // The old socket is closed under the lock (so no send is using it) and
    // before the new one binds the same local port. Opening logs, so it runs
    // outside the lock: the lock is never held while logging.
    int lport, sport;
    {
        std::lock_guard<std::mutex> g(lock);
        enabled = false;
        socket.close();
        lport = local_port;
        sport = server_port;
    }
    UDP fresh;
    fresh.open(lport, server.length() == 16 ? c_0000000000000000 : str(), true);
    fresh.set_destination(ip_address(server, sport));
    {
        std::lock_guard<std::mutex> g(lock);
        socket = fresh;
        enabled = true;
    }
    if (log_enabled(LOG_APP, 1))
        write_log(LOG_APP, 1, str::format("syslog messages will be sent to %s", address), str::null);
}

void syslog_client::send(int level, const str& text, const str& context, const struct tm& local_time) {
    // Sending under the client's lock keeps set_server from closing the
    // socket mid-send; nothing here logs.
    std::lock_guard<std::mutex> g(lock);
    if (!enabled) return;
    str line = make_line(level, text, context, local_time, host_name);
    if (line.length() > max_datagram)
        socket.send_prefix(line, max_datagram);
    else
        socket.send(line);
}

void syslog_client::send(int level, const str& text, const str& context) {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    send(level, text, context, t);
}

void open_syslog() { openlog("PBX", LOG_PID, LOG_DAEMON); }

void syslog_message(const str& text) {
    str t = log_escape_text(text);
    syslog(LOG_NOTICE, "PBX: %s", t.c_str());
}
