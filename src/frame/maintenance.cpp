#include "frame/maintenance.h"

#include <errno.h>
#include <time.h>

#include <climits>

#include <vector>

#include "config/db_load.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/log.h"
#include "core/main_mutex.h"
#include "frame/system_commands.h"
#include "messaging/account_events.h"
#include "messaging/maintenance_mail.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"

namespace {

timestamp (*clock_now)() = timestamp::now;
void (*clock_sleep)(int) = sleep_seconds;

local_time local_of(timestamp time, const str& zone) {
    return utc_to_local_time((uint32_t)time.to_seconds(), zone);
}

// Lets the other threads have the database between e-mails.
void pause_between_jobs() {
    main_mutex.unlock();
    clock_sleep(1);
    main_mutex.lock();
}

// Two digits at most for the hour and for the minute.
bool parse_report_time(const str& text, int& hour, int& minute) {
    int colon = text.find(":");
    if (colon <= 0 || colon > 2 || text.length() - colon - 1 < 1 || text.length() - colon - 1 > 2) return false;
    str h = text.left(colon), m = text.substr(colon + 1);
    for (int i = 0; i < h.length(); i++)
        if (h.at(i) < '0' || h.at(i) > '9') return false;
    for (int i = 0; i < m.length(); i++)
        if (m.at(i) < '0' || m.at(i) > '9') return false;
    hour = h.to_int();
    minute = m.to_int();
    return true;
}

void automatic_reboot() {
    if (get_setting(s_reboot) != "next") return;
    main_mutex.lock();
    if (legs.row_count() != 0) {
        main_mutex.unlock();
        return;
    }
    set_setting(s_reboot, str(), true);
    if (log_enabled(LOG_GENERAL, 0)) write_log(LOG_GENERAL, 0, str("Automatic reboot"), str::null);
    // No new call starts during the wait: call control waits on the lock.
    clock_sleep(10);
    reboot_system();
    // The reboot did not happen (reboot_system logged it). Call control gets
    // its lock back at once; the pause that follows needs no lock.
    main_mutex.unlock();
    clock_sleep(60);
}

void arm_night_reboot() {
    if (!is_day_end(clock_now(), get_default_time_zone())) return;
    if (get_setting(s_reboot) == "wait") set_setting(s_reboot, str("next"), true);
}

// The accounts of the domain whose type is the given one, taken before any
// pause: a row deleted meanwhile reads as empty and is passed over.
std::vector<int32_t> accounts_of(int domain, const char* type) {
    return users.select2(str("domain"), str(domain, 0), str("type"), str(type), INT_MAX, 0, false);
}

// Resets one extension setting at the domain's day end, with the owner told
// by e-mail. The writer of cfr mails the owner's status itself
// (set_extension_setting): a second e-mail would say the same again.
void reset_extensions(timestamp now, const char* domain_flag, const char* column, bool (*is_set)(const str&),
                      const char* reset_value, bool writer_mails) {
    for (int d : domains.select(str(domain_flag), str("true"), INT_MAX, 0, false)) {
        if (domains.get(d, str(domain_flag)) != "true" || !is_day_end(now, get_domain_time_zone(d))) continue;
        for (int u : accounts_of(d, "extensions")) {
            if (!users.has_row(u) || !is_set(get_extension_setting(u, str(column)))) continue;
            set_extension_setting(u, str(column), str(reset_value));
            if (!writer_mails) send_extension_status_email(u);
            pause_between_jobs();
        }
    }
}

bool is_true(const str& v) { return v == "true"; }
bool is_not_empty(const str& v) { return !v.empty(); }

}  // namespace

void set_maintenance_clock(timestamp (*now)(), void (*sleep)(int)) {
    clock_now = now ? now : timestamp::now;
    clock_sleep = sleep ? sleep : sleep_seconds;
}

void sleep_seconds(int n) {
    if (n <= 0) return;
    timespec want{n, 0}, left{};
    while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

bool is_day_end(timestamp time, const str& zone) {
    local_time t = local_of(time, zone);
    return (t.hour == 23 && t.minute >= 56) || (t.hour == 0 && t.minute <= 10);
}

bool is_report_time(const str& report_time, timestamp time, const str& zone) {
    int hour, minute;
    if (!parse_report_time(report_time, hour, minute)) return false;
    local_time t = local_of(time, zone);
    return t.hour == hour && t.minute >= minute && t.minute <= minute + 13;
}

int seconds_to_next_quarter_hour(timestamp time) {
    return (15 - local_of(time, str("GMT")).minute % 15) * 60;
}

void run_quarter_hour_jobs() {
    timestamp now = clock_now();
    main_mutex.lock();

    // Row ids are taken before the pauses; cells are read again after them.
    for (int d : domains.select_all(INT_MAX, 0, false)) {
        str addresses = domains.get(d, str("email_cdr"));
        if (addresses.empty() || !is_day_end(now, get_domain_time_zone(d))) continue;
        send_cdr_report_email(0, d, addresses);
        pause_between_jobs();
    }

    for (int d : domains.select_all(INT_MAX, 0, false)) {
        str address = get_setting(s_hosted_email_address);
        if (address.empty() || !domains.has_row(d) || !is_day_end(now, get_domain_time_zone(d))) continue;
        send_domain_status_email(d, address);
        pause_between_jobs();
    }

    for (int u : users.select_not_equal(str("email_cdr"), str())) {
        str addresses = users.get(u, str("email_cdr"));
        if (addresses.empty()) continue;
        int domain = get_user_domain(u);
        str zone = is_extension(u) ? get_user_time_zone(u) : get_domain_time_zone(domain);
        str cdr_time = users.get(u, str("cdr_time"));
        if (!cdr_time.empty() && is_report_time(cdr_time, now, zone)) {
            send_account_cdr_email(domain, u, addresses, false);
            pause_between_jobs();
        }
        if (is_day_end(now, zone) && users.has_row(u)) {
            send_account_cdr_email(domain, u, addresses, true);
            pause_between_jobs();
        }
    }

    reset_extensions(now, "reset_dnd", "dnd", is_true, "false", false);
    reset_extensions(now, "reset_hot", "cfr", is_not_empty, "", true);
    reset_extensions(now, "reset_block_cid", "block_cid", is_true, "false", false);

    for (int d : domains.select(str("midnight_logout"), str("true"), INT_MAX, 0, false)) {
        if (domains.get(d, str("midnight_logout")) != "true" || !is_day_end(now, get_domain_time_zone(d))) continue;
        for (int u : accounts_of(d, "acds")) {
            int row = users.get(u, str("id")).to_int();
            if (!users.has_row(u) || !acds.has_row(row)) continue;
            acds.set(row, str("agents"), str(), true, false);
            pause_between_jobs();
        }
    }

    main_mutex.unlock();
}

void run_maintenance_wake() {
    automatic_reboot();
    arm_night_reboot();
    run_quarter_hour_jobs();
}

void run_maintenance_thread_for(int wakes) {
    clock_sleep(10);
    load_large_tables();
    clock_sleep(10);
    for (int i = 0; wakes < 0 || i < wakes; i++) {
        clock_sleep(seconds_to_next_quarter_hour(clock_now()));
        run_maintenance_wake();
    }
}

void run_maintenance_thread() {
    run_maintenance_thread_for(-1);
    for (;;) sleep_seconds(3600);
}
