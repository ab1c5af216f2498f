// Stand-in until the receive statistics and RTCP reports are built: nothing is counted, no report is sent.
#include "media/stats_hooks.h"

void stats_note_arrival(call_port&, uint32_t, uint32_t) {}
void stats_note_receipt(call_port&, uint32_t, uint32_t, int) {}
void send_rtcp_report(call_port&) {}
