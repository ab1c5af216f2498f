// Stand-in for the auto attendant's night service until the input evaluation is built: the call is never sent elsewhere.
#include "voice/attendant.h"

bool attendant::check_night_service() { return false; }
