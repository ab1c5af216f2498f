#include "sipserver/ports.h"

#include <unistd.h>

#include <cstdlib>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/file.h"
#include "core/ip.h"
#include "core/log.h"
#include "sipserver/bind_addresses.h"

std::vector<web_listener> web_listeners;
std::vector<UDP> snmp_ports;
std::vector<UDP> tftp_read_ports;
mutex web_listeners_mutex;
bool main_loop_running = false;

namespace {

str opened_http, opened_https, opened_ldap, opened_snmp, opened_tftp;

void log0(const str& text) {
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, text, str());
}

// Address bytes and port of one "address/port" text.
void split_bind_address(const str& text, str& address, int& port) {
    int slash = text.find("/");
    str host = slash < 0 ? text : text.left(slash);
    address = parse_ip_address(host);
    port = slash < 0 ? 0 : text.substr(slash + 1).to_int();
}

struct udp_opener {
    int setting;
    int fallback;
    const char* invalid_message;
    const char* failure_message;
    std::vector<UDP>* list;
    str* opened;
};

void open_udp_ports(const udp_opener& o) {
    str value = get_setting(o.setting);
    if (value == *o.opened) return;
    *o.opened = value;
    o.list->clear();
    std::vector<str> binds;
    make_bind_addresses(value, binds);
    for (const str& b : binds) {
        str address;
        int port;
        split_bind_address(b, address, port);
        if (port < 1 || port > 65535) {
            log0(str::format(o.invalid_message, port, o.fallback));
            port = o.fallback;
        }
        o.list->emplace_back();
        UDP& u = o.list->back();
        if (!u.open(port, address, true)) log0(str::format(o.failure_message, port));
        if (!u.is_open()) o.list->pop_back();
    }
}

}  // namespace

void open_web_listeners(const str& list, bool https, int kind) {
    std::vector<str> binds;
    make_bind_addresses(list, binds);
    const int fallback = https ? 443 : 80;
    for (const str& b : binds) {
        str address;
        int port;
        split_bind_address(b, address, port);
        if (port < 1 || port > 65535) {
            log0(str::format("HTTP: Port number %d is invalid, taking %d instead", port, fallback));
            port = fallback;
        }
        web_listener l;
        l.https = https;
        l.kind = kind;
        if (!TCP::listen(l.socket, port, address)) {
            // Named by the service the port was meant for: an ordinary user
            // who moved the web ports learns which other one needs moving.
            const char* service = kind == 3 ? "LDAP" : https ? "HTTPS" : "HTTP";
            str message = str::format("FATAL: Could not open TCP port %d for %s", port, service);
            log0(message);
            // Only a start-up that cannot serve its web ports gives up; a
            // running exchange keeps serving calls without that listener.
            if (check_ports && !main_loop_running) {
                write_file(message, str("pbx_startup_err.txt"));
                exit(1);
            }
        }
        if (l.socket.get_socket() < 0) continue;
        // A browser opens several connections at once, and a page's images
        // come over several more: beyond a queue of 10 the kernel drops
        // connection requests, and each dropped one waits a second for its
        // retransmission.
        TCP::set_backlog(l.socket, 128);
        mutex_holder h(web_listeners_mutex);
        web_listeners.push_back(l);
    }
}

void open_web_ports() {
    str http = get_setting(s_ip_http_port);
    str https = get_setting(s_ip_https_port);
    str ldap = get_setting(s_ip_ldap_port);
    if (http == opened_http && https == opened_https && ldap == opened_ldap) return;
    opened_http = http;
    opened_https = https;
    opened_ldap = ldap;
    bool had_listener;
    {
        mutex_holder h(web_listeners_mutex);
        had_listener = !web_listeners.empty();
        web_listeners.clear();
    }
    if (had_listener) usleep(2000);
    open_web_listeners(http, false, 0);
    open_web_listeners(https, true, 0);
    open_web_listeners(ldap, false, 3);
    bool none;
    {
        mutex_holder h(web_listeners_mutex);
        none = web_listeners.empty();
    }
    if (none) {
        log0(str("Could not get http port, resetting to use default setting"));
        set_setting(s_ip_http_port, str("80"), true);
        set_setting(s_ip_https_port, str("443"), true);
        // Ends: the values opened last are now 80 and 443 at the latest.
        open_web_ports();
    }
}

void open_snmp_ports() {
    open_udp_ports({s_ip_snmp_port, 161, "SNMP: Port number %d is invalid, taking %d instead",
                    "Could not open UDP port %d for SNMP", &snmp_ports, &opened_snmp});
    // Trusted sources that still use the shipped community give the
    // counters to anyone who can forge such a source and read the manual.
    if (!get_setting(s_snmp_trusted_ip).trim(str(" \t")).empty() &&
        get_setting(s_ip_snmp_community) == setting_catalogue[s_ip_snmp_community].default_value &&
        log_enabled(LOG_SNMP, 4))
        write_log(LOG_SNMP, 4, str("SNMP: The community is still the default, set ip_snmp_community"), str::null);
}

void open_tftp_ports() {
    open_udp_ports({s_ip_tftp_port, 69, "TFTP: Port number %d is invalid, taking %d instead",
                    "Could not open UDP port %d for TFTP", &tftp_read_ports, &opened_tftp});
}

str get_web_address(const str& destination, bool https) {
    const int default_port = https ? 443 : 80;
    int port = default_port;
    {
        mutex_holder h(web_listeners_mutex);
        for (const web_listener& l : web_listeners)
            if (l.kind == 0 && l.https == https) port = l.socket.get_port();
    }
    str local = get_local_address(destination);
    if (local.empty()) return port == default_port ? str("localhost") : str::format("localhost:%d", port);
    if (port == default_port) return ip_to_text(local, true);
    return str::format("%s:%d", ip_to_text(local, true), port);
}

static str listener_port(int kind, bool https, const str& address) {
    mutex_holder h(web_listeners_mutex);
    for (const web_listener& l : web_listeners) {
        if (l.kind != kind || (kind == 0 && l.https != https)) continue;
        str bound = l.socket.get_bind_address();
        // An empty bind address is the IPv4 wildcard.
        int family = bound.empty() ? 4 : bound.length();
        if (family == address.length()) return str(l.socket.get_port(), 0);
    }
    return str();
}

str get_http_port_for_address(bool https, const str& address) { return listener_port(0, https, address); }

str get_ldap_port_for_address(const str& address) { return listener_port(3, false, address); }

str get_tftp_port() {
    if (tftp_read_ports.empty()) return str();
    int p = tftp_read_ports.front().get_local_port();
    return p > 0 ? str::format("%d", p) : str();
}

void reset_listening_ports() {
    {
        mutex_holder h(web_listeners_mutex);
        web_listeners.clear();
    }
    snmp_ports.clear();
    tftp_read_ports.clear();
    opened_http = opened_https = opened_ldap = opened_snmp = opened_tftp = str();
}
