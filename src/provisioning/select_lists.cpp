// Names and labels come from files an administrator can upload, so every
// text is escaped where it goes into the page.
#include "provisioning/select_lists.h"

#include <algorithm>
#include <vector>

#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/translation.h"
#include "core/xml.h"
#include "config/ringtone_entries.h"
#include "provisioning/vendor_dial_plans.h"
#include "sip/constants.h"

namespace {

// Writes the opening tag and leaves the element open: both callers append their options and then
// the closing tag. With an empty label there is no blank choice, so a browser preselects the first
// option when none is marked.
str select_head(const str& id, const str& label, const str& page, const str& language) {
    str escaped = xml_escape(id);
    str out = str::format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", escaped, escaped);
    if (label.empty()) return out;
    // Like the options, a label the dictionary has no text for shows
    // itself: a blank first choice would not say what choosing it means.
    str shown = translate(page, label, language);
    if (shown.empty()) shown = label;
    return out + str::format("<option value=\"\">%s</option>\r\n", xml_escape(shown));
}

// The value attribute keeps the untranslated name and just the visible text is translated, so what
// a form submits does not depend on the language.
str option(const str& name, const str& current, const str& page, const str& language) {
    str shown = lookup_translation(page, name, language);
    if (shown.empty()) shown = name;
    return str::format("<option value=\"%s\"%s>%s</option>\r\n", xml_escape(name),
                       name == current ? c_selected : str(), xml_escape(shown));
}

}  // namespace

str dial_plan_select_list(const page_value_reader& page, const str& reference, const str& label,
                          const str& language) {
    const str dictionary_page("dialplans.xml");
    str current = page ? page(reference) : str();
    str out = select_head(reference.word(1, ':'), label, dictionary_page, language);
    std::vector<std::pair<int, str>> plans;
    // The map is keyed by plan name, so the pairs are built with the id first: sorting then orders
    // by id, and the name decides between equal ids.
    for (const auto& p : vendor_dial_plans) plans.emplace_back(p.second.id, p.first);
    std::sort(plans.begin(), plans.end());
    for (const auto& p : plans) out += option(p.second, current, dictionary_page, language);
    out += "</select>";
    return out;
}

str ringtone_select_list(const page_value_reader& page, const str& field, const str& label, const str& language) {
    str dictionary_page = get_setting(s_ring_description);
    int setting = field.empty() ? SETTINGS_COUNT : find_setting(field);
    // A setting wins over the page: the reader is asked when the field is empty or names no
    // setting, and a page without a reader gives an empty current value.
    str current = setting < SETTINGS_COUNT ? get_setting(setting) : page ? page(field) : str();
    str out = select_head(field, label, dictionary_page, language);
    auto tones = ringtone_entries.get();
    for (const auto& t : *tones)
        if (!t.second.intercom) out += option(t.first, current, dictionary_page, language);
    out += "</select>";
    return out;
}
