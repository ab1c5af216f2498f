// Call-IDs of the dialogs the exchange starts, and the prompt language of a
// call. make_call_id is the one routine both halves call (the recording leg
// of the media side names its dialog with it), so it takes no lock.
#pragma once

#include "core/str.h"

// Eight lower-case hex digits from the kernel's random source and "@pbx".
// Call-IDs are what Replaces and REFER take-overs match on, so they must not
// be guessable from earlier ones.
str make_call_id();

// The prompt language of call object cobj (0: none): its `lang`, else its
// domain's `lang_audio`, else setting language_audio, else "en". Caller
// holds main_mutex.
str cobj_audio_language(long cobj);
