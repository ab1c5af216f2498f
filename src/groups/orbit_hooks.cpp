// Stand-in for the orbit handler until it is built: a new call ends with 480, other events are logged.
#include "groups/orbit.h"

TOLVARD_GROUP_EVENTS(orbit)

void orbit::on_new_call() { group_standin_not_yet("orbit", cobj_); }
