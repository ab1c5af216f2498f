// The T.38 state of a leg: the fax sender's state, the UDPTL sequence
// numbers, the HDLC frame being collected and the IFPs kept for redundancy.
//
// Used under srv_run_mutex like the leg that holds it.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

struct t38_state {
    int32_t state = 0;       // 0 idle, 1 answering a calling tone
    int32_t counter = 0;     // packet intervals spent in the state
    uint32_t tx_seq = 0;     // sequence number of the next UDPTL packet
    int32_t rx_seq = -1;     // highest sequence number received
    str hdlc_frame;          // HDLC frame being collected
    str station_id;          // not empty exactly while T.38 is active
    std::map<uint32_t, str> history;   // IFPs sent, by sequence number
    str packet;              // the last UDPTL packet built
    int32_t redundancy = 3;  // earlier IFPs repeated in each packet

    // Back to idle: no T.38 on the leg.
    void reset();
};
