#include "voice/leg_eof_mailbox.h"

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/table.h"

bool leg_eof_to_mailbox(int leg) {
    str symbol = legs.get(leg, str("symbol"));
    if (symbol.word(0, ' ').empty() || symbol.word(1, ' ') != "mailbox") return false;
    int cobj = legs.get(leg, str("ref")).to_int();
    dialog_timeout_event event;
    event.call_id = legs.get(cobj_primary_leg(cobj), str("id"));
    event.arg1 = "mailbox";
    cobj_on_dialog_timeout(event);
    return true;
}
