// The column names of the call tables (`cobjs` and `legs`) as texts made
// once. Every cell read and write names its column; making the name's text
// at each of them (a buffer taken, filled and given back) cost more than
// finding the column. A name that both tables have is one text.
//
// Threads: constants, read by any thread; made before main runs.
#pragma once

#include "core/str.h"

namespace call_column {
// `if` is written if_.
extern const str id, leg, from, to, ss, st, dw, dr, dt, hs, dh, tr, state, type, is, if_, i1, i2, i3,
    i4, i5, i6, i7, iu, ia, domain, clip, lang, history, diversion, loop, cmc, priority, tp, ref, cid,
    ext, trunk, reg, inbound, start, connect, digits, stamp, symbol, party, cu, cr, cp, cd, cc, sec,
    codec, tap, listener, source, rec, pic, prio, stat, tapi, number, reason, redirect;
}  // namespace call_column
