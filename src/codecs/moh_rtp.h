// Music-on-hold RTP streams: a device sends RTP to a UDP port of the
// exchange; the samples go into a ring of 160 ms that every listener of
// the port reads at its own position.
//
// Locking: moh_rtps and the streams' sockets and sender state are used
// under srv_run_mutex (the media thread and the link handlers hold it);
// moh_mutex guards every ring and its write position.
#pragma once

#include <cstdint>
#include <map>

#include "codecs/codec_state.h"
#include "core/mutex.h"
#include "core/str.h"
#include "core/time.h"
#include "core/udp.h"

constexpr int moh_ring_size = 1280;  // samples, 160 ms
constexpr int moh_block = 80;        // samples copied at a time

extern mutex moh_mutex;

class moh_rtp {
public:
    UDP socket4;
    UDP socket6;
    int port = 0;

    // Binds the two sockets to the port (each while its IP version is on);
    // opens them again when called again.
    void open(int port);
    // One datagram from either socket, at the time it arrived.
    void receive(const str& datagram);
    void receive_at(const str& datagram, rtimestamp now);
    // m samples (2m bytes) from the ring: blocks of 80 from position on; a
    // block that would pass the end starts at 0. Samples past the last
    // whole block, and past the ring's size, are silent.
    str read(int position, int m);
    int write_position();
    int write_position_nolock() const { return write_pos; }  // caller holds moh_mutex

private:
    int16_t ring[moh_ring_size] = {};
    int write_pos = 0;
    str source;              // SSRC bytes of the followed sender
    rtimestamp last_packet;  // arrival of the last accepted packet
    codec_state decoder;
};

// Port to stream; a stream is made when a source first names its port and
// is never removed.
extern std::map<int, moh_rtp> moh_rtps;
