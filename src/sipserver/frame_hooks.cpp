// Reduced stand-ins: the status sizes of a SIP server that is not built yet.
#include "sipserver/frame_hooks.h"

#include <unistd.h>

#include "core/log.h"
#include "core/timer.h"
#include "sipserver/server_lock.h"
#include "sipserver/trunk.h"

int reg_ins_size() { return 0; }
int ipadr2regs_size() { return 0; }
int srvtrunks_size() {
    mutex_holder h(srv_run_mutex);
    return (int)srvtrunks.size();
}
int publishers_size() { return 0; }
