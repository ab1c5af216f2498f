// The RTCP BYE the dialog code sends when a leg ends (once per call).
#include "media/call_port.h"
#include "media/leg_operations.h"

void leg_send_rtcp_bye(call_port& leg, const str& reason) { leg.send_rtcp_bye(reason); }
