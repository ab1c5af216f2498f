// Which handler and which service account a call object belongs to.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// cobjs.iu := the account (empty for 0), cobjs.type := the type, saved;
// when the account differs from the previous iu, the watchers of both are
// told (an empty previous iu tells nobody for it). Nothing for a missing row.
void cobj_set_ivr(int cobj, int account, const str& type);
