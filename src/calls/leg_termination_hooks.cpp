// Stand-in for hang-up and removal until they are built: legs are ended and rows removed, no call records, no watchers told.
#include "calls/leg_termination.h"

#include "calls/frame_hooks.h"
#include "config/table.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_topology_commands.h"
#include "sip/constants.h"

namespace {

str decimal(int n) { return str::format("%d", n); }

}  // namespace

void leg_terminate(int cobj, int leg, int code, const str& reason) {
    // Marking the leg "terminated" below is what makes a repeated call stop here, so one leg gets
    // one end command. The row itself stays until leg_end deletes it.
    if (!legs.has_row(leg) || legs.get(leg, str("state")) == c_terminated) return;
    srv_set_dialog_state(leg, legs.get(leg, str("id")), str(), false, false, false, str(), false, code, reason,
                         str(), false);
    if (legs.get(leg, str("type")).empty()) legs.set(leg, str("type"), cobjs.get(cobj, str("type")), true, true);
    legs.set(leg, str("state"), c_terminated, true, true);
}

void cobj_drop_other_legs(int cobj, int keep) {
    if (legs.has_row(keep)) srv_clear_dialog_timeout(legs.get(keep, str("id")));
    // leg_terminate changes rows but deletes none, so the other legs still count as legs of the
    // call object until leg_end has run for them.
    for (int leg : legs.select(str("ref"), decimal(cobj), 2147483647, 0, false))
        if (leg != keep) leg_terminate(cobj, leg, 486, c_busy);
}

void cobj_adopt_leg(int cobj, int leg, int partner) {
    if (!cobjs.has_row(cobj) || !legs.has_row(leg)) return;
    // Read before the next line overwrites ref, as the former call object can't be found from the
    // leg afterwards.
    int old = legs.get(leg, str("ref")).to_int();
    legs.set(leg, str("ref"), decimal(cobj), true, true);
    if (legs.has_row(partner)) srv_connect_calls(legs.get(leg, str("id")), legs.get(partner, str("id")));
    // Counted after the move, so a former call object whose single leg was this one now counts 0
    // and goes. Adopting into the same call object removes nothing.
    if (old != cobj && cobjs.has_row(old) && legs.count(str("ref"), decimal(old)) == 0) cobj_remove(old);
}

void leg_end(int cobj, int leg, const str& reason, const str& report) {
    if (!legs.has_row(leg)) return;
    legs.set(leg, str("stat"), report, true, true);
    // Taken before delete_row, since the cell is gone with the row.
    bool trunk = legs.get(leg, str("trunk")).to_int() != 0;
    legs.delete_row(leg);
    if (trunk) coline_release_leg(leg);
    if (cobj > 0 && legs.count(str("ref"), decimal(cobj)) == 0) cobj_remove(cobj);
}

void cobj_remove(int cobj) {
    if (cobjs.has_row(cobj)) cobjs.delete_row(cobj);
}
