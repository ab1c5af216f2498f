// Which handler and which service account a call object belongs to, and the
// release of a CO line seized from a telephone.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// cobjs.iu := the account (empty for 0), cobjs.type := the type, saved;
// when the account differs from the previous iu, the watchers of both are
// told (an empty previous iu tells nobody for it). Nothing for a missing row.
void cobj_set_ivr(int cobj, int account, const str& type);

// Clears the line's user and ts (not saved) and tells the watchers of its
// CO-line account (the users row of type "colines" whose id is the line).
void coline_unseize(int line);
