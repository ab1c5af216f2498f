#include "config/wipers.h"

#include "config/table.h"
#include "core/file.h"

void add_wiper_file(const str& context, const str& name) {
    if (name.empty()) return;
    int row = wipers.find(str("name"), name);
    if (!row) {
        row = wipers.create_row(false);
        wipers.set(row, str("name"), name, false, false);
    }
    wipers.set(row, str("context"), context, true, false);
}

void delete_wiper_files(const str& context) {
    for (int row : wipers.select(str("context"), context, 2147483647, 0, false)) {
        str name = wipers.get(row, str("name"));
        // A name from a table cell is only ever a file of the working
        // directory; anything else is left alone.
        if (is_safe_relative_path(name)) remove_file(name, true);
        wipers.delete_row(row);
    }
}

void clean_wiper_files() {
    for (int row : wipers.select_all(2147483647, 0, false)) {
        if (wipers.get(row, str("context")) == "record") continue;
        str name = wipers.get(row, str("name"));
        // A name from a table cell is only ever a file of the working
        // directory; anything else is left alone.
        if (is_safe_relative_path(name)) remove_file(name, true);
    }
    wipers.clear();
}
