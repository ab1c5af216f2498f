// Agent groups: the statistics of one day (see acd_statistics.h).
#include "groups/acd_statistics.h"

#include <algorithm>
#include <climits>
#include <map>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "provisioning/local_day.h"
#include "config/time_zones.h"
#include "core/html_text.h"

namespace {

// Milliseconds beyond this are taken as this (some thirty thousand years),
// so that sums over many rows stay far from the 64-bit limit.
constexpr int64_t max_ms = 1000000000000000LL;

// A duration cell: decimal milliseconds; negative, empty or unreadable
// text counts as 0.
int64_t cell_ms(const str& text) {
    // A character that is no digit makes the whole cell count as 0 and drops what was read so far:
    // "12.5" gives 0, not 12.
    int n = text.length();
    if (n == 0) return 0;
    int64_t v = 0;
    for (int i = 0; i < n; i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Tested after each digit, so v is at most max_ms before the next multiplication and v *
        // 10 + 9 stays near 1e16, well inside int64_t.
        if (v > max_ms) return max_ms;
    }
    return v;
}

// Rounds half up: "1499" gives 1 and "1500" gives 2.
int64_t rounded_seconds(const str& text) { return (cell_ms(text) + 500) / 1000; }

// The digits of a time text before its point; 0 when it does not begin
// with a digit.
int64_t whole_seconds(const str& text) {
    // Unlike cell_ms, this keeps what was read when a character is no digit: "1700000000.250"
    // gives 1700000000. Larger values stop at UINT32_MAX, so long digit strings cannot overflow v.
    int64_t v = 0;
    for (int i = 0; i < text.length(); i++) {
        unsigned c = text.at(i);
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > UINT32_MAX) return UINT32_MAX;
    }
    return v;
}

// Brings a 64-bit sum or difference into the unsigned 32-bit range; a plain cast would turn a
// value below zero into a very late time.
uint32_t clamp32(int64_t v) { return v < 0 ? 0 : v > UINT32_MAX ? UINT32_MAX : (uint32_t)v; }

// Rounds to the nearest minute: 28950 seconds (08:02:30) prints as 08:03, and 86400, the end of a
// day, as 24:00.
str minutes_text(int64_t seconds) {
    int64_t m = (seconds + 30) / 60;
    return str::format("%02d:%02d", (long long)(m / 60), (long long)(m % 60));
}

struct agent_counters {
    int64_t calls = 0, talking = 0, hold = 0;
};

// The total times are in seconds and grow only with answered calls. `talked` counts the answered
// calls with a talking time above 0 and is the divisor for the talk and hold averages.
struct statistics {
    int64_t total_calls = 0;
    int64_t redirect_waiting = 0, redirect_ringing = 0, hangup_waiting = 0, hangup_ringing = 0;
    int64_t user_interaction = 0, reason_soap = 0;
    int64_t total_ivr = 0, total_ring = 0, total_talk = 0, total_hold = 0;
    int64_t answered = 0, talked = 0;
};

// A code outside this list raises no counter, but the call still counts in total_calls and so in
// total_completed.
void count_reason(statistics& s, const str& reason) {
    if (reason == "rw") s.redirect_waiting++;
    else if (reason == "rr") s.redirect_ringing++;
    else if (reason == "hw") s.hangup_waiting++;
    else if (reason == "hr") s.hangup_ringing++;
    else if (reason == "user") s.user_interaction++;
    else if (reason == "soap") s.reason_soap++;
}

// `open` is the complete opening tag of a cell. The cells go in as they are, so the caller must
// escape them first.
str cell_row(const char* open, const str* cells, int n) {
    str out("<tr>");
    for (int i = 0; i < n; i++) {
        out += open;
        out += cells[i];
        out += "</td>";
    }
    out += "</tr>\r\n";
    return out;
}

void log_scan_end(const char* format, int record, int reference, int64_t count) {
    if (log_enabled(LOG_APP, 5))
        write_log(LOG_APP, 5, str::format(format, record, reference, (long long)count), str::null);
}

}  // namespace

// Hours are neither padded nor wrapped: 3599 gives 59:59, 3661 gives 1:01:01 and 90000 gives
// 25:00:00.
str acd_format_duration(int64_t seconds) {
    if (seconds <= 0) return str();
    if (seconds < 3600) return str::format("%02d:%02d", (long long)(seconds / 60), (long long)(seconds % 60));
    return str::format("%d:%02d:%02d", (long long)(seconds / 3600), (long long)(seconds / 60 % 60),
                       (long long)(seconds % 60));
}

