// The T.38 end of a leg: UDPTL packets with redundancy (ITU-T T.38), built
// once per packet interval, and the reading of the packets the remote side
// sends.
//
// UDPTL packet as sent: sequence number (2 bytes, big-endian), the primary
// IFP with its length byte, the count of redundant IFPs (2 bytes, 0 to 3),
// then the redundant IFPs with their length bytes, oldest first. The leg's
// own IFPs are one-byte indicators (code << 1): no signal (0), and the
// called-terminal tone (2) for three intervals after a received calling
// tone (1). The last packet built is sent again every interval, with its
// sequence number, until another is built.
//
// Received packets count only with a sequence number above the last one;
// of a packet only the primary IFP is read. HDLC data is collected until a
// frame end; a TSI frame (facsimile control field 0xC2) gives the remote
// station identifier.
//
// Used under srv_run_mutex: the receive and send sides on the media thread,
// clear/reset from the leg's start and release.
#pragma once

#include <cstdint>
#include <map>

#include "core/str.h"

// Indicator codes of T.38 that the leg sends and reads.
constexpr int t38_indicator_no_signal = 0;
constexpr int t38_indicator_cng = 1;   // calling tone of the remote fax
constexpr int t38_indicator_ced = 2;   // called-terminal tone, the leg's answer
// hdlc_frame never grows beyond this: a T.30 frame is far shorter, and a
// sender that never ends its frame must not grow it without end.
constexpr int t38_max_hdlc_frame = 256;

class t38_state {
public:
    int state = 0;                     // 0 idle, 1 answering a calling tone
    int counter = 0;                   // packet intervals spent in the state
    uint32_t tx_seq = 0;               // sequence number of the next packet
    int rx_seq = -1;                   // highest sequence number received
    str hdlc_frame;                    // HDLC frame being collected
    str station_id;                    // remote station identifier; not empty while T.38 is active
    std::map<uint32_t, str> history;   // IFPs sent (with length byte), for redundancy
    str packet;                        // the last packet built
    int redundancy = 3;                // earlier IFPs repeated in each packet

    // T.38 off: everything back to the start values.
    void clear();
    // The same as clear: what the leg's reset runs when the slot is freed.
    void reset() { clear(); }
    // The sender back to idle (state and counter 0), when the remote
    // address is set from a description.
    void reset_sender();
    bool active() const { return !station_id.empty(); }

    // The UDPTL packet of this interval (the last one built, or a new one).
    str next_packet();
    // Builds a packet with this IFP (its length byte included) as primary.
    void send_ifp(const str& ifp);

    // Reads one received datagram. True when it was used (an indicator, or
    // HDLC data or a frame end), false when it was ignored: too short, its
    // IFP or data longer than what came, an old or repeated sequence
    // number, an empty IFP or data of another kind. A used packet refreshes
    // the media time and teaches the remote address; an ignored one neither.
    bool receive(const str& datagram);

    // A complete HDLC frame: a TSI gives station_id (bits of each byte
    // reversed, the digits in reverse order, trimmed of blanks).
    void examine_frame(const str& frame);
};

// One indicator IFP with its length byte.
str t38_indicator_ifp(int code);
// The bits of a byte in reverse order.
unsigned reverse_bits(unsigned b);
