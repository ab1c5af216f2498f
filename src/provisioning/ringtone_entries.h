// The ring-tone descriptions: by ring-tone name, the variants an outgoing
// leg tries in order against the callee's User-Agent. Each variant names a
// pattern (empty matches every phone), a kind (1 Call-Info, 2 Answer-Mode,
// anything else Alert-Info) and a value template with "{from-uri}" and
// "{to-uri}".
//
// Filled at start-up (before the SIP threads read it) and read without a
// lock of its own.
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

struct ringtone_variant {
    str pattern;
    int kind = 0;
    str value;
};

// Ring-tone name -> variants in the order they are tried.
extern std::map<str, std::vector<ringtone_variant>> ringtone_entries;

// The ring tone an auto-answer (intercom) call rings with, as an outgoing
// leg's alert_info names it: its description gives the Call-Info (or
// Answer-Mode) that makes the callee answer at once. The recording leg of
// SetRecording rings the recorder with it.
extern str call_info_auto_answer;
// The ring tone of a call from a local extension ("internal").
extern str call_info_internal;
