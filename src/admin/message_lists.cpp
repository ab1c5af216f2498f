/*
 * Renders voicemail messages and call records as table rows, with times in the zone and language
 * of the account, the domain or the installation. Both mailbox functions run the same row builder
 * and differ only in the set of markup fragments they pass. The call history collects its rows in
 * a map first, which turns the newest-first selection into oldest-first output.
 */
#include "admin/message_lists.h"

#include <climits>
#include <map>

#include "admin/durations.h"
#include "admin/html_rows.h"
#include "admin/text_helpers.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "core/html_text.h"

namespace {

// Markup that differs between the two mailbox pages. The pieces are not complete elements:
// delete_tail and play_tail begin with the quote that closes an href opened in mailbox_rows, so
// both places must change together.
struct mailbox_icons {
    const char* cell_after_caller;
    const char* delete_tail;
    const char* play_tail;
    const char* new_icon;
    const char* urgent_icon;
    const char* private_icon;
    const char* record_icon;
};

const mailbox_icons admin_icons = {
    "</td><td>",
    "\" onclick=\"return confirm_delete();\"><img src=\"img/delete.gif\"></a>",
    "\"><img src=\"img/speaker.gif\"></a>",
    " <img src=\"img/new.gif\">",
    " <img src=\"img/urgent.gif\">",
    " <img src=\"img/private.gif\">",
    " <img src=\"img/record.gif\">",
};

const mailbox_icons personal_icons = {
    "</td><td align=right>",
    "\" onclick=\"return confirm_delete();\"><img class=\"multi\" alt=\"delete\" src=\"img/pac_del_adr.png\"></a>",
    "\"><img class=\"multi\" alt=\"Play\" src=\"img/pac_speaker.png\"></a>",
    " <img class=\"multi\" alt=\"New\" src=\"img/pac_new_vm.png\">",
    " <img class=\"multi\" alt=\"Urgent\" src=\"img/urgent.gif\">",
    " <img class=\"multi\" alt=\"Private\" src=\"img/private.gif\">",
    " <img class=\"multi\" alt=\"Record\" src=\"img/record.gif\">",
};

str mailbox_rows(int account, const str& page, const mailbox_icons& icons) {
    int domain = get_user_domain(account);
    str zone = get_user_time_zone(account);
    str language = get_user_web_language(account);
    str out;
    str link_page = html_attribute_escape(page);
    for (int m : messages.select(str("user"), str::format("%d", account), INT_MAX, 0, false)) {
        str urgent = messages.get(m, str("urgent"));
        str row = str::format("<td>%s</td><td>%s", format_date_time(messages.get(m, str("start")), zone, language, false),
                              html_escape(format_address_display(messages.get(m, str("from")), domain, str())));
        row += icons.cell_after_caller;
        row += format_duration(messages.get(m, str("duration")));
        row += str::format("</td><td> <a href=\"%s?msgdel=%d", link_page, m);
        row += icons.delete_tail;
        row += str::format(" <a href=\"message.wav?msg=%d", m);
        row += icons.play_tail;
        if (messages.get(m, str("new")) == "true") row += icons.new_icon;
        // One column holds both marks, so a message shows the urgent or the private icon but not
        // both; the new and recording icons depend on columns of their own.
        if (urgent == "urgent") row += icons.urgent_icon;
        if (urgent == "private") row += icons.private_icon;
        if (messages.get(m, str("type")) == "rec") row += icons.record_icon;
        row += "</td>";
        out += str::format("<tr>%s</tr>\r\n", row);
    }
    return out;
}

}  // namespace

str html_mailbox(int account, const str& page) { return mailbox_rows(account, page, admin_icons); }

str html_pac_mailbox(int account, const str& page) { return mailbox_rows(account, page, personal_icons); }

str html_call_history(bool by_domain, int domain, int max_rows) {
    str zone = by_domain ? get_domain_time_zone(domain) : get_default_time_zone();
    str language = by_domain ? get_domain_web_language(domain) : get_web_language();
    if (max_rows < 0) max_rows = 0;
    // The last argument, true here and false for the mailbox, selects from the newest end, so
    // max_rows cuts off old records and not recent ones.
    std::vector<int32_t> records = by_domain ? cdrt.select(str("d"), str::format("%d", domain), max_rows, 0, true)
                                             : cdrt.select_all(max_rows, 0, true);
    std::map<str, str> rows;
    for (int r : records) {
        str start, duration;
        get_cdr_times(r, start, duration);
        str direction = cdrt.get(r, str("o"));
        str local = cdrt.get(r, str("l"));
        // The local account is shown on its own side of the call: with local "40", an "out" record
        // gives 40 as the caller's detail, an "in" record as the callee's, and another direction
        // leaves both empty.
        str caller_detail = direction == "out" && !local.empty() ? local : str();
        str callee_detail = direction == "in" && !local.empty() ? local : str();
        str caller = format_address_display(cdrt.get(r, str("f")), domain, caller_detail);
        str callee = format_address_display(cdrt.get(r, str("t")), domain, callee_detail);
        str extra = cdrt.get(r, str("x"));
        if (!extra.empty()) callee += str::format("(%s)", extra);
        int trunk = cdrt.get(r, str("i")).to_int();
        str trunk_name = trunk != 0 ? trunks.get(trunk, str("name")) : str();
        // Nine digits with leading zeros make the text order of the keys follow the row numbers: 9
        // becomes "000000009" and sorts before "000000010", while a plain "10" would sort before
        // "9".
        rows[str::format("%09d", r)] =
            str::format("<td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                        format_date_time(start, zone, language, true), html_escape(caller), html_escape(callee),
                        html_escape(format_duration(duration)), html_escape(trunk_name));
    }
    return join_html_rows(rows, true);
}
