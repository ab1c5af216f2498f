// The input queues of a leg's sender and the leg's own received audio:
// media_slot (two per leg, one per source leg and kind), the recording
// record, and the ring of decoded received audio for recordings and
// listeners.
//
// Used under srv_run_mutex like the leg that holds them.
#pragma once

#include <cstdint>

#include "codecs/wav_writer.h"
#include "core/str.h"

// Kinds of a media slot's source.
constexpr int media_slot_rtp = 0;          // RTP relayed by the source leg
constexpr int media_slot_listener = 1;     // copy of a monitored leg
constexpr int media_slot_conference = 2;   // conference mix

struct media_slot {
    static constexpr int capacity = 16;    // ring size; at most 15 held

    uint8_t event_idle = 1;   // no telephone event is being sent from this slot
    int32_t source = -1;      // slot number of the source leg; -1 = free
    int32_t kind = -1;        // media_slot_rtp .. media_slot_conference; -1 = free
    int32_t head = 0;
    int32_t tail = 0;
    str frames[capacity];
    int32_t codecs[capacity] = {};
    uint32_t timestamps[capacity] = {};

    bool is_free() const { return source < 0; }
    // Marks the slot free and empties its queue.
    void reset();
};

// One recording of a leg.
struct leg_recording {
    str name;
    wav_writer writer;
    uint8_t compress = 0;
    int32_t duration = 0;   // seconds
    uint8_t append = 0;
};

// The leg's own decoded incoming audio in pieces of up to 160 bytes.
struct received_audio_ring {
    static constexpr int capacity = 16;   // at most 15 held

    int32_t read_position = 0;
    int32_t write_position = 0;
    str frames[capacity];

    // Both positions 0 and every piece emptied.
    void reset();
};
