#include "admin/call_logs.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "admin/durations.h"
#include "admin/text_helpers.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/csv_records.h"
#include "frame/main_loop.h"
#include "provisioning/user_time_zone.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "web/form_decoding.h"
#include "core/html_text.h"

namespace {

// Word n (from 0) of a blank-separated text; empty when missing.
str blank_word(const str& text, int n) {
    int i = 0, len = text.length();
    for (int w = 0;; w++) {
        while (i < len && text.at(i) == ' ') i++;
        int start = i;
        while (i < len && text.at(i) != ' ') i++;
        if (start == i) return str();
        if (w == n) return text.substr(start, i - start);
    }
}

// The duration of a record: end minus connect, empty when never connected;
// an end before the connect (a clock set back) counts as 0.
str record_duration(int r) {
    str c = cdre.get(r, str("c"));
    if (c.empty()) return str();
    unsigned connect = c.to_uint(), end = cdre.get(r, str("e")).to_uint();
    return str::format("%u", end >= connect ? end - connect : 0u);
}

// The record after r in the walk: the next lower row of the account. When
// r went away while the mutex was given up, the highest row below it.
int previous_record(int r, const str& account) {
    if (cdre.has_row(r) && cdre.get(r, str("u")) == account) return cdre.find_prev_same(r, str("u"));
    int best = 0;
    for (int other : cdre.select(str("u"), account, INT_MAX, 0, false))
        if (other < r && other > best) best = other;
    return best;
}

// Both logs: limit < 0 walks every record; pac leaves the duration cell out
// for a call never answered.
str call_log(int account, bool all_calls, int limit, bool pac) {
    int domain = get_user_domain(account);
    str zone = get_user_time_zone(account), language = get_user_web_language(account);
    str u = decimal(account);
    str out;
    int examined = 0;
    for (int r = cdre.find_last(str("u"), u); r != 0; r = previous_record(r, u)) {
        if (limit >= 0 && examined > limit) break;
        yield_main_mutex(5);
        if (!cdre.has_row(r) || !(cdre.get(r, str("u")) == u)) continue;
        examined++;
        bool missed = cdre.get(r, str("ct")) == "m";
        if (missed == all_calls) continue;
        out += str::format("<tr><td>%s</td><td>%s</td><td>%s</td>",
                           format_date_time(cdre.get(r, str("s")), zone, language, false),
                           call_log_party(account, domain, cdre.get(r, str("f"))),
                           call_log_party(account, domain, cdre.get(r, str("t"))));
        if (all_calls) {
            str duration = record_duration(r);
            if (!pac || !duration.empty()) out += str::format("<td>%s</td>", format_duration(duration));
        }
        out += "</tr>\r\n";
    }
    return out;
}

}  // namespace

str call_log_party(int own_account, int domain, const str& address) {
    sip_address a(address);
    str user = a.uri().get_user();
    int account = 0, account_domain = 0;
    find_user_by_uri(a.uri(), account, account_domain);
    if (account != 0 && account == own_account) return url_encode(user);
    str display = format_address_display(address, domain, str());
    // Names and numbers come from the calling party: encoded for the query,
    // the whole address escaped for the attribute.
    str book = str::format("usr_adrbook.htm?first=%s&last=%s&number=%s&speed=&cmc=&addadrbook=Create",
                           url_encode(blank_word(display, 0)), url_encode(blank_word(display, 1)), url_encode(user));
    str call = str::format("%s?dest=%s", c_click_to_dial, url_encode(user));
    return str::format("%s <a href=\"%s\" target=\"_blank\"><img class=\"multi\" src=\"img/call.png\" alt=\"call\" /></a>"
                       "                                    "
                       "<a href=\"%s\"><img class=\"multi\" src=\"img/save.png\" alt=\"add to address book\" /></a>",
                       html_escape(display), html_attribute_escape(call), html_attribute_escape(book));
}

str ext_call_log(int account, const str&, bool all_calls) {
    str size = get_setting(s_cdr_list_size);
    int limit = size.is_integer() ? size.to_int() : 30;
    if (limit < 0) limit = 0;
    return call_log(account, all_calls, limit, false);
}

str pac_html_missed(int account, const str&, bool all_calls) { return call_log(account, all_calls, -1, true); }

str dial_plan_csv(int domain, const str& dial_plan_id) {
    int plan = dial_plan_id.is_integer() ? dial_plan_id.to_int() : 0;
    if (plan <= 0 || !(dial_plan.get(plan, str("domain")) == decimal(domain))) return str();
    struct line {
        int preference, row;
    };
    std::vector<line> lines;
    for (int r : dial_plan_entry.select(str("id"), decimal(plan), INT_MAX, 0, false))
        lines.push_back({dial_plan_entry.get(r, str("preference")).to_int(), r});
    std::sort(lines.begin(), lines.end(), [](const line& a, const line& b) {
        return a.preference != b.preference ? a.preference < b.preference : a.row < b.row;
    });
    str text;
    for (const line& l : lines) {
        str trunk = dial_plan_entry.get(l.row, str("trunk"));
        if (trunk.is_integer()) trunk = trunks.get(trunk.to_int(), str("name"));
        text += str::format("%s;%s;%s;%s;%s\n", dial_plan_entry.get(l.row, str("preference")), csv_quote(trunk, ';'),
                            csv_quote(dial_plan_entry.get(l.row, str("cmc")), ';'),
                            csv_quote(dial_plan_entry.get(l.row, str("pattern")), ';'),
                            csv_quote(dial_plan_entry.get(l.row, str("replacement")), ';'));
    }
    // The text goes into a script string inside the page: "<" as an escape
    // keeps a stored "</script>" from ending the script.
    str escaped = escape_single_quotes(text), out;
    for (int i = 0; i < escaped.length(); i++) {
        if (escaped.at(i) == '<')
            out += "\\x3c";
        else
            out += escaped.at(i);
    }
    return out;
}
