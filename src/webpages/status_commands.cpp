// The rights check, status and system commands of the pages.
#include "webpages/status_commands.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include "calls/call_hangup.h"
#include "codecs/wav_cache.h"
#include "config/accounts.h"
#include "config/identity.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "config/web_pages.h"
#include "core/log.h"
#include "core/netconf.h"
#include "config/branding.h"
#include "config/process_options.h"
#include "messaging/email_client.h"
#include "config/time_zones.h"
#include "sipserver/pending_packet.h"
#include "sipserver/registrar.h"
#include "sipserver/sip_connection.h"
#include "web/web_server_state.h"
#include "web/http_request.h"
#include "web/http_session.h"
#include "web/web_sessions.h"
#include "webpages/page_commands.h"
#include "core/html_text.h"
#include "webpages/page_conditions.h"
#include "webpages/translation.h"
#include "webpages/value_references.h"
#include "webpages/installed_actions.h"

namespace {

// Indexed by month - 1. The names stay English whatever the session's language.
const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rights 0 passes any word, even an unknown one, which refuses all others. The roles are not a
// plain ladder: rights 1 passes both "domain" and "user", while rights 3 passes "console" alone.
bool permission_passes(int rights, const str& word) {
    if (rights == 0) return true;
    if (word == "domain") return rights == 1;
    if (word == "user") return rights == 1 || rights == 2;
    if (word == "console") return rights == 3;
    return false;
}

str two(int n) { return str(n, 2); }

str working_directory() {
    // getcwd fails when the path does not fit the buffer or the directory was removed; the empty
    // result then makes "fsstat" print nothing.
    char buf[1024];
    if (!getcwd(buf, sizeof buf)) return str();
    return str(buf);
}

// Aliases are removed by their owner: a domain administrator only within
// the session's own domain (the variable comes from the address bar).
void delete_alias_of_session(http_session& s) {
    auto it = s.variables.find(str("delalias"));
    if (it == s.variables.end()) return;
    int alias = it->second.to_int();
    // Removed before the checks, so a request is used up whether it is carried out or refused. The
    // id has to be read first, because the removal ends the iterator's use.
    s.remove_variable(str("delalias"));
    if (alias <= 0 || !user_alias.has_row(alias)) return;
    if (s.rights != 0) {
        // The owner's domain is found through the alias's account, not the alias's own domain
        // column. A domain of 0 is refused outright, so it can never match a session variable.
        int account = user_alias.get(alias, str("user")).to_int();
        int domain = get_user_domain(account);
        if (domain == 0 || str::format("%d", domain) != s.get_variable(str("domain"))) {
            log_web(2, str::format("delete_user_alias: alias %d is not of the session's domain", alias));
            return;
        }
    }
    delete_user_alias(alias);
}

str uptime_text() {
    int64_t up = rtimestamp::now().seconds_since(start_time);
    if (up < 0) up = 0;
    local_time t = utc_to_local_time((uint32_t)timestamp::now().to_seconds(), get_setting(s_timezone));
    // Each part is the remainder of the next larger unit. For up = 93784: 93784 / 86400 is 1 day,
    // the remaining 7384 seconds give 2 hours, 93784 % 3600 = 184 gives 3 minutes, and 93784 % 60
    // gives 4 seconds.
    str out = str::format("%d/%d/%d %s:%s:%s (uptime: %d days %s:%s:%s)", t.year, t.month, t.day, two(t.hour),
                          two(t.minute), two(t.second), (int)(up / 86400), two((int)(up % 86400 / 3600)),
                          two((int)(up % 3600 / 60)), two((int)(up % 60)));
    out += str::format(" (%s %d-%d)", str::format("%d", (long long)(str::allocated_size / 1024)),
                       (long long)allocated_memory, (long long)freed_memory);
    out += " ";
    out += print_wav_cache();
    // The setting picks at most one extra block; any other value adds none.
    str extended = get_setting(s_extended_status);
    if (extended == "true") out += str::format("<br><pre>%s</pre>\r\n", object_counts_source());
    else if (extended == "reg_ins") out += str::format("<br>%s\r\n", print_reg_ins());
    else if (extended == "pending_packets") out += str::format("<br>%s\r\n", print_pending_packets());
    return out;
}

}  // namespace

// Expects seconds of zero or more: the divisions round toward zero, so a negative value would give
// a negative time of day.
str format_build_date(int64_t seconds) {
    int64_t days = seconds / 86400, rest = seconds % 86400;
    // Civil date of a day count (proleptic Gregorian calendar).
    int64_t z = days + 719468, era = z / 146097;
    // The shift by 719468 makes day 0 the first of March of year 0, and an era is 400 years of
    // 146097 days. With years starting in March the leap day comes last, so it does not move the
    // other months.
    int64_t doe = z - era * 146097, yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    // mp counts months from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, which belong to the next civil year.
    int day = (int)(doy - (153 * mp + 2) / 5 + 1), month = (int)(mp < 10 ? mp + 3 : mp - 9);
    // Traced for 951782400: days 11016, z 730484, era 4, doe 146096, yoe 399, doy 365, mp 11, so
    // day 29, month 2 and year 399 + 1600 + 1 = 2000.
    int year = (int)(yoe + era * 400 + (month <= 2));
    return str::format("%s %d %d %s:%s:%s", month_names[month - 1], day, year, two((int)(rest / 3600)),
                       two((int)(rest % 3600 / 60)), two((int)(rest % 60)));
}

