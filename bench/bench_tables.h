// The tables of a benchmark that builds its own rows: every table's columns
// registered once per process, every table emptied on each call.
#pragma once

#include "config/schema.h"
#include "config/table.h"

inline void reset_tables() {
    static bool registered = false;
    if (!registered) {
        for (const table_def& d : table_defs) register_columns(d);
        registered = true;
    }
    for (const table_def& d : table_defs) d.t->clear();
}
