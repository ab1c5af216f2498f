// Stand-in for the call objects' leg state until they are built: the state column changes, nothing is published to watchers.
#include "calls/leg_state.h"
#include "config/table.h"

void leg_set_state(int row, const str& state) {
    if (row <= 0 || !legs.has_row(row)) return;
    str old = legs.get(row, str("state"));
    if (old == state || old == "terminated") return;
    legs.set(row, str("state"), state, false, false);
}
