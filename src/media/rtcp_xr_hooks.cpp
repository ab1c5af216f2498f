// Stand-in until the RTCP-XR statistics read the peer's wishes: the attribute is not kept.
#include "media/rtcp_statistics.h"

void rtcp_statistics::parse_xr_attribute(const str&) {}
