#include "media/rtcp_statistics.h"

void rtcp_statistics::reset() {}