acd_record_times acd_read_record_times(int row) {
    acd_record_times t;
    t.waiting = rounded_seconds(cdri.get(row, str("di")));
    t.ringing = rounded_seconds(cdri.get(row, str("dr")));
    t.talking = rounded_seconds(cdri.get(row, str("dt")));
    t.hold = rounded_seconds(cdri.get(row, str("dh")));
    // Hold is left out of the sum. With `s` "1700000000.4", `di` 12400, `dr` 5600 and `dt` 60000
    // the parts are 12, 6 and 60, so record_time is 1700000078.
    t.record_time = clamp32(whole_seconds(cdri.get(row, str("s"))) + t.waiting + t.ringing + t.talking);
    return t;
}

str acd_agent_work_times(int agent, int queue, uint64_t day_start_ms) {
    const int64_t day = 86400;
    int64_t start_ms = (int64_t)day_start_ms;
    int64_t now_ms = (int64_t)timestamp::now().ms();
    // Without a period, earliest stays 86400 and latest stays 0, which the test after the loop
    // turns into an empty result.
    int64_t earliest = day, latest = 0, total = 0;
    str text;
    for (int32_t row : login.select2(str("e"), decimal(agent), str("g"), decimal(queue), INT_MAX, 0, false)) {
        str s = login.get(row, str("s"));
        // A row without `s` is a logout that acd_record_login_action wrote with no login before
        // it; its period starts at midnight.
        int64_t from = 0;
        if (!s.empty()) {
            int64_t at = (int64_t)timestamp::from_text(s).ms();
            if (at < start_ms || at >= start_ms + day * 1000) continue;
            from = (at - start_ms) / 1000;
        }
        str n = login.get(row, str("n"));
        bool open = n.empty();
        int64_t to;
        // An open period is counted up to the present moment, while its printed end stays blank,
        // as in "08:02-".
        if (open) {
            to = (now_ms - start_ms) / 1000;
        } else {
            int64_t at = (int64_t)timestamp::from_text(n).ms();
            // An end after this day is cut to 86400 and prints as 24:00.
            to = at >= start_ms && at < start_ms + day * 1000 ? (at - start_ms) / 1000 : day;
        }
        earliest = std::min(earliest, from);
        latest = std::max(latest, to);
        total += to - from;
        if (!text.empty()) text += " ";
        text += minutes_text(from);
        text += "-";
        if (!open) text += minutes_text(to);
    }
    if (earliest >= latest) return str();
    // Both ends are rounded before subtracting, so the span agrees with the printed times: 28950
    // to 32370 prints as 08:03-09:00 and gives 540 - 483 = 57 minutes. The total is summed in
    // seconds and rounded once, so the rounding of single periods does not add up.
    int64_t span = (latest + 30) / 60 - (earliest + 30) / 60;
    total += 30;
    return str::format("%s (%02d:%02d / %02d:%02d)", text, (long long)(total / 3600), (long long)(total / 60 % 60),
                       (long long)(span / 60), (long long)(span % 60));
}

