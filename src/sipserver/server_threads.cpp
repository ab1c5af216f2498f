// The SIP server's counts for the status dump; each takes srv_run_mutex,
// as the status page reads them from a web thread.
#include "sipserver/server_threads.h"

#include <unistd.h>

#include "core/log.h"
#include "core/timer.h"
#include "sipserver/publishers.h"
#include "sipserver/registrar.h"
#include "core/server_lock.h"
#include "sipserver/trunk.h"

int reg_ins_size() {
    mutex_holder h(srv_run_mutex);
    return (int)reg_ins.size();
}
int ipadr2regs_size() {
    mutex_holder h(srv_run_mutex);
    return (int)ipadr2regs.size();
}
int srvtrunks_size() {
    mutex_holder h(srv_run_mutex);
    return (int)srvtrunks.size();
}
int publishers_size() {
    mutex_holder h(srv_run_mutex);
    return (int)publishers.size();
}
