// The auto attendant's key dialogue: every key the caller presses, by the
// state the dialogue is in (menu, extension digits, name search and choice,
// ringing, the cell-phone menu, the callback offer, the end of an anonymous
// caller's name, service codes), and the key of a called person who heard
// an anonymous caller's name.
#include <limits.h>

#include <vector>

#include "calls/call_objects.h"
#include "calls/call_progress.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "config/export.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_timer_commands.h"
#include "calls/call_diversion.h"
#include "calls/call_ivr.h"
#include "messaging/mailbox.h"
#include "config/ringtone_entries.h"
#include "sip/constants.h"
#include "trunkcalls/extcall.h"
#include "voice/attendant.h"
#include "voice/attendant_keys.h"
#include "voice/caller_screening.h"
#include "voice/extension_ringing.h"
#include "voice/scheduled_calls.h"

namespace {

bool is_digit_key(const str& key) { return key.at(0) >= '0' && key.at(0) <= '9'; }
bool is_fax_key(const str& key) { return key == "F" || key == "f"; }

// The keys a telephone can send (RFC 4733 events 0-15) and the fax key; any
// other byte is no key.
bool is_key(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd') ||
           c == 'F' || c == 'f';
}

// A key text as a log line may show it: bytes outside printable ASCII as
// "\xNN", at most 32 bytes.
str printable(const str& text) {
    str out;
    for (int i = 0; i < text.length() && i < 32; i++) {
        unsigned char c = text.at(i);
        static const char hex[] = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7F) {
            out += (char)c;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool is_menu_state(const str& s) {
    return s == "ask_extension" || s == "blocked" || s == "busy" || s == "no_answer" || s == "not_existing";
}

// The first calling-card account of the domain (lowest id), 0 when none.
int first_calling_card(int domain) {
    for (int32_t account : users.select2(str("domain"), decimal(domain), str("type"), str("callingcards"), 1, 0, false))
        return account;
    return 0;
}

}  // namespace

bool attendant::append_key(str& keys, const str& key) {
    if (keys.length() >= attendant_max_keys) {
        log_app(5, str::format("Attendant: More than %d keys for call object %d, key %s dropped", attendant_max_keys,
                               cobj, key));
        return false;
    }
    keys += key;
    return true;
}

void attendant::on_dtmf(const str& key) {
    if (!cobj || !cobjs.has_row(cobj)) return;
    log_app(7, str::format("attendant key for call object %d: %s in state %s", cobj, printable(key), state));
    if (key.length() != 1 || !is_key(key.at(0))) {
        log_app(0, str::format("Attendant: Received unknown DTMF %s", printable(key)));
        return;
    }
    str s = state == "welcome" ? str("ask_extension") : state;
    // While the target is being rung its voicemail, forwarding and no-answer
    // timers run on this leg: a key that does nothing leaves them alone.
    bool ringing = attendant_is_ringing_state(s) || s == "ask3";
    if (!ringing || (key == "*" && settings)) srv_clear_dialog_timeout(call_id);
    arm_hangup_timer();
    bool press = true;
    if (is_menu_state(s)) {
        menu_key(key);
    } else if (s == "wait_digits") {
        wait_digits_key(key);
    } else if (s == "search_name" || s == "name_not_existing") {
        name_search_key(key);
    } else if (s == "select_name") {
        select_name_key(key);
    } else if (attendant_is_ringing_state(s)) {
        if (settings && key == "*") {
            dialled = str();
            stop_and_drop_others();
            set_state(str("ask_extension"));
        }
    } else if (s == "cell_calling") {
        press = cell_menu_key(key);
    } else if (s == "ask_cb" || s == "ask_cb2") {
        callback_offer_key(key);
    } else if (s == "ask2") {
        if (key == "#") press = ring_for_intercept();
    } else if (s == "special") {
        service_code_key(key);
    }
    if (!press || !cobj) return;
    if (ringing && state == s) return;
    if (state == "wait_digits" || (state == "search_name" && !name_digits.empty())) arm_press_timer(3, str("#"));
    else arm_press_timer(0, str());
}

void attendant::act_on_input(const str& result) {
    if (result == "n") {
        name_digits = str();
        set_state(str("search_name"));
    } else if (result == "c") {
        confirm_target();
    } else if (result == "m") {
        to_mailbox(str("unconditional"));
    } else if (result == "r") {
        route_dialled();
    } else if (result == "l") {
        set_state(str("ask_extension"));
    } else {
        set_state(str("wait_digits"));
    }
}

void attendant::menu_key(const str& key) {
    bool star_is_key = attendants.get(settings, str("special_key")) == "false";
    bool digit = is_digit_key(key) || is_fax_key(key) || (star_is_key && key == "*");
    if (!digit) {
        // Keys other than digits collect towards a service code ("*#").
        if (!settings || !append_key(name_digits, key)) return;
        if (name_digits == "*#") {
            set_state(str("special"));
        } else {
            dialled = str();
            set_state(str("ask_extension"));
        }
        return;
    }
    answer_caller();
    dialled = key;
    str result = classify_input(key);
    if (result.empty() && key == "*" && settings) {
        if (!append_key(name_digits, key)) return;
        if (name_digits == "*#") {
            set_state(str("special"));
        } else {
            dialled = str();
            set_state(str("ask_extension"));
        }
        return;
    }
    act_on_input(result);
}

void attendant::wait_digits_key(const str& key) {
    if (is_digit_key(key)) {
        if (!append_key(dialled, key)) return;
        act_on_input(classify_input(key));
    } else if (key == "#") {
        // The number is complete: what the keys so far name is called.
        str result = classify_input(key);
        if (result.empty() || result == "c") confirm_target();
        else act_on_input(result);
    } else if (key == "*") {
        dialled = str();
        set_state(str("ask_extension"));
    }
}

void attendant::name_search_key(const str& key) {
    if (is_digit_key(key)) {
        if (state == "name_not_existing") name_digits = str();
        if (name_digits.empty()) answer_caller();
        if (!append_key(name_digits, key)) return;
        str result = name_search();
        if (result == "c" && !target) {
            name_digits = str();
            set_state(str("name_not_existing"));
        } else if (result == "c") {
            dialled = get_user_name(target);
            confirm_target();
        } else if (result == "s") {
            set_state(str("select_name"));
        }
    } else if (key == "*") {
        if (!name_digits.empty()) {
            name_digits = str();
            set_state(str("search_name"));
        } else {
            dialled = str();
            set_state(str("ask_extension"));
        }
    } else if (key == "#") {
        if (name_digits.empty()) return;
        std::map<int, str> found;
        find_name_candidates(settings, domain, found, name_digits);
        std::set<int> ids;
        for (auto& entry : found) ids.insert(entry.first);
        candidates = join_id_set(ids);
        set_state(str("select_name"));
    }
}

void attendant::select_name_key(const str& key) {
    char k = (char)key.at(0);
    if (k < '1' || k > '9') {
        set_state(str("ask_extension"));
        return;
    }
    // A word beyond the list reads as 0: nothing happens.
    str word = candidates.word(k - '1', ' ');
    int chosen = word.is_integer() ? word.to_int() : 0;
    if (chosen <= 0) return;
    target = chosen;
    dialled = get_user_name(target);
    confirm_target();
}

bool attendant::cell_menu_key(const str& key) {
    if (!is_digit_key(key) || !target) return true;
    // The options are numbered without gaps, as the menu prompt says them.
    enum option { outside, callback, box, welcome_or_credit };
    std::vector<option> options{outside};
    int card = first_calling_card(domain);
    if (card) options.push_back(callback);
    if (mailbox_enabled(target)) options.push_back(box);
    options.push_back(welcome_or_credit);
    int n = key.at(0) - '1';
    if (n < 0 || n >= (int)options.size()) return true;
    switch (options[n]) {
    case outside: {
        if (domains.get(domain, str("disa_cid")) != "false") legs.set(leg, str("ext"), decimal(target), false, true);
        int handed = cobj;
        cobj = 0;
        cobj_set_ivr(handed, target, c_type_extcall);
        extcall handler(handed, 0);
        if (domains.get(domain, str("trust_callerid")) == "true") handler.ask_number();
        else handler.ask_pin();
        return false;
    }
    case callback: {
        timestamp due = timestamp::now();
        due.add_seconds(10);
        schedule_call(due, target, c_purpose_callback, caller_global_number(cobj, domain), decimal(card));
        reject_busy();
        return true;
    }
    case box: {
        int handed = cobj;
        cobj = 0;
        cobj_set_ivr(handed, target, c_type_mailbox);
        cobj_set_diversion(handed, target, str("unconditional"));
        mailbox(handed, 0).start(true);
        return false;
    }
    case welcome_or_credit:
        if (!users.get(target, str("credit")).empty()) {
            set_state(str("read_balance"));
            return true;
        }
        arm_hangup_timer();
        cobj_set_state(cobj, c_connected);
        state = str("welcome");
        play(state_prompts());
        return true;
    }
    return true;
}

void attendant::callback_offer_key(const str& key) {
    if (key == "1") {
        int caller_ext = legs.get(leg, str("ext")).to_int();
        int row = autocallback.create_row(false);
        autocallback.set(row, str("active"), legs.count(str("ext"), decimal(target)) == 0 ? str("true") : str("false"),
                         false, false);
        autocallback.set(row, str("fuser"), legs.get(leg, str("ext")), false, false);
        autocallback.set(row, str("number"),
                         caller_ext ? get_user_name(caller_ext) : caller_global_number(cobj, domain), false, false);
        autocallback.set(row, str("tuser"), decimal(target), false, false);
        autocallback.set(row, str("ts"), timestamp::now().to_text(), false, false);
        autocallback.save_row(row, true);
        log_app(7, str::format("Attendant: Callback request %d for %s", row, get_user_name(target)));
        set_state(str("callback_active"));
    } else if (key == "2" && target && mailbox_enabled(target)) {
        to_mailbox(str("deflection"));
    } else if (key == "*" && settings) {
        dialled = str();
        set_state(str("ask_extension"));
    }
}

bool attendant::ring_for_intercept() {
    std::vector<int> cell_rows;
    str cell_time;
    bool fork = target && fork_to_cell_allowed(cobj, domain, target, cell_rows, cell_time);
    int cell_delay = parse_delay_seconds(cell_time);
    bool cells_apply = fork && !cell_rows.empty() && cell_delay >= 0;
    std::vector<int> regs = target ? get_user_registrations(get_hot_desk_user(target), str()) : std::vector<int>();
    if (regs.empty() && !cells_apply) {
        log_app(5, str("Attendant: Registration lost while anonymous call intercept"));
        on_unavailable();
        return false;
    }
    if (!extension_can_take_call(target, true, false)) {
        log_app(5, str("Attendant: Extension has too many calls to complete anonymous intercept"));
        on_unavailable();
        return false;
    }
    str cfn = canonical_forward(str("cfn"));
    if (!mailbox_enabled(target)) {
        if (cfn.empty()) arm_timer(extension_ring_timeout(target), str("noanswer"));
    } else {
        arm_timer(extension_mailbox_timeout(target), str("mailbox"));
    }
    if (!cfn.empty()) arm_timer(extension_ring_timeout(target), str("extension"));
    if (cells_apply && !regs.empty() && cell_delay >= 1) arm_timer(cell_delay, str("cell"));
    cobj_set_state(cobj, c_alerting);
    int caller_ext = legs.get(leg, str("ext")).to_int();
    str to = target_name_addr(target, cobjs.get(cobj, str("to")));
    bool secure = legs.get(leg, str("sec")) == "true";
    str picture = caller_ext ? get_extension_setting(caller_ext, str("picture")) : str();
    cobj_ring_registrations(regs, cobj, leg, cobjs.get(cobj, str("from")), to, 0, target, secure,
                            caller_ext ? ringtone_internal : str(), picture, true);
    if (cells_apply && (regs.empty() || cell_delay == 0))
        for (int row : cell_rows) call_cell_number(cells.get(row, str("number")));
    if (cobj) set_state(str("ask3"));
    return true;
}

void attendant::service_code_key(const str& key) {
    if (!append_key(name_digits, key) || key != "#") return;
    if (name_digits == get_setting(s_code_ipadr)) {
        set_state(str("say_ip"));
    } else if (name_digits == get_setting(s_code_version)) {
        set_state(str("say_ver"));
    } else if (name_digits == get_setting(s_code_restore) && caller_is_admin(leg)) {
        log_app(3, str("Attendant: Restoring the default configuration"));
        restore_default_configuration();
        set_state(str("restore"));
    }
}

void attendant::on_callee_dtmf(const str& leg_call_id, const str& key) {
    if (!cobj || !cobjs.has_row(cobj) || leg_call_id.empty()) return;
    int callee = legs.find(str("id"), leg_call_id);
    // Only a called leg of this call answers for it.
    if (!callee || callee == leg || legs.get(callee, str("ref")).to_int() != cobj) return;
    log_app(7, str::format("attendant callee key for call object %d: %s in state %s", cobj, printable(key), state));
    if (key.length() != 1 || !is_key(key.at(0))) {
        log_app(0, str::format("Attendant: Received unknown DTMF %s", printable(key)));
        return;
    }
    if (state != "ask4") return;
    if (key == "1") {
        drop_recording();
        srv_clear_dialog_timeout(call_id);
        for (int32_t other : legs.select(str("ref"), decimal(cobj), INT_MAX, 0, false))
            if (other != leg && other != callee) leg_terminate(cobj, other, 1487, c_request_terminated);
        connect_legs(call_id, leg_call_id, true, false);
        set_state(str("connected"));
    } else if (key == "2" && mailbox_enabled(target)) {
        drop_recording();
        // The called person sent the caller on: their leg is done.
        cobj_drop_other_legs(cobj, leg);
        to_mailbox(str("deflection"));
    } else if (key == "3") {
        drop_recording();
        cobj_drop_other_legs(cobj, leg);
        on_busy();
    }
}
