// Pieces of RTP that the leg's receive and send paths share: how a
// received payload is cut into 10 ms frames for a destination's media
// slots, the fixed comfort-noise payload, the 12-byte header the legs
// send, and the schedule of the shared 10 ms send batch.
//
// Plain functions and constants; any thread.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"

// How a payload of one codec is queued: frames of frame_bytes, each taking
// `entries` places in the slot (the frame, then empty entries that stand
// for the following 10 ms of its decoded audio), the RTP timestamp moving
// by 80 per entry. False for codecs that queue nothing (comfort noise,
// linear, unknown); a rest shorter than a frame is never queued.
struct rtp_frame_layout {
    int frame_bytes = 0;
    int entries = 0;
};
bool get_rtp_frame_layout(int codec, int payload_length, rtp_frame_layout& layout);

// Payload number and bytes of the comfort noise the legs send.
constexpr int comfort_noise_payload_number = 13;
constexpr int comfort_noise_payload_length = 32;
extern const uint8_t comfort_noise_payload_bytes[comfort_noise_payload_length];
str comfort_noise_payload();

// The header of a packet the legs send: version 2, no CSRC, no extension,
// no padding; ssrc must hold 4 bytes (missing bytes are written as 0).
str build_rtp_header(bool marker, int payload_number, uint16_t sequence, uint32_t timestamp, const str& ssrc);

// Big-endian reads bounded by the text: 0 for bytes beyond its end.
uint16_t read_be16(const str& s, int offset);
uint32_t read_be32(const str& s, int offset);

// One step of the shared send batch's schedule. due is the due time of the
// step that just ran (0 when the batch was stopped), now the time it ran.
// The next step is due 10 ms after due (after now for a stopped batch); a
// step at most 40 ms late runs at once and keeps the grid (catching up one
// step at a time), a later one runs at once and starts a new grid 10 ms
// from now.
struct rtp_batch_step {
    rtimestamp timer_at;   // when the timer runs the next step
    rtimestamp due;        // the next step's due time on the grid
};
rtp_batch_step next_rtp_batch_step(rtimestamp due, rtimestamp now);
