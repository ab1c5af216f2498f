// One leg switched to T.38 against a UDPTL peer, for black-box tests: the
// leg is prepared as a call would have it, StartT38 switches it (the
// re-INVITE is only logged: no SIP peer), and the peer's answer names where
// UDPTL goes. The real media thread reads the leg's UDPTL socket and hands
// each datagram to the leg; a job on rtp_thread_queue runs the leg's send
// interval every 20 ms, as the send path does.
//
//   t38_leg_driver --peer-port P [--seconds S] [--name TEXT]
//
// Prints "port N" (the leg's UDPTL port, IPv4 on 127.0.0.1) once the leg is
// in T.38. It ends when its standard input ends, or after S seconds (5 by
// default) at the latest: a script closes the input once its peer is done,
// so a slow peer does not meet a leg that has already gone. At the end it
// prints "station <id>", "remote <address>", "sent N" (datagrams) and
// "rx_seq N". Exit status 0 unless the leg could not start.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/t38_send.h"
#include "sip/sdp.h"
#include "sipserver/media_thread.h"
#include "core/server_lock.h"

namespace {

int slot = -1;
timeout send_timer;

void send_interval() {
    if (slot >= 0) t38_send_interval(call_ports[slot]);
    send_timer.start(rtp_thread_queue, rtimestamp::from_ms(20), callback(send_interval));
}

// Until standard input ends (its data is read and dropped) or the seconds pass.
void wait_for_end_of_input(int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[256];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd p{0, POLLIN, 0};
        int ready = poll(&p, 1, (int)left.count());
        if (ready < 0 && errno != EINTR) return;
        if (ready > 0 && read(0, buffer, sizeof buffer) <= 0) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int peer_port = 0, seconds = 5;
    std::string name = "Fax Driver";
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--peer-port" && i + 1 < argc) peer_port = atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = atoi(argv[++i]);
        else if (a == "--name" && i + 1 < argc) name = argv[++i];
        else if (a == "--log") {
            log_up = true;
            set_log_level(9);
            set_log_to_stderr(true);
            for (int f = 0; f <= 14; f++) set_log_facility(f, true);
        } else {
            fprintf(stderr, "usage: t38_leg_driver --peer-port P [--seconds S] [--name TEXT] [--log]\n");
            return 2;
        }
    }
    system_ipv6 = false;
    srv_run_mutex.lock();
    slot = allocate_call_port(str("t38-driver@pbx"), str("drivertag"));
    if (slot < 0) return 1;
    call_port& leg = call_ports[slot];
    leg.init(str("t38-driver@pbx"));
    leg.local_party = sip_address(str::from("\"" + name + "\" <sip:100@pbx.test>"));
    leg.invite_done = true;
    leg.allocate_t38_port();
    if (!leg.t38.active()) {
        fprintf(stderr, "T.38 did not start\n");
        return 1;
    }
    std::string answer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=image " +
                         std::to_string(peer_port) + " udptl t38\r\n";
    leg.apply_t38_answer(sdp(str::from(answer)));
    printf("port %d\n", leg.t38_local_port());
    fflush(stdout);
    send_timer.start(rtp_thread_queue, rtimestamp::from_ms(20), callback(send_interval));
    srv_run_mutex.unlock();

    std::thread media(run_pbxsrv_rtp);
    wait_for_end_of_input(seconds);
    srv_run_mutex.lock();
    printf("station %s\n", leg.t38.station_id.to_string().c_str());
    printf("remote %s\n", address_to_text(leg.t38_remote).to_string().c_str());
    printf("sent %u\n", leg.tx_packets);
    printf("rx_seq %d\n", leg.t38.rx_seq);
    fflush(stdout);
    send_timer.cancel();
    slot = -1;
    srv_run_mutex.unlock();
    rtp_thread_queue.request_stop();
    media.join();
    return 0;
}
