// The media thread's side of the music-on-hold streams of moh_rtps: their
// sockets to watch and the hand-off of each datagram to its stream.
#include "codecs/moh_rtp.h"
#include "sipserver/moh_streams.h"

void watch_moh_sockets(std::vector<moh_socket>& out) {
    for (auto& entry : moh_rtps) {
        if (entry.second.socket4.is_open()) out.push_back(moh_socket{entry.first, entry.second.socket4});
        if (entry.second.socket6.is_open()) out.push_back(moh_socket{entry.first, entry.second.socket6});
    }
}

void receive_moh_datagram(int port, const str& datagram, const ip_address& sender) {
    if (datagram.empty()) return;
    auto it = moh_rtps.find(port);
    if (it != moh_rtps.end()) it->second.receive(datagram);
}
