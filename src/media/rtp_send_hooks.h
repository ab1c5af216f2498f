// What the relay links ask of the RTP send path: the shared 10 ms send
// batch timer. Used under srv_run_mutex.
#pragma once

#include "core/time.h"

// Whether the shared batch timer is queued.
bool rtp_batch_queued();
// Sets the batch's due time and queues its timer for it.
void queue_rtp_batch(rtimestamp due);
