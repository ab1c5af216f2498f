// The media path of the legs outside the record: the media-slot
// operations that a source leg uses on its destination, the shared send
// batch, and the receive-side sequence arithmetic.
//
// Everything here is used under srv_run_mutex: on the media thread, or on
// the sip_thread_queue worker for the link commands.
#pragma once

#include <cstdint>

#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"

class call_port;

// Queues a frame in d's slot for (source, kind), in RTP timestamp order
// (before queued frames of an equal timestamp). Nothing when d holds no
// such slot or it is full (15 entries).
void media_slot_insert(call_port& d, int source, int kind, int codec, uint32_t timestamp, const str& frame);
// Appends a frame 80 timestamp units after the newest one (at most 15).
void media_slot_append(call_port& d, int source, int kind, int codec, const str& frame);
// The slot then holds exactly the telephone event: its 4 timestamp bytes
// followed by the event code.
void media_slot_put_event(call_port& d, int source, int kind, uint32_t timestamp, const str& timestamp_bytes,
                          int event);
// Empties the slot's queue (it stays claimed).
void media_slot_clear(call_port& d, int source, int kind);

// The shared 10 ms send batch: the one timer and its due time on the grid
// (0 while the batch is stopped).
extern timeout rtp_batch_timer;
extern rtimestamp rtp_batch_due;

// The extended sequence number after a plain RTP packet: the low half
// takes the sequence number, and a step back by more than half the range
// counts one roll-over.
uint32_t next_rx_ext_seq(uint32_t old_ext_seq, uint16_t sequence);