void acd_compute_statistics(int queue, email_variables& result, bool previous_day, bool call_rows) {
    int domain = get_user_domain(queue);
    str zone = get_domain_time_zone(domain);
    int64_t now = (int64_t)timestamp::now().to_seconds();
    // At 00:10 this gives 23:40 of the day before, so local_day_start finds the day that has just
    // ended.
    if (previous_day) now -= 1800;
    local_day today = local_day_start(clamp32(now), zone);
    int year = today.year, month = today.month, day = today.day;
    uint64_t day_start_ms = today.start_ms;
    result[str("date")] = str::format("%02d/%02d/%02d", year, month, day);
    // The records of the day lie between its midnight and the next one;
    // 26 hours after a midnight is always within the following day.
    uint64_t next_start_ms = local_day_start(clamp32((int64_t)(day_start_ms / 1000) + 26 * 3600), zone).start_ms;
    int64_t first = (int64_t)(day_start_ms / 1000), after = (int64_t)(next_start_ms / 1000);

    statistics s;
    std::map<int, agent_counters> agents;
    str calls;
    str queue_text = decimal(queue);
    for (int row = cdri.find_last(str("u"), queue_text); row != 0; row = cdri.find_prev_same(row, str("u"))) {
        acd_record_times t = acd_read_record_times(row);
        int64_t at = t.record_time;
        if (at >= after) continue;   // a later day: skipped
        if (at < first) {
            // Ending here relies on the records running from newest to oldest. The branches only
            // choose what to log: the largest unit of the date that differs.
            local_time when = utc_to_local_time(t.record_time, zone);
            if (when.year < year)
                log_scan_end("Ref year %d, year %d, total acd calls %d", when.year, year, s.total_calls);
            else if (when.month < month)
                log_scan_end("Ref month %d, month %d, total acd calls %d", when.month, month, s.total_calls);
            else
                log_scan_end("Ref day %d, day %d, total acd calls %d", when.day, day, s.total_calls);
            break;
        }
        s.total_calls++;
        int agent = cdri.get(row, str("e")).to_int();
        if (agent == 0) {
            // The reason is read only for a call without an agent, so an answered call is in none
            // of the reason counters.
            count_reason(s, cdri.get(row, str("r")));
        } else {
            s.total_ivr += t.waiting;
            s.total_ring += t.ringing;
            s.answered++;
            s.total_talk += t.talking;
            s.total_hold += t.hold;
            agent_counters& c = agents[agent];
            c.calls++;
            c.talking += t.talking;
            c.hold += t.hold;
            if (t.talking > 0) s.talked++;
        }
        // All counting is done above this point, so the totals are the same with and without
        // call_rows.
        if (!call_rows) continue;
        str agent_name = agent ? get_user_name(agent) : str();
        str from = html_escape(format_address_display(cdri.get(row, str("f")), domain, str()));
        str to = html_escape(format_address_display(cdri.get(row, str("t")), domain, agent_name));
        local_time when = utc_to_local_time(t.record_time, zone);
        str clock = str::format("%02d:%02d", when.hour, when.minute);
        if (agent == 0) {
            str cells[] = {from, to, clock, str(), acd_format_duration(t.waiting), acd_format_duration(t.ringing)};
            calls += cell_row("<td class=\"cText\">", cells, 6);
        } else {
            // Tenants name their own accounts: the name is escaped like
            // every other cell.
            str cells[] = {from,
                           to,
                           clock,
                           html_escape(agent_name),
                           acd_format_duration(t.waiting),
                           acd_format_duration(t.ringing),
                           acd_format_duration(t.talking),
                           acd_format_duration(t.hold)};
            calls += cell_row("<td>", cells, 8);
        }
    }

    result[str("redirect_waiting")] = decimal(s.redirect_waiting);
    result[str("redirect_ringing")] = decimal(s.redirect_ringing);
    result[str("hangup_waiting")] = decimal(s.hangup_waiting);
    result[str("hangup_ringing")] = decimal(s.hangup_ringing);
    result[str("user_interaction")] = decimal(s.user_interaction);
    result[str("reason_soap")] = decimal(s.reason_soap);
    result[str("total_ivr")] = acd_format_duration(s.total_ivr);
    result[str("total_ring")] = acd_format_duration(s.total_ring);
    result[str("total_talk")] = acd_format_duration(s.total_talk);
    result[str("total_hold")] = acd_format_duration(s.total_hold);
    // The tests for zero avoid a division by zero on a day without answered calls, and the average
    // is then an empty text. The division drops the remainder: 100 seconds over 3 calls is 33.
    result[str("avg_ivr")] = acd_format_duration(s.answered ? s.total_ivr / s.answered : 0);
    result[str("avg_ring")] = acd_format_duration(s.answered ? s.total_ring / s.answered : 0);
    result[str("avg_talk")] = acd_format_duration(s.talked ? s.total_talk / s.talked : 0);
    result[str("avg_hold")] = acd_format_duration(s.talked ? s.total_hold / s.talked : 0);
    result[str("total_calls")] = decimal(s.total_calls);
    // Calls with the reason "soap" are not taken off: 10 calls, of them 2 with "hw" and 1 with
    // "soap", give 8 completed.
    result[str("total_completed")] = decimal(s.total_calls - s.redirect_waiting - s.redirect_ringing -
                                             s.hangup_waiting - s.hangup_ringing - s.user_interaction);
    if (call_rows) result[str("calls")] = calls;

    int queue_row = users.get(queue, str("id")).to_int();
    str all = acds.get(queue_row, str("all_agents"));
    str escalation = acds.get(queue_row, str("escagents"));
    // Without the space, the last name of one list and the first of the other would run together
    // into one word.
    if (!all.empty() && !escalation.empty()) all += " ";
    all += escalation;
    // try_emplace leaves existing counters alone: agents with calls keep theirs, and listed agents
    // without a call get a row of zeros.
    for (const str& word : split_to_list(all, ' ')) agents.try_emplace(find_user(domain, word, false));

    // Keyed by account name, so the map holds the rows in name order, whereas `agents` is ordered
    // by account id.
    std::map<str, str> rows;
    for (const auto& [agent, c] : agents) {
        // Drops listed names that gave no positive account id, and agents in the records whose
        // account no longer exists; the calls of the latter stay in the totals.
        if (agent <= 0 || !users.has_row(agent)) continue;
        str name = get_user_name(agent);
        str cells[] = {html_escape(name),
                       html_escape(get_account_display_name(agent)),
                       html_escape(acd_agent_work_times(agent, queue, day_start_ms)),
                       decimal(c.calls),
                       acd_format_duration(c.talking),
                       acd_format_duration(c.hold),
                       acd_format_duration(c.calls ? c.talking / c.calls : 0),
                       acd_format_duration(c.calls ? c.hold / c.calls : 0)};
        str text;
        for (const str& cell : cells) text += str::format("<td class=\"cText\">%s</td>", cell);
        rows[name] = text;
    }
    result[str("agents")] = join_html_rows(rows, true);
}
