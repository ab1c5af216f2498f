// One received RTP packet as the receive path hands it on: to the
// telephone-event and in-band digit steps (which may turn it into a
// telephone event), to the conference, and to the destination legs.
#pragma once

#include <cstdint>

#include "core/str.h"

struct relay_packet {
    int codec = -1;             // codec id; the telephone-event codec while a digit is converted
    int payload_number = -1;    // as received
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;     // RTP timestamp (of the conversion while converting)
    str timestamp_bytes;        // the 4 timestamp bytes as they go on
    str payload;                // decrypted payload
};
