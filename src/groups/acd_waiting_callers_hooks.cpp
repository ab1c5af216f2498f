// Stand-in for the list of a queue's waiting callers until agent selection is built: the list stays empty.
#include "groups/acd_selection.h"

void acd_waiting_callers(std::vector<str>& out, int) { out.clear(); }
