// The RTCP BYE a leg sends when it ends. Caller holds srv_run_mutex.
#pragma once

#include "core/str.h"

class call_port;

void leg_send_rtcp_bye(call_port& leg, const str& reason);
