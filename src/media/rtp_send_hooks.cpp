// Stand-in until the RTP send path is built: the batch timer runs nothing.
#include "media/rtp_send_hooks.h"

#include "core/timer.h"

namespace {
timeout batch_timer;
void batch_step() {}
}  // namespace

bool rtp_batch_queued() { return batch_timer.is_running(); }
void queue_rtp_batch(rtimestamp due) { batch_timer.start_at(rtp_thread_queue, due, callback(&batch_step)); }
