#include "webpages/call_deletion.h"

#include "calls/call_events.h"
#include "config/table.h"
#include "groups/acd.h"
#include "groups/hunt.h"
#include "sip/constants.h"

void web_delete_call(int cobj) {
    if (cobj <= 0 || !cobjs.has_row(cobj)) return;
    str type = cobjs.get(cobj, str("type"));
    // A queued or hunting caller's handler keeps its group's state (agent
    // busy, stage timers) and must see the hang-up itself.
    if (type == c_type_acd) acd(cobj, 0).on_hangup(true);
    else if (type == c_type_hunt) hunt(cobj, 0).on_hangup(true);
    else cobj_terminate(cobj, 486, c_busy);
}
