// The relay links and the negotiation reach the shared send batch here.
#include "media/rtp_send_hooks.h"

#include "core/timer.h"
#include "media/call_port.h"
#include "media/leg_media.h"

bool rtp_batch_queued() { return rtp_batch_timer.is_running(); }

void queue_rtp_batch(rtimestamp due) {
    rtp_batch_due = due;
    rtp_batch_timer.start_at(rtp_thread_queue, due, callback(&call_port::next_rtp_batch));
}
