// Stand-in for the CO-line choice until CO lines are built: every trunk has no CO lines (true, line 0).
#include "trunkcalls/coline_allocation.h"

bool coline_allocate(int trunk, const str& excluded_type, int& line, int account, const str& name) {
    line = 0;
    return true;
}
