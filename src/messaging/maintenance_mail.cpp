/*
 * Gathers call records, account counts and server figures, fills templates or plain text with them
 * and passes the finished mails on, one for each usable address. The extension and IVR reports
 * walk an account's rows from the newest back and stop at the first day before the reported one.
 * The trunk and domain report instead collects its row ids first and then prints them oldest
 * first. The report dates worked out here come from one replaceable clock and lie twelve hours
 * back, so that a run around midnight names the day just ended.
 */
#include "messaging/maintenance_mail.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "calls/call_hangup.h"
#include "codecs/wav_cache.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/settings.h"
#include "core/durations.h"
#include "config/table.h"
#include "core/log.h"
#include "core/netconf.h"
#include "core/text.h"
#include "config/branding.h"
#include "config/process_options.h"
#include "core/main_mutex.h"
#include "messaging/account_events.h"
#include "messaging/email_client.h"
#include "messaging/email_spool.h"
#include "messaging/email_templates.h"
#include "messaging/mailbox_services.h"
#include "messaging/messaging_listeners.h"
#include "messaging/mime.h"
#include "messaging/system_email.h"
#include "messaging/voice_messages.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "provisioning/wall_clock.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "sipserver/sip_connection.h"
#include "sipserver/sip_ports.h"
#include "sipserver/sip_receive.h"
#include "core/html_text.h"

namespace {

// A test's clock; none: the wall clock's whole seconds.
timestamp (*report_now)() = nullptr;
// While this is null, pause_for_others really releases main_mutex; a function set here replaces
// that release altogether.
void (*report_pause)() = nullptr;

// Other work gets the exchange for 5 ms before each record of a walk.
void pause_for_others() {
    if (report_pause)
        report_pause();
    else
        yield_main_mutex(5);
}

// The compiler sets this when it compiles this source file, so rebuilding only other files leaves
// the date in the performance mail as it was.
const char build_date[] = __DATE__;

// Report windows and printed dates are derived from this value, so a test clock moves them
// together. The uptime in the performance mail does not use it.
uint64_t report_seconds() { return report_now ? report_now().to_seconds() : now_seconds(); }

// Times of the call records: seconds, a full stop and milliseconds (read
// as timestamp::from_text reads them, without making texts of the parts).
int64_t ms_of(const str& text) {
    // The digits after the full stop are taken as a whole number of milliseconds: "12.345" gives
    // 12 * 1000 + 345 = 12345. An empty text gives 0, and reading ends at the first character that
    // does not fit.
    std::string_view v = text.view();
    size_t i = 0;
    int64_t seconds = 0, ms = 0;
    // The bound ends the loop while there is still room for one more digit and for the later
    // multiplication by 1000, so an overlong number cannot overflow int64_t.
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && seconds < INT64_MAX / 100000; i++) seconds = seconds * 10 + (v[i] - '0');
    if (i < v.size() && v[i] == '.')
        for (i++; i < v.size() && v[i] >= '0' && v[i] <= '9' && ms < INT64_MAX / 100000; i++) ms = ms * 10 + (v[i] - '0');
    return seconds * 1000 + ms;
}
// Drops the milliseconds, so "12.999" counts as second 12. Durations taken from two such values
// are differences of whole seconds.
int64_t seconds_of(const str& text) { return ms_of(text) / 1000; }

// A calendar day that compares by year, then month, then date. The account walks rely on this
// order to tell rows that are too new from rows that end the walk.
struct day {
    int year = 0, month = 0, date = 0;
    bool operator<(const day& o) const {
        if (year != o.year) return year < o.year;
        if (month != o.month) return month < o.month;
        return date < o.date;
    }
    bool operator==(const day& o) const { return year == o.year && month == o.month && date == o.date; }
};

// The zone decides the day: the same second can fall on the 14th in one zone and on the 15th in
// another.
day local_day(int64_t seconds, const str& zone) {
    local_time t = utc_to_local_time((uint32_t)seconds, zone);
    return day{t.year, t.month, t.day};
}

// The day that a run around midnight reports: the one of twelve hours ago.
day report_day(const str& zone) { return local_day((int64_t)report_seconds() - 43200, zone); }

// Pads the hour, so five past nine reads 09:05 here, while format_cdr_time gives 9:05.
str hour_minute(int64_t seconds, const str& zone) {
    local_time t = utc_to_local_time((uint32_t)seconds, zone);
    return str::format("%02d:%02d", t.hour, t.minute);
}

