// Reduced stand-ins for the leg's dialog until it is built: responses only
// keep the route set and the answer time. The quality report is empty and no
// delay is recorded. The leg dialog code replaces this file.
#include "media/call_port.h"
#include "sip/constants.h"


str call_port::build_vq_report() { return str(); }

