/*
 * Returns a slot or a received-audio ring to its empty state, with equal positions and frame
 * strings replaced by empty ones.
 */
#include "media/media_slot.h"

void media_slot::reset() {
    event_idle = 1;
    source = -1;
    kind = -1;
    head = tail = 0;
    for (int i = 0; i < capacity; i++) {
        frames[i] = str();
        codecs[i] = 0;
        timestamps[i] = 0;
    }
}

void received_audio_ring::reset() {
    read_position = write_position = 0;
    for (int i = 0; i < capacity; i++) frames[i] = str();
}
