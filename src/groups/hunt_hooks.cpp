// Stand-in for the hunt handler until it is built: a new call ends with 480, other events are logged.
#include "groups/hunt.h"

TOLVARD_GROUP_EVENTS(hunt)

void hunt::on_new_call() { group_standin_not_yet("hunt", cobj_); }