// year/month/day of format_local_timestamp.
str slash_date(int64_t seconds, const str& zone) {
    str stamp = format_local_timestamp((uint32_t)seconds, zone);
    return str::format("%s/%s/%s", stamp.word(0, ' '), stamp.word(1, ' '), stamp.word(2, ' '));
}

// The entries of a ";"-separated list that parse, each as a formatted address.
std::vector<str> recipients(const str& list) {
    // Order and duplicates are kept, so an address listed twice gets two mails. Callers also use
    // an empty result as the sign that a report need not be built.
    std::vector<str> out;
    for (const str& entry : split_to_list(list, ';')) {
        str name, address;
        str e = entry.trim(str(" \t\r\n"));
        if (e.empty() || !parse_email_address(e, name, address)) continue;
        out.push_back(format_email_address(name, address));
    }
    return out;
}

// The address is the only argument, so the format must hold exactly one %s.
void log_email(const char* format, const str& address) {
    if (log_enabled(LOG_EMAIL, 6)) write_log(LOG_EMAIL, 6, str::format(format, address), str::null);
}

// Takes the raw list and parses it itself, so a caller need not have checked it; a list without a
// usable entry sends nothing. The body is composed once and is the same for every recipient.
void send_report(int domain, const str& list, const char* log_format, const str& subject, const str& body) {
    for (const str& to : recipients(list)) {
        log_email(log_format, to);
        send_domain_email(domain, to, subject, str(c_text_html_utf8), str(c_base64), body);
    }
}

// At most the newest cdr_email_size rows go into a history (0: all).
int history_limit() {
    int n = get_setting(s_cdr_email_size).to_int();
    // INT_MAX stands for no limit, which lets the callers compare their counters with it and need
    // no special case. A negative setting also means all rows.
    return n > 0 ? n : INT_MAX;
}

// The four texts go into the markup as they are, so callers must have escaped whatever comes from
// a call record.
str account_row(const str& time, const str& caller, const str& callee, const str& duration) {
    return str::format("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\r\n", time, caller, callee, duration);
}

// Walks an account's rows of a record table from the newest to older ones.
// The next row is taken before the pause, so a row that pruning deletes
// meanwhile is passed over and the walk goes on from the one before it.
// visit returns false to end the walk.
template <typename F>
void walk_account_rows(table& t, int account, F visit) {
    str u = decimal(account);
    int row = t.find_last(str("u"), u);
    while (row > 0) {
        // Example with rows 9, 7 and 4: before 7 is visited, 4 is remembered. If 7 is deleted
        // during the pause, the walk continues at 4; if 7 is still there, its predecessor is
        // looked up afresh, as 4 may be gone by then.
        int next = t.find_prev_same(row, str("u"));
        // Other threads can change the tables during this call, which is why the row's existence
        // and its u are tested after it and visit reads the record only then.
        pause_for_others();
        if (t.has_row(row)) {
            if (t.get(row, str("u")) == u && !visit(row)) break;
            // Rows deleted during the pause are no longer linked.
            next = t.find_prev_same(row, str("u"));
        }
        row = next;
    }
}

void fill_totals(email_variables& v, const day& d, const str& lang, const str& history, int calls,
                 const str& duration) {
    v[str("date")] = str::format("%04d/%02d/%02d", d.year, d.month, d.date);
    v[str("lang")] = lang;
    v[str("history")] = history;
    v[str("acd")] = str("false");
    v[str("total_calls")] = decimal(calls);
    v[str("total_duration")] = duration;
}

