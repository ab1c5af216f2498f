// Stand-in for the RTCP BYE until the RTCP reports are built: nothing is sent.
#include "media/call_port.h"
#include "media/leg_hooks.h"

void leg_send_rtcp_bye(call_port& leg, const str& reason) {}
