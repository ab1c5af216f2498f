// Stand-in for the office-hours test until the service flags' weekly schedule is built: always within the hours.
#include "voice/office_hours.h"

bool extension_outside_hours(int, const str&) { return false; }