str build_date_text() {
#ifdef TOLVARD_BUILD_EPOCH
    return format_build_date((int64_t)TOLVARD_BUILD_EPOCH);
#else
    // __DATE__ pads a one-digit day with a blank.
    str date(__DATE__);
    str out = date.word(0, ' ') + str(" ") + date.word(1, ' ') + str(" ") + date.word(2, ' ');
    return out + str(" ") + str(__TIME__);
#endif
}

str file_system_use_text(uint64_t available, uint64_t total) {
    if (total == 0) return str();
    // Multiplied before dividing, or every share below the whole would become 0. The result is
    // cut, not rounded: 2 of 3 blocks give 66%.
    return str::format("%d%%", (long long)(available * 100 / total));
}

// Appends its output to the request body and returns 0 for a name it knows, even when the argument
// was refused or nothing was printed; -1 means the name is not handled here.
int run_status_command(http_request& request, http_session& s, const str& command, std::string_view name, const str& page) {
    str& out = request.body;
    str w1 = command_word(command, 1);
    if (name == "permission") {
        // Several words let each of their roles through: the monitor pages
        // are both a user's and the start of a console login, while every
        // other user page stays closed to a console.
        bool passes = permission_passes(s.rights, w1);
        // "permission user console" with rights 3 fails on the first word and passes on the
        // second. The first empty word ends the list.
        for (int i = 2; !passes && !command_word(command, i).empty(); i++)
            passes = permission_passes(s.rights, command_word(command, i));
        // Only the status is set; the return value is still 0.
        if (!passes) request.status = 403;
    } else if (name == "delete_user_alias") {
        delete_alias_of_session(s);
    } else if (name == "version") {
        out += str(version_text) + str(" (Linux)");
    } else if (name == "build_date") {
        out += build_date_text();
    } else if (name == "date") {
        out += format_local_timestamp((uint32_t)timestamp::now().to_seconds(), get_setting(s_timezone));
    } else if (name == "copyright") {
        out += "\xC2\xA9";
    } else if (name == "copyright2") {
        // The closing year comes from the build date, not the clock, so it stays the same for as
        // long as this build runs.
        out += str::format("\xC2\xA9 %s-%s", str("2024"), build_date_text().word(2, ' '));
    } else if (name == "cwd") {
        out += working_directory();
    } else if (name == "mac") {
        out += get_mac_addresses();
    } else if (name == "http_sessions") {
        // The total session count includes the PAC ones, hence the subtraction: 10 in all with 3
        // PAC prints HTTP=7.
        int pac = pac_session_count();
        out += str::format("Sessions: PAC=%d, HTTP=%d; Threads: SIP=%d, HTTP=%d", pac, http_session_count() - pac,
                           sip_threads_size(), get_http_thread_count());
    } else if (name == "callstat") {
        out += str::format("%d/%d (CDR: %d/%d/%d) %d/%d Calls", finished_calls_connected, finished_calls_unconnected,
                           cdrt.row_count(), cdre.row_count(), cdri.row_count(), cobjs.row_count(), legs.row_count());
    } else if (name == "emailstat") {
        // Words 1 to 3 of the command are labels to translate; the third shows only while the
        // last_failed flag is set. Each counter is loaded on its own, so the two numbers need not
        // belong to the same instant.
        out += str::format("%s %d %s %d", translate_for_session(request, page, w1), email_statistics.delivered.load(),
                           translate_for_session(request, page, command.word(2, ' ')), email_statistics.failed.load());
        if (email_statistics.last_failed.load()) out += translate_for_session(request, page, command.word(3, ' '));
    } else if (name == "fsstat") {
        str dir = working_directory();
        struct statvfs st;
        // f_bavail leaves out blocks reserved for the superuser, so these count as not available.
        // Both figures use the same block unit, so the size of a block does not matter.
        if (!dir.empty() && statvfs(dir.c_str(), &st) == 0) out += file_system_use_text(st.f_bavail, st.f_blocks);
    } else if (name == "uptime") {
        out += uptime_text();
    } else if (name == "rvar") {
        if (w1 == "log_filename") {
            out += get_setting(s_log_filename);
        } else if (!is_secret_name(w1)) {
            // An unknown name yields an index of SETTINGS_COUNT or more and prints nothing. The
            // empty name is excluded separately because it would find the unnamed slot.
            int index = find_setting(w1);
            if (index < SETTINGS_COUNT && !w1.empty()) out += html_attribute_escape(get_setting(index));
        }
    } else if (name == "pname") {
        // The word names a session variable that holds the alias id; it is not the id itself.
        out += escape_js_string(get_user_alias_displays(s.get_variable(w1).to_int()));
    } else if (name == "templc") {
        // Escaped, so the markup of the page text appears as text instead of taking effect.
        out += html_attribute_escape(web_pages::get_file_text(w1, nullptr, 0, 0));
    } else {
        return -1;
    }
    return 0;
}