void send_extension_report(int domain, int account, const str& list) {
    str zone = get_user_time_zone(account);
    day wanted = report_day(zone);
    // The parties are shortened against the account's own domain, while template, sender and log
    // use the domain passed in.
    int account_domain = get_user_domain(account);
    int limit = history_limit(), calls = 0;
    int64_t total = 0;
    str history;
    walk_account_rows(cdre, account, [&](int row) {
        str connect = cdre.get(row, str("c"));
        // A record without a connect time was never answered; it is neither listed nor counted,
        // but the walk goes on.
        if (connect.empty()) return true;
        int64_t end = seconds_of(cdre.get(row, str("e")));
        day d = local_day(end, zone);
        // The end time decides the day. If the 14th is wanted, rows of the 15th are passed over,
        // rows of the 14th are counted and the first row of the 13th ends the walk, which relies
        // on older rows holding older calls.
        if (d < wanted) return false;
        if (wanted < d) return true;
        int64_t seconds = end - seconds_of(connect);
        // An end time before the connect time would otherwise reduce the total.
        if (seconds < 0) seconds = 0;
        total += seconds;
        // The counter rises for each call, but only the first limit calls get a table row. With
        // limit 2 and five calls, the total says 5 and the table holds the two newest, newest
        // first.
        if (calls++ < limit)
            history += account_row(hour_minute(seconds_of(cdre.get(row, str("s"))), zone),
                                   html_escape(format_cdr_party(account_domain, cdre.get(row, str("f")))),
                                   html_escape(format_cdr_party(account_domain, cdre.get(row, str("t")))),
                                   format_duration(decimal((int)seconds)));
        return true;
    });
    email_variables v;
    fill_totals(v, wanted, get_user_web_language(account), history, calls, format_duration(decimal((int)total)));
    str subject, body;
    compose_template_email(str("email_usr_cdr.htm"), domain, v, subject, body);
    send_report(domain, list, "Sending CDR email to %s", str::format("%s: %s", get_user_address(account), subject),
                body);
}

// Appends the text, with escape as html_escape gives it; most cells hold
// nothing to escape and are copied as they are.
void append_cell_text(std::string& out, const str& text, bool escape) {
    std::string_view v = text.view();
    // This test has to cover whatever html_escape changes: the listed characters anywhere and a
    // blank at the start. If html_escape ever treats another character, it must be added here, or
    // that character would reach the mail unescaped.
    if (escape && (v.find_first_of("<>&\r\n") != std::string_view::npos || (!v.empty() && v[0] == ' ')))
        out.append(html_escape(text).view());
    else
        out.append(v);
}

// duration_text ("%02d:%02d" below an hour, else "%d:%02d:%02d") appended.
void append_duration(std::string& out, int64_t seconds) {
    // 3599 seconds give "59:59" and 3600 give "1:00:00".
    char text[32];
    int n = seconds < 3600 ? snprintf(text, sizeof text, "%02d:%02d", (int)(seconds / 60), (int)(seconds % 60))
                           : snprintf(text, sizeof text, "%d:%02d:%02d", (int)(seconds / 3600),
                                      (int)(seconds % 3600 / 60), (int)(seconds % 60));
    // snprintf returns the length the full text would have had, which can exceed the buffer, so
    // the copy is clipped to the 31 characters that fit before the closing null.
    if (n > 0) out.append(text, (size_t)n < sizeof text ? (size_t)n : sizeof text - 1);
}

