// The star-code key dialogues: "*", "#" and the digits in each state, hot
// desking, the PIN, intercom, park and retrieve, the wake-up time, the
// night redirection of groups and the reset of an extension.
#include "calls/call_events.h"
#include "calls/leg_termination.h"
#include "config/accounts.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/service_events.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "core/url_text.h"
#include "groups/parked_calls.h"
#include "link/media_commands.h"
#include "messaging/account_events.h"
#include "calls/call_ivr.h"
#include "messaging/event_delivery.h"
#include "voice/attendant.h"
#include "messaging/pin_guard.h"
#include "groups/starcode.h"

namespace {

// Keys collected for one answer; a longer entry starts again, so a caller
// who keeps pressing keys cannot grow the row without end.
constexpr int max_entry_keys = 32;

void set_and_mail(int account, const char* column, const str& value) {
    bool changed = set_extension_setting(account, str(column), value);
    // The settings writer already mails a changed hot-desking column.
    if (!(changed && std::string_view(column) == "cfr")) send_extension_status_email(account);
}

bool is_one_of(const str& s, std::initializer_list<const char*> list) {
    for (const char* x : list)
        if (s == x) return true;
    return false;
}

const char* const group_tables[] = {"attendants", "hunts", "acds"};

int redirect_all_groups(int caller, int domain, const str& destination) {
    int n = 0;
    for (const char* t : group_tables)
        n += set_domain_redirections(caller, domain, str(t), str("flag"), str("night"), destination);
    return n;
}

bool all_digits(const str& s) {
    for (int i = 0; i < s.length(); i++)
        if (s.at(i) < '0' || s.at(i) > '9') return false;
    return true;
}

}  // namespace

