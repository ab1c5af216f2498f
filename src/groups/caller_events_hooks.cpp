// Stand-in for the events of calls the exchange places until the placed-call handler is built: a new call ends with 480, other events are logged.
#include "groups/caller.h"

TOLVARD_GROUP_EVENTS(caller)

void caller::on_new_call() { group_standin_not_yet("caller", cobj_); }
