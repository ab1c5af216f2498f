// Stand-in for marking descriptions as offer or answer until the in-dialog offer/answer is built: nothing is marked.
#include "media/sdp_kind_hooks.h"

void mark_sdp_kind(sdp&, bool) {}
