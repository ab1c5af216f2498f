// Stand-in until the web call-state monitor is built: the version is raised, there is no monitor to wake yet.
#include "admin/call_state_change.h"

str call_state_version("0");

void post_call_state_change() { call_state_version = str::format("%d", call_state_version.to_int() + 1); }
