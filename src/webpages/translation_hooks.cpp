// Stand-in for the translation dictionary until the page engine is built: English texts of the mail items only.
#include "core/log.h"
#include "webpages/translation.h"

namespace {

struct item_text {
    const char* item;
    const char* text;
};

const item_text english[] = {
    {"trunk_fail_subj1", "Trunk failover:"},
    {"trunk_fail_subj2", "failed with code"},
    {"trunk_fail_body1", "The call to"},
    {"trunk_fail_body2",
     "failed on this trunk. The next entry of the dial plan is being tried. This is a notification email. Do not "
     "reply."},
};

}  // namespace

str translate(const str& page, const str& item, const str& language) {
    for (const item_text& t : english)
        if (item == t.item) return str(t.text);
    if (log_enabled(LOG_WEB, 5))
        write_log(LOG_WEB, 5,
                  str::format("Dictionary: Item %s %s %s not found", page, item, language.empty() ? str("en") : language),
                  str::null);
    return item;
}
