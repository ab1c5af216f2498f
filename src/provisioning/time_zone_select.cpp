#include "provisioning/time_zone_select.h"

#include "config/settings.h"
#include "config/translation.h"
#include "core/xml.h"
#include "config/time_zones.h"
#include "sip/constants.h"

// A zone or label the dictionary has no text for shows its own name: an
// empty option would leave the administrator a list of blank lines.
static str zone_text(const str& dictionary, const str& name, const str& language) {
    str text = translate(dictionary, name, language);
    return text.empty() ? name : text;
}

str time_zone_select_html(const str& page_value, const str& field, const str& label, const str& language) {
    int setting = field.empty() ? SETTINGS_COUNT : find_setting(field);
    str current = setting < SETTINGS_COUNT ? get_setting(setting) : page_value;
    str dictionary = time_zone_dictionary();
    str f = xml_escape(field);
    str out = str::format("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", f, f);
    if (!label.empty())
        out += str::format("<option value=\"\">%s</option>\r\n", xml_escape(zone_text(dictionary, label, language)));
    // A stored zone the list no longer offers (a zone file changed, or a
    // value written by hand) stays offered and selected: otherwise a form
    // saved unchanged would store the first choice instead.
    bool listed = current.empty();
    for (const std::string& name : time_zone_names())
        if (str::from(name) == current) listed = true;
    if (!listed)
        out += str::format("<option value=\"%s\"%s>%s</option>\r\n", xml_escape(current), c_selected,
                           xml_escape(current));
    for (const std::string& name : time_zone_names()) {
        str zone = str::from(name);
        out += str::format("<option value=\"%s\"%s>%s</option>\r\n", xml_escape(zone),
                           zone == current ? c_selected : str::null, xml_escape(zone_text(dictionary, zone, language)));
    }
    out += "</select>";
    return out;
}
