// Stand-in for the attendant's reset until the attendant dialogue is built: the columns it owns are emptied.
#include "voice/attendant_reset.h"

#include "config/table.h"
#include "link/media_commands.h"
#include "messaging/call_ivr.h"

void cobj_reset_as_attendant(int cobj, int leg) {
    if (!cobjs.has_row(cobj)) return;
    cobj_set_ivr(cobj, 0, str("attendant"));
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        cobjs.set(cobj, str(column), str(), true, true);
    cobjs.set(cobj, str("leg"), str::format("%d", leg), true, true);
    srv_set_moh_file(legs.get(leg, str("id")), str(), 0, -512);
}
