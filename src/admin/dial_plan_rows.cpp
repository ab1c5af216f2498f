/*
 * Builds the form rows in which a dial plan's entries are edited, ending each call with a joined
 * text of table rows. The trunk choices are collected once and shared by the rows. Each entry
 * becomes a string of cells filed under its preference, and a blank row for a new entry is filed
 * the same way, even when the plan is refused. Every field name is a prefix plus the row's number,
 * which ties the fields of one row together in the submitted form, while a hidden field carries
 * the entry's table row id.
 */
#include "admin/dial_plan_rows.h"

#include <climits>

#include "admin/html_rows.h"
#include "config/table.h"
#include "core/html_text.h"

namespace {

// The checkbox of one of the two cmc states.
str cmc_box(const char* field, const char* script, const str& number, bool checked) {
    // The number also goes unquoted into the script call as its argument, so it has to be a plain
    // number; html_dial_plan_rows passes decimal text.
    str n = html_attribute_escape(number);
    return str::format("<td><input type=\"checkbox\" name=\"%s%s\" id=\"%s%s\" onclick=\"%s(%s)\"%s></td>", field, n,
                       field, n, script, n, checked ? " checked=\"checked\"" : "");
}

}  // namespace

std::map<int, str> dial_plan_trunk_choices(int domain) {
    std::map<int, str> choices;
    auto offer = [&](const std::vector<int32_t>& rows) {
        for (int r : rows) {
            // Disabled trunks and those with direction "i" are not offered, so an entry that still
            // uses one falls to the extra option in html_dial_plan_entry_row.
            if (trunks.get(r, str("dis")) == "true" || trunks.get(r, str("dir")) == "i") continue;
            // The map is keyed by row id and emplace keeps the first entry, so a global trunk that
            // also belongs to the domain is listed once.
            choices.emplace(r, trunks.get(r, str("name")));
        }
    };
    offer(trunks.select(str("domain"), decimal(domain), INT_MAX, 0, false));
    offer(trunks.select(str("global"), str("true"), INT_MAX, 0, false));
    return choices;
}

str html_dial_plan_entry_row(const str& entry, const str& number, const str& preference, const str& trunk,
                             const str& pattern, const str& replacement, const str& cmc, const str& label_minus,
                             const str& label_other, const str& label_plus, const str& label_star,
                             const std::map<int, str>& choices, const str& page) {
    str n = html_attribute_escape(number);
    str out("<td>");
    out += str("<input type=\"hidden\" name=dpz") + n + " value=" + html_attribute_escape(entry) + ">";
    out += html_input(str("dpa") + number, preference, str("cText100"));
    out += "</td><td>";
    out += str("<select class=\"cCombo\" name=\"dpb") + n + "\">";
    // Becomes true once the stored trunk matches an offered id or one of the three markers;
    // otherwise an extra option has to carry the value.
    bool known = false;
    for (const auto& [id, name] : choices) {
        str value = decimal(id);
        if (value == trunk) known = true;
        out += html_option(value, name, trunk);
    }
    const struct {
        const char* value;
        const str& label;
    } markers[] = {{"-", label_minus}, {"+", label_plus}, {"*", label_star}};
    for (const auto& m : markers) {
        if (trunk == m.value) known = true;
        out += html_option(str(m.value), m.label, trunk);
    }
    if (!known) {
        // A trunk deleted or disabled since, or the empty value of the new
        // row: kept as it is so that saving the form does not change it.
        str value = html_attribute_escape(trunk);
        // The same text is passed as value and as selection, which makes this option the selected
        // one.
        out += html_option(value, label_other, value);
    }
    out += "</select>\r\n</td>";
    // The column holds one value, so at most one box of the pair starts checked: "c" the first,
    // "p" the second, anything else neither.
    out += cmc_box("dpe", "click_cmc", number, cmc == "c");
    out += cmc_box("dpf", "click_pin", number, cmc == "p");
    out += str("<td>") + html_input(str("dpc") + number, pattern, str("cText250")) + "</td>";
    out += str("<td>") + html_input(str("dpd") + number, replacement, str("cText250")) + "</td>";
    // Without a page there is no delete link, but the empty cell keeps the column count equal; the
    // new-entry row relies on this.
    if (page.empty())
        out += "<td></td>";
    else
        out += str(html_icon_cell_open) + html_attribute_escape(page) + "?dialentrydel=" +
               html_attribute_escape(entry) + html_delete_icon_close;
    return out;
}

// The labels arrive here as minus, plus, star, other, but html_dial_plan_entry_row takes minus,
// other, plus, star. All are str, so the compiler would not notice a swap.
str html_dial_plan_rows(int domain, const str& dial_plan_id, const str& label_minus, const str& label_plus,
                        const str& label_star, const str& label_other, const str& page) {
    std::map<int, str> choices = dial_plan_trunk_choices(domain);
    // Equal preferences keep the order in which their rows were added.
    std::multimap<int, str> rows;
    // Text that is no integer gives plan 0, which leaves only the new-entry row.
    int plan = dial_plan_id.is_integer() ? dial_plan_id.to_int() : 0;
    // Another domain's plan (a stale page variable) shows no entries.
    if (plan > 0 && dial_plan.has_row(plan) && dial_plan.get(plan, str("domain")) == decimal(domain)) {
        int number = 0;
        for (int r : dial_plan_entry.select(str("id"), decimal(plan), INT_MAX, 0, false)) {
            str preference = dial_plan_entry.get(r, str("preference"));
            // Rows are numbered from 1 in the order they are read, not as displayed: entries read
            // with preferences 200 and 100 get numbers 1 and 2, yet number 2 is shown first.
            rows.emplace(preference.to_int(),
                         html_dial_plan_entry_row(decimal(r), decimal(++number), preference,
                                                  dial_plan_entry.get(r, str("trunk")),
                                                  dial_plan_entry.get(r, str("pattern")),
                                                  dial_plan_entry.get(r, str("replacement")),
                                                  dial_plan_entry.get(r, str("cmc")), label_minus, label_other,
                                                  label_plus, label_star, choices, page));
        }
    }
    // Key 0 places this row ahead of entries with a positive preference, whatever its field shows;
    // an entry with preference 0 was inserted earlier and stays before it. Number 0 cannot clash
    // with the entries, which start at 1.
    rows.emplace(0, html_dial_plan_entry_row(str("0"), str("0"), str("100"), str(), str(), str(), str(), label_minus,
                                             label_other, label_plus, label_star, choices, str()));
    str out;
    for (const auto& [key, cells] : rows) out += str(html_row_open) + cells + html_row_close + "\r\n";
    return out;
}
