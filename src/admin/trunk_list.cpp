// The trunk list of the domain pages (see trunk_list.h).
#include "admin/trunk_list.h"

#include <map>

#include "admin/html_rows.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/html_text.h"
#include "config/translation.h"

namespace {

// Falls back to the given English word when the translation comes back empty, so the status cell
// is not left blank.
str translated_or(const char* item, const str& language, const char* fallback) {
    str text = translate(str(), str(item), language);
    return text.empty() ? str(fallback) : text;
}

}  // namespace

str html_trunk_list(int rights, int domain, const str& page, const str& edit_page, bool may_edit) {
    // Administrators get the check boxes regardless of the setting; other sessions lose them only
    // when it is exactly "false".
    bool selection = rights == 0 || get_setting(s_ac_dom_admin) != "false";
    bool link_disabled = domains.get(domain, str("hyper_link")) != "false";
    str language = get_domain_web_language(domain);
    // Keyed by the stored trunk name, so the rows are ordered by name and not in the order select
    // returns them.
    std::map<str, str> rows;
    if (domain <= 0) return str();
    for (int t : trunks.select(str("domain"), str::format("%d", domain), 2147483647, 0, false)) {
        str type = trunks.get(t, str("type"));
        bool disabled = trunks.get(t, str("dis")) == "true";
        str status;
        // Disabled is tested first: a registering trunk that is switched off shows the disabled
        // word, not its last registration status.
        if (disabled) {
            status = translated_or("disabled", language, "Disabled");
        } else if (type == "register") {
            status = trunks.get(t, str("status"));
            str minor = trunks.get(t, str("minor"));
            // Status "A" with minor "B" reads "A (B)"; without a minor the brackets are left out
            // too.
            if (!minor.empty()) status += str(" (") + minor + str(")");
        } else {
            status = translated_or("enabled", language, "Enabled");
        }
        str row;
        if (selection) row += str::format("<td><input type=\"checkbox\" name=%s_%d id=%d/></td>", html_attribute_escape(type), t, t);
        // Escaped before the link is wrapped around it; escaping afterwards would turn the link
        // itself into visible text. A trunk "Main" with id 7 shows as "Main (7)".
        str name = html_escape(str::format("%s (%d)", trunks.get(t, str("name")), t));
        // Enabled trunks need only may_edit; disabled ones also need the domain's hyper_link to be
        // something other than "false".
        bool linked = may_edit && (!disabled || link_disabled);
        if (linked)
            name = str("<a href=\"") + edit_page + str::format("?trunk=%d\">", t) + name + str("</a>");
        row += disabled ? str("<td><strike>") + name + str("</strike></td>") : str("<td>") + name + str("</td>");
        // Escaped here although they come from the trunk's own form: a value
        // holding markup would otherwise run in the administrator's page.
        row += str("<td>") + html_escape(trunks.get(t, str("reg_account"))) + str("</td>");
        row += str("<td>") + html_escape(trunks.get(t, str("outbound_proxy"))) + str("</td>");
        row += str("<td>") + html_escape(status) + str("</td>");
        row += str("<td align=center>");
        // Depends on the type alone, so a disabled registering trunk keeps its link.
        if (type == "register") row += str::format("<a href=\"%s?trunkreg=%d\">REGISTER</a>", page, t);
        row += str("</td>");
        rows[trunks.get(t, str("name"))] = row;
    }
    return join_html_rows(rows, true);
}
