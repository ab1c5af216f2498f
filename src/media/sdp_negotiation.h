// Codec negotiation of a leg with its peer by the SDP offer/answer model:
// the leg's codec lists, the offer/answer state, and the two operations that
// are not members of call_port. The members (write_media_lines,
// replace_crypto_line, apply_remote_sdp, apply_sent_answer,
// send_media_update) are declared in call_port.h.
//
// Order for an answer: apply_remote_sdp (offer in), update_codecs,
// write_media_lines, send_media_update (which runs apply_sent_answer). For
// an offer: update_codecs, write_media_lines, send_media_update; later
// apply_remote_sdp with the answer.
//
// All of it runs under srv_run_mutex: the media thread reads rx_codecs,
// send_codec, packet_size and the SRTP contexts for every packet.
#pragma once

#include "core/str.h"

class call_port;

// Values of call_port::sdp_state.
enum sdp_offer_answer_state {
    sdp_none = 0,               // nothing exchanged
    sdp_offer_received = 1,     // the peer's offer arrived; an answer is owed
    sdp_answer_received = 2,    // the peer answered the leg's offer
    sdp_offer_sent = 3,
    sdp_early_answer_sent = 4,  // answer given in a provisional response
    sdp_answer_sent = 5,        // answer given in a final response, or later
};

// Values of call_port::relay_mode.
enum sdp_relay_mode {
    relay_none = 0,             // the leg negotiates its own audio
    relay_offer = 2,            // a non-audio offer is being relayed
    relay_answer = 3,           // the answer to a relayed offer is being relayed
};

// The leg's codec preference from a text of codec words (the program's own
// payload numbers, rtpmap names or short names; repeats kept, unknown words
// skipped, telephone-event appended); an empty text gives the program's own
// preference. Also sets codec_lock.
void set_codecs(call_port& leg, const str& codecs, bool lock);

// Rebuilds available_codecs: in an answer the codecs of the leg's preference
// that the offer mapped, in the leg's order, with the first one that the
// other leg's peer also maps moved to the front; in an offer the whole
// preference arranged the same way. Telephone-event comes last and never
// alone: no common audio codec leaves the list empty.
void update_codecs(call_port& leg);

// True when the peer's offer just taken holds an RTP audio line of which no
// codec of the leg's preference (telephone-event aside) is mapped: an
// answer to it could never carry audio. False for anything else (no offer
// pending, no RTP line, a relayed or T.38 description).
bool offer_lacks_common_codec(const call_port& leg);
