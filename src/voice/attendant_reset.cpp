/*
 * Reuses an existing call object for the attendant: its columns are changed first and save_row()
 * follows the last change, while an unknown call object is left untouched.
 */
#include "voice/attendant_reset.h"

#include "config/table.h"
#include "link/media_commands.h"
#include "calls/call_ivr.h"

void attendant_reset_call(int cobj, int leg) {
    if (!cobjs.has_row(cobj)) return;
    cobj_set_ivr(cobj, 0, str("attendant"));
    for (const char* column : {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6", "i7"})
        cobjs.set(cobj, str(column), str(), false, true);
    cobjs.set(cobj, str("leg"), str::format("%d", leg), false, true);
    cobjs.save_row(cobj, true);
    srv_set_moh_file(legs.get(leg, str("id")), str(), 0, -512);
}
