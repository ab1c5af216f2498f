/*
 * Turns the call objects into two listings, an XML text and HTML table rows. Both take their calls
 * from calls_in_scope, which selects the rows and formats time and parties once, so the two show
 * the same texts. They differ in escaping and in the extras: the XML adds the trunk names read
 * from the call's legs, the HTML a link that carries the call's id.
 */
#include "admin/current_calls.h"

#include <climits>
#include <map>
#include <vector>

#include "admin/durations.h"
#include "admin/html_rows.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "config/time_zones.h"
#include "core/html_text.h"

namespace {

struct call_view {
    int id = 0;
    str start, from, to, state;
};

// The calls in scope with their four display forms.
std::vector<call_view> calls_in_scope(bool by_domain, int domain) {
    std::vector<int32_t> rows = by_domain ? cobjs.select(str("domain"), decimal(domain), INT_MAX, 0, false)
                                          : cobjs.select_all(INT_MAX, 0, false);
    // Zone and language are looked up once for the whole list, not per call; the domain's settings
    // apply only when the list is limited to that domain.
    str zone = by_domain ? get_domain_time_zone(domain) : get_default_time_zone();
    str language = by_domain ? get_domain_web_language(domain) : get_web_language();
    std::vector<call_view> out;
    out.reserve(rows.size());
    for (int row : rows) {
        call_view v;
        v.id = row;
        v.start = format_date_time(cobjs.get(row, str("ss")), zone, language, false);
        v.from = format_address_display(cobjs.get(row, str("from")), domain, str());
        str ia = cobjs.get(row, str("ia"));
        // A cell that is empty or no integer gives account 0, and the address is then formatted
        // with an empty name.
        int account = ia.is_integer() ? ia.to_int() : 0;
        v.to = format_address_display(cobjs.get(row, str("to")), domain, account != 0 ? get_user_name(account) : str());
        v.state = cobjs.get(row, str("state"));
        out.push_back(v);
    }
    return out;
}

// The names of the trunks the call's legs use, joined by "/".
str trunk_text(int cobj) {
    str out;
    for (int leg : legs.select(str("ref"), decimal(cobj), INT_MAX, 0, false)) {
        str trunk = legs.get(leg, str("trunk"));
        // Legs without a trunk add no separator, but a trunk whose row is gone still counts with
        // an empty name: legs on "A", a deleted trunk and "B" give "A//B". Two legs on the same
        // trunk name it twice.
        if (trunk.empty()) continue;
        int id = trunk.is_integer() ? trunk.to_int() : 0;
        str name = id > 0 && trunks.has_row(id) ? trunks.get(id, str("name")) : str();
        if (!out.empty()) out += "/";
        out += name;
    }
    return out;
}

// A text for an XML element: line ends dropped (html_escape would write
// them as "<br>"), the other control bytes but TAB too (XML has no place
// for them), and leading blanks dropped (html_escape would write "&nbsp;",
// which XML does not know); the rest through html_escape.
str xml_text(const str& text) {
    str flat;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        // Only bytes below 0x20 are dropped, so the bytes of multibyte characters stay whole.
        if (c < 0x20 && c != '\t') continue;
        flat += (char)c;
    }
    return html_escape(flat.trim_left(' '));
}

}  // namespace

str xml_current_calls(bool by_domain, const str& page, int domain) {
    (void)page;
    str out("<Calls>");
    for (const call_view& c : calls_in_scope(by_domain, domain)) {
        str trunk = trunk_text(c.id);
        out += str("<Call><Start>") + xml_text(c.start) + str("</Start><From>") + xml_text(c.from) +
               str("</From><To>") + xml_text(c.to) + str("</To><State>") + xml_text(c.state) + str("</State>") +
               str::format("<Index>%d</Index><Gain></Gain>", c.id);
        // The element is left out, not written empty, when no leg yields a trunk name.
        if (!trunk.empty()) out += str("<Trunk>") + xml_text(trunk) + str("</Trunk>");
        out += "</Call>";
    }
    out += "</Calls>";
    return out;
}

str html_active_calls(bool by_domain, const str& page, int domain) {
    std::map<str, str> rows;
    for (const call_view& c : calls_in_scope(by_domain, domain)) {
        str row = str("<td>") + html_escape(c.start) + str("</td><td>") + html_escape(c.from) + str("</td><td>") +
                  html_escape(c.to) + str("</td><td>") + html_escape(c.state) + str("</td><td><a href=\"") +
                  html_attribute_escape(page) + str::format("?delete_call=%d", c.id) +
                  str("\"><img src=\"img/delete.gif\"></a></td>");
        // The map sorts its keys as text, where a plain "10" would come before "9"; the width of 9
        // is there to keep the rows in ascending id.
        rows[str(c.id, 9)] = row;
    }
    return join_html_rows(rows, true);
}
