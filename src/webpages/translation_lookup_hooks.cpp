// Stand-in for the dictionary lookup until the page engine is built: English texts of the conference moderator rules, empty for anything else.
#include "webpages/translation.h"

namespace {

struct item_text {
    const char* item;
    const char* text;
};

const item_text english[] = {
    {"no_mod", "No moderator needed"},
    {"unmute_enter", "Unmute when the moderator enters"},
    {"unmute_explicit", "The moderator unmutes"},
    {"no_change", "No change"},
    {"mute_all", "Mute everybody when the last moderator leaves"},
    {"hangup_all", "Hang up when the last moderator leaves"},
};

}  // namespace

str lookup_translation(const str& page, const str& item, const str& language) {
    (void)page;
    (void)language;
    for (const item_text& t : english)
        if (item == t.item) return str(t.text);
    return str();
}