// The cdrt rows of the report window, newest first: the walk goes down from
// the last row and stops at the first row that started before the window.
std::vector<int> report_rows(uint64_t now, int trunk, int domain) {
    // Static, so the column names are built once and not again for each row or call.
    static const str col_s("s"), col_i("i"), col_d("d");
    // At 10:20 UTC the window runs from 10:00 of the day before up to, but not including, 10:00
    // today. Both ends are in milliseconds to match ms_of.
    int64_t first_ms = (int64_t)previous_day_hour_start(now) * 1000, end_ms = (int64_t)hour_start(now) * 1000;
    str trunk_id = decimal(trunk), domain_id = decimal(domain);
    std::vector<int> rows;
    for (int row = cdrt.last_row_id(); row > 0; row = cdrt.prev_row_id(row)) {
        int64_t start = ms_of(cdrt.get(row, col_s));
        // Ending here is right only as long as a lower row id means an earlier start; a row stored
        // out of order would hide the older ones behind it.
        if (start < first_ms) break;
        // Calls begun since the last full hour are too new. They are passed over and do not end
        // the walk, because the window lies behind them.
        if (start >= end_ms) continue;
        // Zero switches a filter off. Ids are compared as text, the form in which the table
        // returns them.
        if (trunk != 0 && cdrt.get(row, col_i) != trunk_id) continue;
        if (domain != 0 && cdrt.get(row, col_d) != domain_id) continue;
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

void set_report_clock(timestamp (*now)(), void (*pause)()) {
    report_now = now;
    report_pause = pause;
}

// Cuts to the full UTC hour: 7300 becomes 7200, and 7200 stays as it is.
uint64_t hour_start(uint64_t seconds) { return seconds - seconds % 3600; }

// Seconds must be at least 86400, since the unsigned subtraction would wrap below that. 90000
// gives 3600.
uint64_t previous_day_hour_start(uint64_t seconds) { return hour_start(seconds - 86400); }

str format_cdr_time(const str& zone, uint64_t seconds) {
    local_time t = utc_to_local_time((uint32_t)seconds, zone);
    return str::format("%d:%02d", t.hour, t.minute);
}

str format_cdr_party(int domain, const str& address) {
    sip_address a(address);
    const sip_uri& uri = a.uri();
    str user = uri.get_user(), number;
    // Host names are compared without regard to case. User 41 of this domain with display name Ann
    // becomes "Ann (41)"; at a foreign host h it becomes "Ann (41@h)". The result is not
    // HTML-escaped, so callers do that.
    if (uri.get_param(str("user")).equals_nocase("phone") || uri.get_host().equals_nocase(get_domain_name(domain)))
        number = user;
    else
        number = str::format("%s@%s", user, uri.get_host());
    str display = a.display_name();
    if (display.empty()) return number;
    if (display == number) return display;
    return str::format("%s (%s)", display, number);
}

void collect_cdr_report_rows(uint64_t now, std::set<int>& rows, int trunk, int domain) {
    // Adds to what the set already holds, so calls for several trunks can be merged and a row
    // found twice is kept once.
    for (int row : report_rows(now, trunk, domain)) rows.insert(row);
}

str cdr_report_history(int trunk, int domain, uint64_t now, int& calls, int64_t& seconds, int limit) {
    // The column positions are looked up once, which spares a search by name for every cell of a
    // long table.
    const int col_s = cdrt.column_index(str("s")), col_c = cdrt.column_index(str("c")),
              col_e = cdrt.column_index(str("e")), col_o = cdrt.column_index(str("o")),
              col_f = cdrt.column_index(str("f")), col_t = cdrt.column_index(str("t")),
              col_r = cdrt.column_index(str("r")), col_l = cdrt.column_index(str("l")),
              col_u = cdrt.column_index(str("u"));
    // The ids stay valid through the loop below because this report, unlike the account walks,
    // does not release main_mutex between rows.
    std::vector<int> rows = report_rows(now, trunk, domain);
    str zone = get_domain_time_zone(domain);
    calls = (int)rows.size();
    seconds = 0;
    // With 5 calls and a limit of 2, skip is 3 and the three oldest get no table row. When all
    // fit, skip is zero or negative and nothing is left out.
    int skip = calls - limit, n = 0;
    // One text for the whole table: appending row by row to a str would
    // copy the growing table again and again.
    std::string history;
    // Taking the smaller value matters because the limit can be INT_MAX. The 192 bytes a row are
    // only an estimate; a longer table still grows.
    history.reserve((size_t)std::min(calls, limit) * 192);
    // Calls come minutes apart at most: the clock text of a minute is
    // reused instead of converting every start to local time again.
    int64_t shown_minute = -1;
    str shown_time;
    auto cell = [&history](const str& text, bool escape) {
        history.append("<td>");
        append_cell_text(history, text, escape);
        history.append("</td>");
    };
    // The rows were collected newest first; the table lists them oldest first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        int row = *it;
        str connect = cdrt.get_at(row, col_c);
        // -1 marks a call that was never connected; its duration cell stays empty, whereas a
        // connected call of no length shows 00:00.
        int64_t talk = -1;
        if (!connect.empty()) {
            talk = seconds_of(cdrt.get_at(row, col_e)) - seconds_of(connect);
            if (talk < 0) talk = 0;
            seconds += talk;
        }
        // Comes after the talk time has been added, so rows left out of the table still count in
        // the total.
        if (n++ < skip) continue;
        int64_t start = seconds_of(cdrt.get_at(row, col_s));
        if (start / 60 != shown_minute) {
            shown_minute = start / 60;
            shown_time = format_cdr_time(zone, (uint64_t)start);
        }
        history.append("<tr>");
        // The clock text holds only digits and a colon and needs no escaping; the cells filled
        // from the record do.
        cell(shown_time, false);
        cell(cdrt.get_at(row, col_o), true);
        cell(format_address_display(cdrt.get_at(row, col_f), domain, str()), true);
        cell(format_address_display(cdrt.get_at(row, col_t), domain, str()), true);
        cell(cdrt.get_at(row, col_r), true);
        cell(cdrt.get_at(row, col_l), true);
        history.append("<td>");
        if (talk >= 0) append_duration(history, talk);
        history.append("</td>");
        cell(cdrt.get_at(row, col_u), true);
        history.append("</tr>\r\n");
    }
    return str::from(history);
}

void send_cdr_report_email(int trunk, int domain, const str& addresses) {
    note_messaging_request(str::format("send_cdr_report_email %d %d %s", trunk, domain, addresses));
    if (recipients(addresses).empty()) return;
    // Read once, so that the window of the table and the date in the mail belong to the same
    // moment.
    uint64_t now = report_seconds();
    str zone = get_domain_time_zone(domain);
    int calls = 0;
    int64_t total = 0;
    str history = cdr_report_history(trunk, domain, now, calls, total, history_limit());
    email_variables v;
    // A run at 00:30 local time gives 12:30 of the day before, and so the date of the day that has
    // ended.
    v[str("date")] = slash_date((int64_t)now - 43200, zone);
    v[str("lang")] = get_domain_web_language(domain);
    v[str("history")] = history;
    v[str("total_calls")] = decimal(calls);
    v[str("total_duration")] = duration_text((int)total);
    str title, body;
    compose_template_email(str("email_cdr.htm"), domain, v, title, body);
    str display = domains.get(domain, str("display"));
    str subject = display.empty() ? title : str::format("%s (%s): %s", display, get_domain_name(domain), title);
    send_report(domain, addresses, "Sending CDR email to %s", subject, body);
}

void send_account_cdr_email(int domain, int account, const str& addresses, bool day_end) {
    note_messaging_request(str::format("send_account_cdr_email %d %d %s %d", domain, account, addresses, (int)day_end));
    // The request has been noted before these checks, so messaging_requests also lists reports
    // that were then not sent.
    if (account <= 0 || !users.has_row(account)) return;
    if (day_end && !users.get(account, str("cdr_time")).empty()) return;
    // Spares the walk through the account's records when no entry of the list can be mailed.
    if (recipients(addresses).empty()) return;
    // Whatever is neither an agent group nor an extension gets the report from the cdri records.
    if (is_acd(account))
        send_queue_email(account, addresses);
    else if (is_extension(account))
        send_extension_report(domain, account, addresses);
    else
        send_ivr_cdr_email(account, addresses);
}

void send_ivr_cdr_email(int account, const str& addresses) {
    if (recipients(addresses).empty()) return;
    int domain = get_user_domain(account);
    // An extension passed here is reported in its own time zone and language; other accounts use
    // those of their domain.
    bool extension = is_extension(account);
    str zone = extension ? get_user_time_zone(account) : get_domain_time_zone(domain);
    day wanted = report_day(zone);
    int limit = history_limit(), calls = 0;
    int64_t total = 0;
    str history;
    walk_account_rows(cdri, account, [&](int row) {
        int64_t start = seconds_of(cdri.get(row, str("s")));
        int ivr = ms_text_to_seconds(cdri.get(row, str("di")));
        int ring = ms_text_to_seconds(cdri.get(row, str("dr")));
        int talk = ms_text_to_seconds(cdri.get(row, str("dt")));
        // The end of the call is put together from its parts. A start at 23:59:30 with 10 s of
        // IVR, 15 s of ringing and 60 s of talk ends at 00:00:55, so the call belongs to the next
        // day.
        day d = local_day(start + ivr + ring + talk, zone);
        if (d < wanted) return false;
        if (wanted < d) return true;
        // Only talk time enters the total and the duration column. Calls without any talk are
        // counted and listed too, unlike in the extension report.
        total += talk;
        if (calls++ < limit)
            history += account_row(hour_minute(start, zone), html_escape(format_cdr_party(domain, cdri.get(row, str("f")))),
                                   html_escape(format_cdr_party(domain, cdri.get(row, str("t")))),
                                   format_duration(decimal(talk)));
        return true;
    });
    email_variables v;
    fill_totals(v, wanted, extension ? get_user_web_language(account) : get_domain_web_language(domain), history, calls,
                format_duration(decimal((int)total)));
    str subject, body;
    compose_template_email(str("email_ivr_cdr.htm"), domain, v, subject, body);
    send_report(domain, addresses, "Sending CDR email to %s", str::format("%s: %s", get_user_address(account), subject),
                body);
}

void send_queue_email(int account, const str& addresses) {
    // Catches only an empty text; a list of unusable entries is dropped later by send_report.
    if (addresses.empty()) return;
    int domain = get_user_domain(account);
    email_variables v;
    // Runs first, so lang and name set below replace values of the same name that it may have
    // filled in.
    acd_statistics_source(account, v, true, true);
    v[str("lang")] = get_domain_web_language(domain);
    // The id column of the users row leads to the acds row that holds the display name.
    str display = acds.get(users.get(account, str("id")).to_int(), str("display"));
    v[str("name")] = display.empty() ? get_user_name(account) : display;
    str title, body;
    compose_template_email(str("email_queue.htm"), domain, v, title, body);
    str domain_display = domains.get(domain, str("display"));
    str subject = domain_display.empty() ? title : str::format("%s: %s", domain_display, title);
    send_report(domain, addresses, "Sending queue email to %s", subject, body);
}

bool send_last_cdr_email(int account) {
    note_messaging_request(str::format("send_last_cdr_email %d", account));
    int row = find_last_cdre_row(account);
    if (row <= 0) return false;
    // No mail is built here: the listeners get the row id. True therefore means that a record was
    // found and announced, not that a mail was sent.
    extension_cdr_email_due.notify(row);
    return true;
}

void send_domain_status_email(int domain, const str& addresses) {
    note_messaging_request(str::format("send_domain_status_email %d %s", domain, addresses));
    // types, labels and counts belong together by index, and the size 11 is repeated in the array
    // and both loops. A new type needs a change in each of these places.
    static const char* const types[] = {"extensions", "attendants", "conferences", "orbits", "hunts", "acds",
                                        "callingcards", "hoots", "srvflags", "ivrnodes", "colines"};
    static const char* const labels[] = {"Extensions", "Attendants", "Conferences", "Park Orbits",
                                         "HuntGroups", "ACDs", "CallingCards", "Paging",
                                         "ServiceFlags", "IVRnodes", "COlines"};
    str id = decimal(domain);
    int counts[11] = {};
    // Counts every account of the domain whatever its type, so it can be higher than the sum of
    // the lines below it.
    int total = users.count(str("domain"), id);
    for (int i = 0; i < 11; i++) counts[i] = users.count2(str("domain"), id, str("type"), str(types[i]));
    int registered = count_domain_registrations(domain);
    str date = slash_date((int64_t)report_seconds() - 43200, get_domain_time_zone(domain));
    str display = domains.get(domain, str("display")), name = get_domain_name(domain);
    str shown = display.empty() ? name : str::format("%s (%s)", display, name);
    str subject = str::format("Status of %s", shown);
    str text = str::format("%s on %s\n\n", subject, date);
    text += str::format("Domain Name: %s\r\n\r\n", shown);
    text += str::format("Total: %d\r\n\r\n", total);
    // Index 10 is the last label and gets an additional blank line that sets the registrations
    // apart; it has to follow the length of the lists.
    for (int i = 0; i < 11; i++) text += str::format(i == 10 ? "%S: %d\r\n\r\n" : "%S: %d\r\n", labels[i], counts[i]);
    text += str::format("Registrations: %d\r\n", registered);
    str body = str::format("Please find the attached text file for the accounts & registration status on %s", date);
    for (const str& to : recipients(addresses)) {
        // The status mail shares its log line with the call reports.
        log_email("Sending CDR email to %s", to);
        // The figures travel in text, the attachment; body is only the covering sentence.
        send_system_email(to, subject, body, text);
    }
}

str format_uptime(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // 93784 seconds give "1 02:03:04". Days are not limited, and a negative span shows as "0
    // 00:00:00".
    return str::format("%d %02d:%02d:%02d", (int)(seconds / 86400), (int)(seconds / 3600 % 24),
                       (int)(seconds / 60 % 60), (int)(seconds % 60));
}

namespace {
int no_sessions() { return 0; }
}  // namespace

// constinit has both sources ready before any dynamic initialisation, so the order in which other
// files' static objects are set up does not matter.
constinit installed<int()> pac_session_count_source(no_sessions);
constinit installed<int()> other_session_count_source(no_sessions);

str format_session_stats() {
    // HTTP appears twice: first the open web sessions, then the server's threads.
    return str::format("Sessions: PAC=%d, HTTP=%d; Threads: SIP=%d, HTTP=%d", pac_session_count_source(),
                       other_session_count_source(), sip_threads_size(), get_http_thread_count());
}

void send_performance_email(const str& addresses, const str& cpu_graph, const str& calls_graph,
                            const str& registrations_graph, const str& mos_graph) {
    // Only the lengths of the graphs are noted, as the images themselves are large binary data.
    note_messaging_request(str::format("send_performance_email %s %d %d %d %d", addresses, cpu_graph.length(),
                                       calls_graph.length(), registrations_graph.length(), mos_graph.length()));
    // This mail is queued directly with its own sender address, so without a usable one it is
    // given up here, before anything is composed.
    str from = normalize_email_address(get_setting(s_email_from));
    if (from.empty()) {
        if (log_enabled(LOG_EMAIL, 8))
            write_log(LOG_EMAIL, 8, str("No from address for sending performance email"), str::null);
        return;
    }
    std::vector<str> to_list = recipients(addresses);
    if (to_list.empty()) return;
    str zone = get_default_time_zone();
    char cwd[1025] = {0};
    // On failure the buffer's content is not defined, so it is emptied and the mail shows no
    // directory.
    if (!getcwd(cwd, 1024)) cwd[0] = 0;
    email_variables v;
    v[str("date")] = slash_date((int64_t)report_seconds() - 43200, zone);
    v[str("lang")] = get_web_language();
    // The clock values are nanoseconds, hence the division by 1000000000.
    v[str("uptime")] = format_uptime((rtimestamp::now().value - start_time.value) / 1000000000);
    // Shifting by 20 bits turns bytes into whole megabytes: 52428800 gives 50.
    v[str("mem_usage")] = str::format("%uMB ", (unsigned)(str::allocated_size >> 20));
    v[str("version")] = str(version_text);
    v[str("build_date")] = str(build_date);
    v[str("cwd")] = str(cwd);
    v[str("mac")] = get_mac_addresses();
    v[str("callstat")] = str::format("%d/%d (CDR: %d/%d/%d) %d/%d Calls", (int)finished_calls_connected,
                                     (int)finished_calls_unconnected, cdrt.row_count(), cdre.row_count(),
                                     cdri.row_count(), cobjs.row_count(), legs.row_count());
    v[str("packet_stat")] = str::format("Tx: %u Rx: %u", sip_transmit, sip_receive);
    v[str("email_stat")] = str::format("%u / %u", email_statistics.delivered.load(), email_statistics.failed.load());
    v[str("wavstat")] = print_wav_cache();
    v[str("sessions_stat")] = format_session_stats();
    str title, html;
    compose_template_email(str("email_performance.htm"), 0, v, title, html);
    str sys_name = get_setting(s_sys_name);
    str subject = sys_name.empty() ? title : str::format("%s: %s", sys_name, title);

    // The same boundary must stand in the content type and before each part, or a mail reader
    // cannot separate the parts.
    str boundary = make_mime_boundary();
    str type = str::format("multipart/related;boundary=\"%s\"", boundary);
    str body("This is a multi-part message in MIME format.\r\n");
    mime_append_boundary(body, boundary);
    mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
    // The HTML comes first because multipart/related takes its first part as the main document
    // unless told otherwise.
    mime_append_part(body, str(c_text_html_utf8), html, true);
    // bmp is a reference to the caller's graph, which avoids copying the image but ties the array
    // to the duration of this call.
    struct image {
        const char* id;
        const str& bmp;
    } images[] = {{"<performance.bmp>", cpu_graph},
                  {"<calls.bmp>", calls_graph},
                  {"<registrations.bmp>", registrations_graph},
                  {"<mos.bmp>", mos_graph}};
    for (const image& i : images) {
        mime_append_boundary(body, boundary);
        mime_append_header(body, str("Content-Transfer-Encoding"), str(c_base64));
        // The id keeps its angle brackets in this header, while HTML refers to it without them, as
        // in cid:calls.bmp. Renaming one here means changing the template as well.
        mime_append_header(body, str("Content-Id"), str(i.id));
        mime_append_part(body, str(c_image_bmp), base64_encode(i.bmp, 18), true);
    }
    // Closes the multipart body; nothing may be appended as a part after it.
    mime_append_final_boundary(body, boundary);
    str user = get_setting(s_email_user), password = get_setting(s_email_pass);
    for (const str& to : to_list) {
        log_email("Sending performance email to %s", to);
        enqueue_email(0, from, to, user, password, subject, type, str(), body);
    }
}