void starcode::on_dtmf(const str& key) {
    if (key == "*") {
        if (is_one_of(state, {"prerec", "record"})) return delete_greeting();
        if (is_one_of(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
            entry = str();
            return set_state(state);
        }
        if (state == "wkw") {
            entry = str();
            store_wakeup_time(account, str());
            return set_state(str("wko"));
        }
        if (is_one_of(state, {"pin", "wrongpin"})) {
            entry = str();
            return set_state(str("pin"));
        }
        if (entry.empty()) {
            struct forward_off {
                const char* a;
                const char* b;
                const char* column;
                const char* done;
            };
            static const forward_off offs[] = {{"cfae", "cfae1", "cfa", "cfad"},
                                               {"cfbe", "cfbe1", "cfb", "cfbd"},
                                               {"cfne", "cfne1", "cfn", "cfnd"}};
            for (const forward_off& f : offs)
                if (state == f.a || state == f.b) {
                    set_and_mail(account, f.column, str());
                    return set_state(str(f.done));
                }
            if (is_one_of(state, {"cfaa", "cfaa1"}))
                return set_state(redirect_all_groups(account, domain, str()) < 1 ? str("not_allowed") : str("cfad"));
        }
        entry = str();
        return;
    }

    if (key == "#") {
        struct forward_on {
            const char* state;
            const char* column;
            const char* done;
        };
        static const forward_on ons[] = {
            {"cfae1", "cfa", "cfae2"}, {"cfbe1", "cfb", "cfbe2"}, {"cfne1", "cfn", "cfne2"}};
        for (const forward_on& f : ons)
            if (state == f.state) {
                set_and_mail(account, f.column, entry);
                return set_state(str(f.done));
            }
        if (state == "cleanup") return reset_extension();
        if (state == "cfaa1") return redirect_groups();
        if (is_one_of(state, {"cfr1", "cfr2", "cfr6", "ie", "pe", "re"})) {
            entry = str();
            return set_state(state);
        }
        if (state == "wkw") {
            if (is_valid_wakeup_time(entry, true)) {
                entry = store_wakeup_time(account, entry);
                return set_state(str("wkc"));
            }
            entry = str();
            return set_state(str("wkw"));
        }
        if (state == "pin") {
            entry = str();
            return set_state(str("wrongpin"));
        }
        if (state == "wrongpin") {
            entry = str();
            return set_state(str("pin"));
        }
        return;
    }

    // The greeting description in entry must survive until "*" deletes
    // the greeting; the account to reset must not change before "#".
    if (is_one_of(state, {"prerec", "record", "cleanup"})) return;
    if (entry.length() >= max_entry_keys) entry = str();
    entry += key;
    if (state == "wrongpin") {
        stop_prompt();
        entry = key;
        state = str("pin");
        return;
    }
    static const char* const forward_states[][2] = {
        {"cfae", "cfae1"}, {"cfbe", "cfbe1"}, {"cfne", "cfne1"}, {"cfaa", "cfaa1"}};
    for (auto& f : forward_states)
        if (state == f[0]) {
            state = str(f[1]);
            stop_prompt();
            return;
        }
    first_key_stops_prompt();
    if (state == "cfr1") return hot_desk_extension();
    if (state == "cfr2" || state == "cfr6") return hot_desk_pin();
    if (state == "wkw") return wakeup_key();
    if (state == "ie") return intercom_key();
    if (state == "pe") return park_key();
    if (state == "re") return retrieve_key();
    if (state == "pin") return pin_key();
}

void starcode::first_key_stops_prompt() {
    if (entry.length() == 1 && is_one_of(state, {"ie", "pe", "re", "cfr1", "cfr2", "cfr6", "pin", "wkw"}))
        stop_prompt();
}

void starcode::delete_greeting() {
    str table_name = entry.word(0, ' ');
    int row = entry.word(1, ' ').to_int();
    str file = entry.word(2, ' ');
    str column = entry.word(3, ' ');
    if (is_table_name(table_name) && row > 0) {
        table& t = table_by_name(table_name);
        if (t.has_row(row)) t.set(row, column, url_decode_to_lines(entry.word(5, ' ')), true, true);
        srv_set_recording(call_id(), str("prompt"), str(), false, false);
        if (!file.empty()) srv_delete_file(file);
    }
    set_state(str("deleted"));
}

void starcode::reset_extension() {
    int target = entry.to_int();
    // Only an extension is reset; anything else just ends the call.
    if (target > 0 && is_extension(target)) {
        extensions.set(users.get(target, str("id")).to_int(), str("vm_indicator"), str("0/0 (0/0)"), true, true);
        update_mwi(target, 0);
        send_user_notify(target, 0, str("check-sync"), str(), str());
        cleanup_extension(target, true);
    }
    hang_up();
}

void starcode::redirect_groups() {
    int n = 0;
    if (second.empty()) {
        n = redirect_all_groups(account, domain, entry);
    } else {
        int group = find_user(domain, second, false);
        str type = users.get(group, str("type"));
        if (group && is_one_of(type, {"attendants", "hunts", "acds"}))
            n = set_group_redirection(domain, account, group, type, str("flag"), str("night"), entry);
    }
    set_state(n < 1 ? str("not_allowed") : str("cfae2"));
}

bool starcode::pin_blocked(int pin_account) {
    if (!pin_entry_blocked(pin_account, rtimestamp::now().to_ms())) return false;
    log_app(3, str::format("Star code: PIN entry for %s is blocked after repeated wrong PINs",
                           get_user_name(pin_account)));
    entry = str();
    hang_up();
    return true;
}

bool starcode::wrong_pin(int pin_account) {
    entry = str();
    failures++;
    if (record_pin_failure(pin_account, rtimestamp::now().to_ms()))
        log_app(3, str::format("Star code: too many wrong PINs for %s, PIN entry blocked for 5 minutes",
                               get_user_name(pin_account)));
    if (failures < pin_failures_per_call && !pin_entry_blocked(pin_account, rtimestamp::now().to_ms()))
        return false;
    log_app(3, str::format("Star code: call ended after %d wrong PINs for %s", failures, get_user_name(pin_account)));
    hang_up();
    return true;
}

void starcode::hot_desk_extension() {
    int target = find_user(domain, entry, false);
    if (!target || !is_extension(target)) return;
    if (decimal(target) == legs.get(leg, str("ext"))) {
        log_app(5, str::format("Extension %s cleared hot seating", entry));
        restore_hot_desk_mwi(target);
        set_and_mail(target, "cfr", str());
        return set_state(str("cfr4"));
    }
    entry = str();
    second = get_extension_setting(target, str("mb_pin"));
    third = decimal(target);
    set_state(second.empty() ? str("cfr5") : str("cfr2"));
}

void starcode::hot_desk_pin() {
    int target = third.to_int();
    if (pin_blocked(target)) return;
    if (entry.length() < second.length()) return;
    if (entry != second) {
        if (!wrong_pin(target)) set_state(str("cfr6"));
        return;
    }
    clear_pin_failures(target);
    str me = get_user_name(account);
    str target_name = get_user_name(target);
    if (get_extension_setting(target, str("cfr")) == me) {
        log_app(5, str::format("Extension %s cleared hot desking", target_name));
        restore_hot_desk_mwi(target);
        set_and_mail(target, "cfr", str());
        return set_state(str("cfr4"));
    }
    int earlier = find_hot_desk_extension(domain, me);
    if (earlier && get_setting(s_multiple_hot_destking) != "true") {
        log_app(5, str::format("Hot desking for extension %s is being replaced", target_name));
        restore_hot_desk_mwi(earlier);
        set_and_mail(earlier, "cfr", str());
    } else {
        log_app(5, str::format("Extension %s sets hot desking to %s", target_name, me));
    }
    set_and_mail(target, "cfr", me);
    send_hot_desk_mwi(target);
    set_state(str("cfr3"));
}

void starcode::pin_key() {
    if (pin_blocked(account)) return;
    str pin = get_extension_setting(account, str("mb_pin"));
    if (!pin.empty() && entry == pin) {
        clear_pin_failures(account);
        on_code(second, true);
        return;
    }
    if (entry.length() < pin.length()) return;
    if (!wrong_pin(account)) set_state(str("wrongpin"));
}

void starcode::wakeup_key() {
    if (is_valid_wakeup_time(entry, false)) {
        entry = store_wakeup_time(account, entry);
        return set_state(str("wkc"));
    }
    if (entry.length() >= 4) {
        entry = str();
        set_state(str("wkw"));
    }
}

void starcode::intercom_key() {
    int target = find_user(domain, entry, false);
    if (!target) {
        if (!user_alias.has_prefix_match(str("domain"), decimal(domain), str("name"), entry))
            set_state(str("not_exist"));
        return;
    }
    if (!is_extension(target)) return;
    if (!extension_permits(account, target, str("picom"), false)) return set_state(str("not_allowed"));
    str dialled = entry;
    cobj_set_ivr(cobj, 0, str("attendant"));
    {
        attendant a(cobj, 0);
        a.intercom_call(dialled);
    }
    cobj = 0;
}

void starcode::park_key() {
    if (!find_user(domain, entry, false)) {
        if (!user_alias.has_prefix_match(str("domain"), decimal(domain), str("name"), entry))
            set_state(str("not_exist"));
        return;
    }
    int orbit = park_call(account, entry);
    if (!orbit) return set_state(str("park_failed"));
    entry = get_user_name(orbit);
    set_state(str("park"));
}

void starcode::retrieve_key() {
    int orbit = find_user(domain, entry, false);
    if (!orbit) {
        if (!user_alias.has_prefix_match(str("domain"), decimal(domain), str("name"), entry))
            set_state(str("not_exist"));
        return;
    }
    int parked = find_parked_call(account, entry);
    if (!parked) return set_state(str("retrieve_failed"));
    int parked_leg = legs.find(str("ref"), decimal(parked));
    if (!parked_leg) return;
    cobj_adopt_leg(parked, leg, parked_leg);
    cobj = 0;
    if (get_setting(s_web_console_disabled) != "true")
        park_orbit_changed.notify(orbit);
}

int set_group_redirection(int domain, int caller, int group, const str& table_name, const str& flag_column,
                          const str& night_column, const str& destination) {
    if (!extension_permits(caller, group, str("predir"), false)) return 0;
    if (!is_table_name(table_name)) return 0;
    table& t = table_by_name(table_name);
    int row = users.get(group, str("id")).to_int();
    if (!t.has_row(row)) return 0;
    str flags = t.get(row, flag_column), nights = t.get(row, night_column);
    bool redirected = flags.word(0, ' ').equals_nocase("#t");
    str group_name = get_user_name(group), domain_name = get_domain_name(domain);
    if (destination.empty()) {
        if (redirected) {
            log_app(6, str::format("Clearing redirection for %s in domain %s", group_name, domain_name));
            t.set(row, flag_column, flags.rest_from_word(1, ' ').trim(str::lws), false, false);
            t.set(row, night_column, nights.rest_from_word(1, ' ').trim(str::lws), true, true);
        }
    } else if (!redirected) {
        log_app(6, str::format("Setting redirection for %s in domain %s to %s", group_name, domain_name, destination));
        t.set(row, flag_column, str::format("#t %s", flags).trim(str::lws), false, false);
        t.set(row, night_column, str::format("%s %s", destination, nights).trim(str::lws), true, true);
    } else {
        log_app(6, str::format("Changing redirection for %s in domain %s to %s", group_name, domain_name, destination));
        t.set(row, night_column, str::format("%s %s", destination, nights.rest_from_word(1, ' ')).trim(str::lws),
              true, true);
    }
    return 1;
}

int set_domain_redirections(int caller, int domain, const str& table_name, const str& flag_column,
                            const str& night_column, const str& destination) {
    int n = 0;
    for (int group : users.select2(str("domain"), decimal(domain), str("type"), table_name, 2147483647, 0, false))
        n += set_group_redirection(domain, caller, group, table_name, flag_column, night_column, destination);
    return n;
}

namespace {

// The telephone (account) at which the extension is hot-desked; 0 when none.
int hot_desk_phone(int extension) {
    str at = get_extension_setting(extension, str("cfr"));
    return at.empty() ? 0 : find_user(get_user_domain(extension), at, false);
}

}  // namespace

void restore_hot_desk_mwi(int extension) {
    int phone = hot_desk_phone(extension);
    if (phone)
        send_user_notify(phone, 0, str("message-summary"), str("application/simple-message-summary"),
                         mwi_summary_body(phone));
}

void send_hot_desk_mwi(int extension) {
    int phone = hot_desk_phone(extension);
    if (phone)
        send_user_notify(phone, 0, str("message-summary"), str("application/simple-message-summary"),
                         mwi_summary_body(extension));
}

bool is_valid_wakeup_time(const str& keys, bool confirmed) {
    int n = keys.length();
    // Keys other than digits (A to D) never make a time.
    if ((n != 3 && n != 4) || !all_digits(keys)) return false;
    char tens = (char)keys.at(n - 2);
    if (tens < '0' || tens > '5') return false;
    if (n == 4) return keys.left(2).to_int() <= 23;
    char hour = (char)keys.at(0);
    return hour >= '3' || confirmed;
}

str store_wakeup_time(int account, const str& keys) {
    str time;
    if (keys.length() == 3)
        time = str::format("%s:%s", keys.left(1), keys.right(2));
    else if (!keys.empty())
        time = str::format("%s:%s", keys.left(2), keys.right(2));
    set_extension_setting(account, str("wakeup"), time);
    return time;
}
