// The time segments of a call object ("dw" waiting, "dr" ringing, "dt"
// talking; hold time apart) and its IVR call record, and the pruning of the
// call-record tables.
//
// Caller holds main_mutex.
#pragma once

#include "config/table.h"
#include "core/str.h"
#include "core/time.h"

// Closes the open segment of the call object (row of cobjs) and opens the
// named one; the empty type ends the accounting and writes the call
// object's IVR call record.
void cobj_set_segment(int cobj, const str& type);
// Writes the call object's IVR call record (one cdri row of 14 cells) and
// prunes cdri by setting cdr_keep.
void write_ivr_cdr(int cobj);
// Deletes expired rows from the head of a call-record table: setting index
// (cdr_keep), the current time, the table and the name of its time column.
void prune_cdr_table(int setting, timestamp now, table& records, const str& column);
