// The SIP server's front door on its own, for black-box tests and the
// benchmark while they cannot start the whole exchange: the SIP network
// thread on one UDP port (PING and NOTIFY keep-alives, STUN, the access
// list with failure blocking) and the sip_thread_queue worker.
//
//   sip_front_responder UDP-PORTS [ADDRESS/BITS ...]
//
// UDP-PORTS is the value of ip_sip_udp_port ("127.0.0.1:5060"); every
// further argument is white-listed. Prints "serving" once the port is open;
// runs until killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "config/settings.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "config/process_options.h"
#include "sipserver/access_list.h"
#include "core/server_lock.h"
#include "sipserver/sip_network.h"
#include "sipserver/sip_ports.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sip_front_responder UDP-PORTS [ADDRESS/BITS ...]\n");
        return 2;
    }
    set_setting_raw(s_ip_sip_udp_port, str(argv[1]));
    set_setting_raw(s_ip_sip_tcp_port, str());
    set_setting_raw(s_ip_sip_tls_port, str());
    for (int i = 2; i < argc; i++) {
        str item(argv[i]);
        int slash = item.find("/");
        str address = parse_ip_address(slash < 0 ? item : item.left(slash));
        int bits = slash < 0 ? address.length() * 8 : item.substr(slash + 1).to_int();
        add_to_bw_list(address, bits, bw_white);
    }
    const char* level = getenv("SIP_FRONT_LOG_LEVEL");
    if (level) {
        log_up = true;
        set_log_to_stderr(true);
        set_log_level(atoi(level));
        for (int f = 0; f <= 14; f++) set_log_facility(f, true);
    }
    check_ports = true;
    lock_bypass = false;
    std::thread worker(run_sip_thread_queue);
    worker.detach();
    {
        mutex_holder h(srv_run_mutex);
        open_sip_ports();
        if (sip_udp_ports.empty()) {
            fprintf(stderr, "no SIP UDP port could be opened\n");
            return 1;
        }
    }
    printf("serving\n");
    fflush(stdout);
    run_pbxsrv_sip();
    return 0;
}
