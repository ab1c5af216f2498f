#include "admin/frame_hooks.h"

#include "config/table.h"
#include "core/file.h"
#include "core/log.h"

namespace {
void say(const char* text) {
    if (log_enabled(LOG_GENERAL, 5)) write_log(LOG_GENERAL, 5, str(text), str::null);
}
}  // namespace

void run_wipers() {
    for (int row : wipers.select_all(2147483647, 0, false)) {
        if (wipers.get(row, str("context")) == "record") continue;
        str name = wipers.get(row, str("name"));
        // A name from a table cell is only ever a file of the working
        // directory; anything else is left alone.
        if (is_safe_relative_path(name)) remove_file(name, true);
    }
    wipers.clear();
}

void refresh_all_domain_caches() { say("Admin: no account-alias index to rebuild yet"); }

int current_ajax_acd_agents_size() { return 0; }
int current_ajax_acd_calls_size() { return 0; }
