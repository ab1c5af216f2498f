#include "admin/connected_legs.h"

#include <climits>

#include "config/table.h"

int count_connected_legs(int account) {
    if (account <= 0) return 0;
    // Runs at every change of the account's calls, over all its legs: the
    // cells are read in place, without a copy each.
    int connect = legs.column_index(str("connect"));
    if (connect < 0) return 0;
    int n = 0;
    for (int leg : legs.select(str("ext"), str::format("%d", account), INT_MAX, 0, false)) {
        const std::vector<str>* cells = legs.row_cells(leg);
        if (cells && connect < (int)cells->size() && !(*cells)[connect].empty()) n++;
    }
    return n;
}
