// Decoding of a music-on-hold payload by its RTP payload type.
#pragma once

#include "core/str.h"

// 16-bit PCM of the payload; comfort noise gives nothing, an unknown type
// is decoded as mu-law.
str moh_decode_payload(int payload_type, const str& payload);
