// What the process frame calls of trunk calls: the keep-alive job releases
// expired CO-line seizures (colines_check_seizures). Caller holds main_mutex.
#pragma once

#include "trunkcalls/colines.h"
