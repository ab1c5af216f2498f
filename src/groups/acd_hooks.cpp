// Stand-in for the queue handler's entry until agent groups are built: the handler loads its columns, a new call ends with 480, nothing is written back.
#include "calls/call_events.h"
#include "config/table.h"
#include "groups/acd.h"
#include "groups/group_handler_standin.h"

acd::acd(int c, int l) : cobj(c), leg(l) {
    if (leg == 0) leg = cobjs.get(cobj, str("leg")).to_int();
    dialog_id = legs.get(leg, str("id"));
    queue = cobjs.get(cobj, str("iu")).to_int();
    is = cobjs.get(cobj, str("is"));
}

acd::~acd() {}

void acd::on_new_call() { group_standin_not_yet("acd", cobj); }
str acd::music_source() { return str(); }
