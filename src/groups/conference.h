// Conference rooms (ad-hoc, rooms, scheduled).
// Built for one event from the call object's row (leg 0: the primary leg).
//
// Caller holds main_mutex.
#pragma once

#include "groups/group_handler_standin.h"

TOLVARD_GROUP_HANDLER(conference, void add_caller(int account);)
