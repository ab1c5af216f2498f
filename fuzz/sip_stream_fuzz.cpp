// The framing of a SIP connection's stream: the input is cut into segments
// (each first byte gives the length of the next segment) and fed to one
// connection, as its thread would after each read. Deliveries are counted,
// answers (STUN, echoed keep-alives) go to a handle without socket.
#include <cstddef>
#include <cstdint>

#include "sipserver/sip_connection.h"

namespace {

int delivered = 0;
void count_delivery(const str&, const str& text, const ip_address&, const str&) {
    if (text.empty()) __builtin_trap();
    delivered++;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = (set_connection_receiver(count_delivery), true);
    (void)installed;
    str key("192.0.2.1:5060");
    sip_connection& c = sip_connections[key];
    c.key = key;
    c.thread = 1;
    c.outbound = size > 0 && (data[0] & 1);
    size_t i = 1;
    while (i < size) {
        size_t n = data[i++];
        if (n > size - i) n = size - i;
        sip_connection* p = find_sip_connection(key, 1);
        if (!p) break;
        connection_state s = p->receive(str(data + i, (int)n));
        i += n;
        if (s != connection_open) break;
        p = find_sip_connection(key, 1);
        if (p && p->receive_buffer.length() > max_connection_buffer) break;
    }
    sip_connections.clear();
    return 0;
}
