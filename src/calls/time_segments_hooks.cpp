// Stand-in for the time segments and the pruning of call records until they are built: segments are logged, nothing is pruned.
#include "calls/time_segments.h"

#include "core/log.h"

void cobj_set_segment(int cobj, const str& type) {
    if (log_enabled(LOG_APP, 8))
        write_log(LOG_APP, 8, str::format("Call object %d: segment \"%s\" not timed yet", cobj, type), str::null);
}

void prune_cdr_table(int, timestamp, table&, const str&) {}
