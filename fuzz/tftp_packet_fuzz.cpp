// Any bytes as TFTP datagrams: the first byte chooses whether the rest is
// cut into packets for the listening socket, for the session a first read
// request opened, or from a foreign port. Sessions stay within their limits
// and none holds more than the upload limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/ip.h"
#include "core/udp.h"
#include "provisioning/tftp_server.h"

namespace {
struct sockets {
    UDP listen, peer;
    ip_address peer_address, stranger;
    sockets() {
        std::filesystem::create_directories("tftp");
        std::ofstream("tftp/f.bin") << std::string(1500, 'f');
        listen.open(0, parse_ip_address(str("127.0.0.1")), false);
        peer.open(0, parse_ip_address(str("127.0.0.1")), false);
        peer_address = ip_address(parse_ip_address(str("127.0.0.1")), peer.get_local_port());
        stranger = ip_address(parse_ip_address(str("127.0.0.1")), 9);
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sockets s;
    tftp_remove_all_sessions();
    str rrq("\0\1f.bin\0octet\0", 14);
    tftp_handle_request(s.listen, rrq, s.peer_address);
    size_t pos = 0;
    while (pos < size) {
        size_t n = data[pos] % 64;
        unsigned mode = data[pos] >> 6;
        pos++;
        if (n > size - pos) n = size - pos;
        str packet(data + pos, (int)n);
        pos += n;
        if (mode == 0) {
            tftp_handle_request(s.listen, packet, s.peer_address);
        } else if (!tftp_transfers.empty()) {
            auto it = tftp_transfers.begin();
            tftp_handle_transfer_packet(it, packet, mode == 3 ? s.stranger : s.peer_address);
        }
        if ((int)tftp_transfers.size() > tftp_max_transfers) abort();
        for (auto& t : tftp_transfers)
            if (t.second.received.length() > tftp_max_upload_blocks * 512) abort();
    }
    // Drain what the server sent so the socket buffer never fills.
    str d;
    ip_address from;
    for (int i = 0; i < 1000; i++) {
        s.peer.receive(d, from);
        if (d.empty()) break;
    }
    tftp_remove_all_sessions();
    return 0;
}
