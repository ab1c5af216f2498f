// Syslog output: the client sl_client copies every log line as an RFC 3164
// datagram (facility local0) to setting syslog_server_ip, port 514, from
// local port 514; open_syslog / syslog_message write a few events to the
// host's own system log with identity "PBX".
//
// send runs on the log writer thread (outside log_mutex); set_server on the
// thread applying the setting. The client's own lock guards its state and is
// never held while write_log is called.
#pragma once

#include <ctime>
#include <mutex>

#include "core/str.h"
#include "core/udp.h"

class syslog_client {
public:
    syslog_client();

    // The value of setting syslog_server_ip; empty disables the client.
    void set_server(const str& address);
    // One log record; does nothing while the client is disabled.
    void send(int level, const str& text, const str& context, const struct tm& local_time);
    void send(int level, const str& text, const str& context);   // the time is now
    str hostname();
    void update_hostname();
    bool is_enabled();

    static str priority(int facility, int level);
    static int severity(int level);
    static str format_time(const struct tm& t);
    // The line as sent (before cutting at 1024 bytes).
    str build_line(int level, const str& text, const str& context, const struct tm& t);

    // Test hook: source and destination ports (both 514 normally; 0 as the
    // source lets the system choose).
    void set_ports(int local_port, int server_port);

private:
    std::mutex lock;
    bool enabled;
    UDP socket;
    str host_name;
    int local_port;
    int server_port;
};

extern syslog_client sl_client;

void open_syslog();
void syslog_message(const str& text);
