/*
 * Makes random call ids and picks the audio language, falling back to "en".
 */
#include "calls/call_ids.h"

#include "config/settings.h"
#include "core/random.h"

str make_call_id() {
    return random_hex(8) + "@pbx";
}

str cobj_audio_language(long) {
    str lang = get_setting(s_language_audio);
    return lang.empty() ? str("en") : lang;
}
