// The named tables of a test: each registered once and emptied (the tests
// of config and above; test_support.h stays within core for the tests of
// core, security and sip).
// Include it relatively: #include "../common/table_support.h"
#pragma once

#include "config/schema.h"
#include "config/table.h"

namespace test_support {

// Registers the columns of every named table once and empties them.
inline void reset_tables() {
    static bool registered = false;
    if (!registered) {
        for (const table_def& d : table_defs) register_columns(d);
        registered = true;
    }
    for (const table_def& d : table_defs) d.t->clear();
}

}  // namespace test_support
