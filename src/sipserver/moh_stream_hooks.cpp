// Stand-in until the music-on-hold streams are built: there are no stream sockets to watch, and a datagram handed over is discarded.
#include "sipserver/moh_streams.h"

void watch_moh_sockets(std::vector<moh_socket>& out) {}

void receive_moh_datagram(int port, const str& datagram, const ip_address& sender) {}
