// Stand-in until the greetings are built: only an unguarded cell counts.
#include "config/table.h"
#include "voice/attendant_greetings.h"

bool attendant_flagged_prompt(int, int row, const str& prompt_column, const str& guard_column, str& out) {
    if (!guard_column.empty()) return false;
    str cell = attendants.get(row, prompt_column);
    if (cell.empty()) return false;
    out = cell;
    return true;
}
