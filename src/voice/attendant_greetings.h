// The recorded greetings of an auto attendant: "wavfile" (the main one)
// and "wf1" to "wf5" (each guarded by a service flag in wc1 to wc5), the
// files in "recordings", and the greeting choice.
//
// Caller holds main_mutex.
#pragma once
#include "core/str.h"

// The prompt column's cell of the attendants row when it is set and its
// guard (empty: none) names an active service flag of the domain.
bool attendant_flagged_prompt(int domain, int row, const str& prompt_column, const str& guard_column, str& out);
