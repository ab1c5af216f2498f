// Stand-in for the hoot handler until it is built: a new call ends with 480, other events are logged.
#include "groups/hoot.h"

TOLVARD_GROUP_EVENTS(hoot)

void hoot::on_new_call() { group_standin_not_yet("hoot", cobj_); }
