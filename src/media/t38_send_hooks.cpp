// Stand-in until T.38 fax relay is built: no leg is in T.38.
#include "media/t38_send_hooks.h"

bool t38_send_interval(call_port&) { return false; }
