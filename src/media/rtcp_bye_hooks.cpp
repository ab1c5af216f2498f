// Stand-in for the RTCP BYE until the RTCP reports are built: nothing is sent.
#include "media/call_port.h"
#include "media/rtcp_bye_hooks.h"

void leg_send_rtcp_bye(call_port&, const str&) {}
