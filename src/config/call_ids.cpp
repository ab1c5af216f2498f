#include "config/call_ids.h"

#include "config/call_columns.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/random.h"

str make_call_id() {
    return random_hex(8) + "@pbx";
}

str cobj_audio_language(long cobj) {
    str lang;
    if (cobj > 0 && cobj <= 2147483647L) {
        int row = (int)cobj;
        lang = cobjs.get(row, call_column::lang);
        if (lang.empty()) lang = domains.get(cobjs.cell(row, call_column::domain).to_int(), str("lang_audio"));
    }
    if (lang.empty()) lang = get_setting(s_language_audio);
    return lang.empty() ? str("en") : lang;
}
