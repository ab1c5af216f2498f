// Reduced stand-ins: the media thread and the status sizes of a SIP server
// that is not built yet.
#include "sipserver/frame_hooks.h"

#include <unistd.h>

#include "core/log.h"
#include "core/timer.h"
#include "sipserver/server_lock.h"
#include "sipserver/trunk.h"

void run_pbxsrv_rtp() {
    if (log_enabled(LOG_MEDIA, 5)) write_log(LOG_MEDIA, 5, str("Media: only the media timers run yet"), str::null);
    run_timeout_queue(rtp_thread_queue, srv_run_mutex);
    for (;;) sleep(3600);
}

int get_cpu_load_percent() { return 0; }

int reg_ins_size() { return 0; }
int ipadr2regs_size() { return 0; }
int srvtrunks_size() {
    mutex_holder h(srv_run_mutex);
    return (int)srvtrunks.size();
}
int publishers_size() { return 0; }
