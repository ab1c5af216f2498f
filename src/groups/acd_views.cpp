// Agent groups: call lists, agent states and the phone directory (see
// acd_views.h).
#include "groups/acd_views.h"

#include <climits>
#include <map>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/time.h"
#include "core/xml.h"
#include "groups/acd_statistics.h"
#include "config/time_zones.h"
#include "voice/caller_screening.h"
#include "core/html_text.h"

namespace {

// Selects without a limit and whatever the state of the call; the functions below read `is` to
// tell the states apart.
std::vector<int32_t> queue_calls(int queue) {
    return cobjs.select2(str("type"), str("acd"), str("iu"), decimal(queue), INT_MAX, 0, false);
}

}  // namespace

void acd_recent_calls_html(str& out, int queue, int max) {
    // Cleared before the test, so that max below 1 gives an empty text and not the caller's old
    // content.
    out = str();
    if (max <= 0) return;
    str zone = get_domain_time_zone(get_user_domain(queue));
    int written = 0;
    for (int row = cdri.find_last(str("u"), decimal(queue)); row != 0 && written < max;
         row = cdri.find_prev_same(row, str("u"))) {
        // The date and time shown are `s` plus the waiting, ringing and talking times, not `s`
        // itself.
        acd_record_times t = acd_read_record_times(row);
        local_time when = utc_to_local_time(t.record_time, zone);
        int agent = cdri.get(row, str("e")).to_int();
        str cells[] = {str::format("%02d/%02d %02d:%02d", when.month, when.day, when.hour, when.minute),
                       html_escape(cdri.get(row, str("f"))),
                       html_escape(cdri.get(row, str("t"))),
                       agent ? html_escape(get_user_name_addr(agent, str())) : str(),
                       acd_format_duration(t.waiting),
                       acd_format_duration(t.ringing),
                       acd_format_duration(t.talking),
                       acd_format_duration(t.hold)};
        out += "<tr>";
        for (const str& cell : cells) out += str::format("<td class=\"cText\">%s</td>", cell);
        out += "</tr>\r\n";
        written++;
    }
}

str acd_history_html(int queue, int max_rows) {
    str out;
    acd_recent_calls_html(out, queue, max_rows);
    return out;
}

// The three state texts go into the cell unescaped, so the caller must pass them ready for HTML;
// the addresses are escaped here.
void acd_calls_html(str& out, int domain, int queue, const str& connected, const str& ringing, const str& other) {
    int64_t now_ms = (int64_t)timestamp::now().ms();
    std::map<str, str> rows;
    for (int32_t c : queue_calls(queue)) {
        int agent = cobjs.get(c, str("ia")).to_int();
        str agent_name = agent ? get_user_name(agent) : str();
        str from = format_address_display(cobjs.get(c, str("from")), domain, str());
        str to = format_address_display(cobjs.get(c, str("to")), domain, agent_name);
        int64_t elapsed = (now_ms - (int64_t)timestamp::from_text(cobjs.get(c, str("ss"))).ms()) / 1000;
        if (elapsed < 0) elapsed = 0;   // a segment start ahead of the clock
        str state = cobjs.get(c, str("is"));
        const str& shown = state == "connected" ? connected : state == "ringing" ? ringing : other;
        // The map sorts its keys as text, so the padding is what gives number order: "000000009"
        // comes before "000000010", while "9" would come after "10". Minutes do not roll over into
        // hours: 3725 seconds show as 62:05.
        rows[str::format("%09d", (int)c)] = str::format(
            "<td class=\"cText\">%s</td><td class=\"cText\">%s</td><td class=\"cText\">%s</td>"
            "<td class=\"cText\">%s:%s</td><td></td>",
            html_escape(from), html_escape(to), shown, str::format("%d", (long long)(elapsed / 60)),
            str::format("%02d", (long long)(elapsed % 60)));
    }
    out = join_html_rows(rows, true);
}

void acd_agent_status(str& out, int acds_row, const str& name, int domain) {
    out = str();
    int recovery = acds.get(acds_row, str("recover_time")).to_int();
    // A recovery time below 1 is replaced by 5 seconds, so this path does not switch the rest
    // period off.
    if (recovery < 1) recovery = 5;
    int agent = find_user(domain, name, false);
    if (agent <= 0) return;
    acd_agent_state(out, agent, recovery);
}

void acd_agent_state(str& out, int agent, int recovery) {
    if (is_dnd_for_caller(agent, 0)) {
        out = str("dnd");
        return;
    }
    // Registrations are looked up for the account that get_hot_desk_user returns, while the other
    // tests use the agent account itself.
    if (get_user_registrations(get_hot_desk_user(agent), str()).empty()) {
        out = str("not registered");
        return;
    }
    // With an empty `avail` there is no end of a last call to measure from, and the recovery test
    // is skipped.
    str avail = get_extension_setting(agent, str("avail"));
    if (!avail.empty()) {
        rtimestamp ended((int64_t)timestamp::from_hex(avail).value);
        // With recovery 5, a call that ended 3 seconds ago gives "recovering" and one that ended 5
        // seconds ago does not.
        if (rtimestamp::now().seconds_since(ended) < recovery) {
            out = str("recovering");
            return;
        }
    }
    // One leg with the agent in `ext` is enough, whatever the state of that leg.
    out = legs.find(str("ext"), decimal(agent)) != 0 ? str("in call") : str("available");
}

void acd_phone_directory_xml(str& out, int domain, int queue) {
    out = str();
    str code = domains.get(domain, str("code_connect"));
    std::map<str, str> entries;
    int counter = 0;
    for (int32_t c : queue_calls(queue)) {
        str from = format_address_display(cobjs.get(c, str("from")), domain, str());
        str state = cobjs.get(c, str("is"));
        str name, phone;
        int group;
        if (state == "connected") {
            int agent = cobjs.get(c, str("ia")).to_int();
            name = str::format("%s/%s", from, agent ? get_user_name(agent) : str());
            group = 3;
        } else {
            name = from;
            // The number to dial is the domain's code followed by the call's leg number: code "88"
            // and leg "12" give "8812". Without a code, and for connected calls, Telephone stays
            // empty.
            if (!code.empty()) phone = code + cobjs.get(c, str("leg"));
            // The group digit leads the map key and so sets the order of the document: "1 0003"
            // comes before "2 0000". The counter keeps the keys distinct, so calls with the same
            // name do not replace each other, and its padding keeps the calls of one group in the
            // order selected.
            group = state == "ringing" ? 1 : 2;
        }
        // The caller chooses the From display name that every agent's phone
        // shows: names and numbers are escaped so the document stays XML.
        entries[str::format("%d %04d", group, counter)] =
            str::format("<DirectoryEntry>\r\n<Name>%s</Name>\r\n<Telephone>%s</Telephone>\r\n</DirectoryEntry>\r\n",
                        xml_escape(name), xml_escape(phone));
        counter++;
    }
    if (entries.empty()) return;
    str list;
    for (const auto& [key, entry] : entries) list += entry;
    // `list` goes in as it is because names and numbers were escaped entry by entry; escaping it
    // again would turn the entries' tags into text.
    out = str::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VakoIPPhoneDirectory>\r\n<Title>%s</Title>\r\n"
        "<Prompt>%s</Prompt>\r\n%s</VakoIPPhoneDirectory>\r\n",
        xml_escape(get_account_display_name(queue)), xml_escape(get_user_name(queue)), list);
}
