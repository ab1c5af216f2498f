/*
 * Empties the T.38 state; rx_seq restarts at -1, below sequence number 0.
 */
#include "media/udptl.h"

void t38_state::reset() {
    state = 0;
    counter = 0;
    tx_seq = 0;
    rx_seq = -1;
    hdlc_frame = str();
    station_id = str();
    history.clear();
    packet = str();
    redundancy = 3;
}
