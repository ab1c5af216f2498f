// Stand-in for the conference handler until it is built: a new call ends with 480, other events are logged.
#include "groups/conference.h"

TOLVARD_GROUP_EVENTS(conference)

void conference::on_new_call() { group_standin_not_yet("conference", cobj_); }
