// The trunk-access dialogue: the start, the keys of each state, the end of
// a dialled number, dialling with alternatives and failover, the outgoing
// leg's progress, hang-ups, time-outs and the end of each prompt.
#include <climits>

#include "calls/call_events.h"
#include "config/call_columns.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/number_format.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/calling_card_server.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/extcall.h"
#include "trunkcalls/trunk_calls.h"
#include "config/cell_numbers.h"
#include "trunkcalls/call_schedule.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Talk time granted is at most a day, like every dialog timer the calls arm.
const int max_limit_seconds = 86400;

}  // namespace

// Called after each digit, so a length test fires at the moment the number becomes complete. Under
// "nanpa", "911" ends at its third digit, a number starting with "1" at its eleventh, "1555" plus
// four digits at its eighth, and other numbers at their tenth.
char check_end_of_number(const str& digits, const str& plan) {
    int n = digits.length();
    if (plan == "nanpa") {
        // Has to be tested before the general "0" case below, which would leave an "011" number
        // waiting for "#" without a timer.
        if (digits.left(3) == "011") return 'T';
        if (digits.left(1) == "1") {
            if (n == 11 || (n == 8 && digits.left(4) == "1555")) return '#';
            return ' ';
        }
        // Operator and other calls beginning "0" have no fixed length.
        if (digits.left(1) == "0") return ' ';
        if (n == 10) return '#';
        // The first digit must be above 1, so "211" to "911" end here while "011" and "111" do
        // not.
        if (n == 3 && digits.substr(1, 2) == "11" && digits.at(0) > '1') return '#';
        return ' ';
    }
    if (plan == "row") return 'T';
    return ' ';
}

// Two ways in. With a number, the call is dialled at once or after a code or PIN; without one, the
// caller is led through the questions for account, PIN and number. Legs, timer and entry data of
// an earlier attempt are cleared first so that they cannot act on the new dialogue.
void extcall::start(const str& number) {
    if (log_enabled(LOG_APP, 5)) {
        str account = str::format("%d", ivr_account_);
        write_log(LOG_APP, 5,
                  number.empty()
                      ? str::format("extcall handler for call object %d starts the dialogue (account %s)", cobj_,
                                    account)
                      : str::format("extcall handler for call object %d dials out (account %s, number %s)", cobj_,
                                    account, number),
                  str::null);
    }
    cobj_drop_other_legs(cobj_, leg_);
    srv_clear_dialog_timeout(call_id_);
    cobj_set_state(cobj_, str(c_idle));
    number_ = number;
    account_ = str();
    pin_ = str();
    limit_ = str();
    if (!number.empty()) {
        account_ = get_user_name(ivr_account_);
        str flag = dialplan_cmc(ivr_account_, number, cobjs.cell(cobj_, call_column::tp).to_int());
        // number_ keeps the target while the code ("ac") or the PIN ("ap") is entered. Success
        // leads to "wait", and when that prompt ends on_eof() dials number_.
        if (flag == "c" || flag == "p") {
            state_ = flag == "c" ? "ac" : "ap";
            digits_ = str();
            if (flag == "p") pin_ = get_extension_setting(ivr_account_, str("mb_pin"));
            queue_ = prompt();
            play_next();
            return;
        }
        dial(number, str());
        return;
    }
    // A card with callback is not answered, so its prompts are played as early media. For an
    // account that is no card the setting is empty, and the caller is answered.
    if (card_value("callback") != "true") cobj_set_state(cobj_, str(c_connected));
    if (is_extension(ivr_account_)) {
        state_ = "numw";
    } else {
        state_ = "enter_extension";
        // A leg without an extension may still be recognised by its caller number, looked up in
        // global form among the registered cell numbers. A number with no global form or no match
        // leaves the caller at the extension question.
        if (legs.cell(leg_, call_column::ext).empty()) {
            str caller = sip_address(cobjs.get(cobj_, call_column::from)).uri().get_user();
            str global = to_global_number(domain_, caller);
            int account = global.empty() ? 0 : find_account_by_cell(domain_, global);
            if (account != 0) {
                account_ = get_user_name(account);
                digits_ = str();
                // A domain that trusts the caller number skips the PIN; otherwise the PIN of the
                // account found is asked for, not that of the IVR account.
                if (domains.get(domain_, str("trust_callerid")) == "true") {
                    state_ = "numw";
                } else {
                    pin_ = get_extension_setting(account, str("mb_pin"));
                    state_ = "enter_pin";
                }
            }
        }
    }
    queue_ = prompt();
    play_next();
}

// Appends a key to the current entry; false (the key ignored) when the
// entry is full.
bool extcall::append_key(char key) {
    if (digits_.length() >= extcall_max_keys) return false;
    digits_ += str(&key, 1);
    return true;
}

// The count is kept in wrong_ across events and pin_accepted() does not reset it. With four errors
// stored, the next one makes five and ends the call as busy instead of entering the given state.
void extcall::wrong_pin(const char* state) {
    digits_ = str();
    int wrong = wrong_.to_int() + 1;
    wrong_ = decimal(wrong);
    if (wrong >= extcall_max_wrong_pins) {
        if (log_enabled(LOG_APP, 4))
            write_log(LOG_APP, 4, str("Extcall: Too many wrong PIN entries"), str::null);
        end_busy();
        return;
    }
    set_state(str(state));
}

void extcall::pin_accepted() {
    digits_ = str();
    if (!is_card()) {
        // Marks the caller's leg as belonging to the IVR account. on_answer() later reads this
        // cell for its result, and the busy and error states need it before they allow another
        // number.
        legs.set(leg_, call_column::ext, decimal(ivr_account_), true, false);
        set_state(str("numw"));
        return;
    }
    set_state(str(card_value("callback") == "true" ? "cb1" : "numw"));
}

void extcall::end_of_number() {
    if (!is_card()) return;
    char r = check_end_of_number(digits_, card_value("autodial"));
    // Feeds "#" through the normal key path, so an automatic end and a typed one both reach
    // complete_number() in the same way.
    if (r == '#') on_dtmf(str("#"));
    else if (r == 'T') srv_set_dialog_timeout(call_id_, str("5000"), str("send-input"), str("#"));
}

// Turns the finished entry into a number to dial: strips a leading star where needed, resolves a
// speed-dial code, then asks the card server for credit or dials directly. An empty entry is
// ignored and the state stays.
void extcall::complete_number() {
    if (digits_.empty()) return;
    // The length separates a speed-dial code from a number: "*1234" has five characters and stays
    // a code, while "*12345" has six and is dialled as "12345".
    if (digits_.at(0) == '*' && digits_.length() > 5) digits_ = digits_.substr(1);
    number_ = digits_;
    if (account_.empty()) account_ = get_user_name(ivr_account_);
    if (digits_.at(0) == '*') {
        // The account's own speed-dial entry before the domain's.
        str dom = decimal(domain_), own = decimal(ivr_account_), found;
        bool have = false;
        for (int32_t row : adrbook.select2(str("domain"), dom, str("speed"), digits_, 1000, 0, false)) {
            str user = adrbook.get(row, str("user"));
            // A row of the account itself ends the search. A row without a user belongs to the
            // domain, and the first such row is kept as the fallback; rows of other users are
            // passed over.
            if (user == own) {
                found = adrbook.get(row, str("number"));
                have = true;
                break;
            }
            if (user.empty() && !have) {
                found = adrbook.get(row, str("number"));
                have = true;
            }
        }
        digits_ = found;
    }
    // Reached with an empty text when the code has no entry, or when its entry has no number.
    if (digits_.empty()) {
        set_state(str("error"));
        return;
    }
    // With a card server the limit is not known yet, so the request goes there first; without one
    // the number is dialled with an empty limit, for which on_answer() arms no timer.
    str server = card_value("server");
    if (!server.empty()) request_credit(server, account_, digits_);
    else dial(digits_, str());
}

// Schedules the call for ten seconds from now and ends the present one as busy straight away, so
// the caller's line has time to become free.
void extcall::callback(const str& number) {
    timestamp due = timestamp::now();
    due.add_seconds(10);
    int account = find_user(domain_, account_, false);
    schedule_call(due, account, str(c_purpose_callback), number, decimal(ivr_account_));
    end_busy();
}

// Drops the other party but keeps the caller, who can then enter another number. After a connected
// call the request includes the low-balance announcement ("numw"); from a ringing state it does
// not ("num").
void extcall::end_connected_by_pin() {
    // Copied because set_state() overwrites state_.
    str was = state_;
    // The segment is set to empty before the four cells are cleared and to "dw" after them, so the
    // loop does not wipe what the new segment writes.
    cobj_set_segment(cobj_, str());
    cobj_drop_other_legs(cobj_, leg_);
    srv_clear_dialog_timeout(call_id_);
    for (const char* c : {"dw", "dr", "dt", "dh"}) cobjs.set(cobj_, str(c), str(), false, false);
    legs.set(leg_, call_column::cc, str(), true, false);
    cobj_set_segment(cobj_, str("dw"));
    digits_ = str();
    set_state(str(was == "connected" ? "numw" : "num"));
}

void extcall::on_dtmf(const str& key) {
    if (key.length() != 1) {
        if (log_enabled(LOG_APP, 0))
            write_log(LOG_APP, 0, str::format("Received unknown DTMF %s", key), str::null);
        return;
    }
    handle_key((char)key.at(0));
}

// One key advances the dialogue by one step, chosen by state_. s refers to state_ itself and
// changes with it, but the chain of branches has made its choice by then, so a single branch runs
// for each key.
void extcall::handle_key(char key) {
    const str& s = state_;
    bool digit = is_digit(key);
    // The first key of an entry cuts the prompt off. This must be tested before the key is
    // appended, since digits_ is empty just at that moment.
    if (digits_.empty() && (s == "enter_extension" || s == "enter_pin" || s == "wrong_pin" || s == "ap" ||
                            s == "wap" || s == "ac" || s == "wac" || s == "numw" || s == "num" || s == "cb2"))
        stop_prompt();
    if (s == "notallowed") {
        if (!digit) {
            set_state(str("notallowed"));
            return;
        }
        stop_prompt();
        state_ = "enter_extension";
        // The digit that interrupts the announcement is kept as the first of a new extension; the
        // look-up starts with the next key.
        digits_ = str(&key, 1);
    } else if (s == "enter_extension") {
        str server = card_value("server");
        if (digit) {
            if (!append_key(key)) return;
            // With a calling-card server the server knows the accounts: the
            // number is ended with "#" and sent to it.
            if (!server.empty()) return;
            // Without a server each digit triggers a look-up, and the first extension that matches
            // is taken: if both 12 and 123 exist, typing 1 and 2 already selects 12. Accounts of
            // other types do not end the entry.
            int account = find_user(domain_, digits_, false);
            if (account == 0 || !is_extension(account)) return;
            account_ = digits_;
            digits_ = str();
            pin_ = get_extension_setting(account, str("mb_pin"));
            set_state(str("enter_pin"));
        } else if (key == '#' && !server.empty() && !digits_.empty()) {
            str account = digits_;
            digits_ = str();
            login(server, account);
        } else {
            digits_ = str();
            set_state(str("enter_extension"));
        }
    } else if (s == "enter_pin" || s == "wrong_pin") {
        if (digit) {
            if (!append_key(key)) return;
            // The entry is judged as soon as it is as long as the PIN, without "#". An empty pin_
            // accepts nothing, because at least one digit is present here.
            if (digits_.length() != pin_.length()) return;
            if (digits_ == pin_) pin_accepted();
            else wrong_pin("wrong_pin");
        } else if (key == '#') {
            // A correct PIN is accepted on its last digit, so "#" can only follow an incomplete
            // entry and is counted as a wrong one.
            wrong_pin("wrong_pin");
        } else if (key == '*') {
            digits_ = str();
            set_state(str("enter_pin"));
        } else {
            set_state(str("enter_pin"));
        }
    } else if (s == "ap" || s == "wap") {
        // The first key leaves "wap", so the error prompt belongs to the finished attempt and the
        // new entry runs under "ap".
        state_ = "ap";
        if (digit) {
            if (!append_key(key)) return;
            if (digits_.length() != pin_.length()) return;
            // Does not dial here: "wait" plays its prompt, and its end starts the call to number_.
            if (digits_ == pin_) set_state(str("wait"));
            else wrong_pin("wap");
        } else if (key == '#') {
            wrong_pin("wap");
        } else if (key == '*') {
            digits_ = str();
            set_state(str("ap"));
        }
    } else if (s == "ac" || s == "wac") {
        state_ = "ac";
        if (digit) {
            if (!append_key(key)) return;
            str mode = domains.get(domain_, str("cmcmode"));
            // For a fixed length the code is complete with its last digit: with mode "4" the
            // fourth one stores it and moves on. In the other modes the digits collect until "#"
            // has check_cmc() decide.
            if (mode.is_integer() && mode.to_int() == digits_.length()) {
                cobjs.set(cobj_, call_column::cmc, digits_, true, false);
                set_state(str("wait"));
            }
        } else if (key == '#') {
            if (check_cmc(ivr_account_, digits_)) {
                cobjs.set(cobj_, call_column::cmc, digits_, true, false);
                set_state(str("wait"));
            } else {
                digits_ = str();
                set_state(str("wac"));
            }
        } else if (key == '*') {
            digits_ = str();
            set_state(str("ac"));
        }
    } else if (s == "numw" || s == "num") {
        if (digit) {
            if (!append_key(key)) return;
            end_of_number();
        } else if (key == '#') {
            // The key ends the entry, so a pending timer must go too; otherwise its "#" would
            // arrive later, in whatever state the call has reached.
            srv_clear_dialog_timeout(call_id_);
            complete_number();
        } else {
            srv_clear_dialog_timeout(call_id_);
            // A star typed first is kept, since speed-dial codes begin with it. Typed after other
            // keys, as in "12*", it discards the entry and the number is asked for again.
            if (digits_.empty()) {
                append_key(key);
            } else {
                digits_ = str();
                set_state(str("num"));
            }
        }
    } else if (s == "id_not_exist") {
        if (digit) {
            stop_prompt();
            digits_ = str(&key, 1);
        } else {
            digits_ = str();
        }
        set_state(str("enter_extension"));
    } else if (s == "busy" || s == "error") {
        // Another number is offered when the caller's leg has both an extension and a trunk; for
        // other callers the keys are ignored. The key pressed becomes the first of the new entry.
        if (legs.cell(leg_, call_column::ext).to_int() == 0 || legs.cell(leg_, call_column::trunk).to_int() == 0) return;
        digits_ = str(&key, 1);
        set_state(str("num"));
    } else if (s == "cb1") {
        if (key == '1') {
            callback(sip_address(cobjs.get(cobj_, call_column::from)).uri().get_user());
        } else if (key == '2') {
            digits_ = str();
            set_state(str("cb2"));
        }
    } else if (s == "cb2") {
        if (digit) {
            append_key(key);
        } else if (key == '#' && !digits_.empty()) {
            callback(digits_);
        } else if (key == '*') {
            digits_ = str();
            set_state(str("cb2"));
        }
    } else if (s == "connected" || s == "ringing2" || s == "ringing1") {
        if (!append_key(key)) return;
        // During ringing and talk pin_ holds the keys that end the call. on_ringing() and
        // on_answer() empty digits_ on a change of state, so the comparison covers the keys typed
        // since then; an empty pin_ cannot match after the append.
        if (digits_ == pin_) end_connected_by_pin();
    }
}

// Tries the destination as an internal account when the card allows it, then the dial plan. If
// neither takes the number, a caller who is already answered hears an announcement, while one who
// is not is refused with 404.
void extcall::dial(const str& number, const str& limit) {
    if (is_card() && card_value("intern") == "true") {
        int account = find_user(domain_, number, false);
        if (account != 0) {
            if (log_enabled(LOG_APP, 7))
                write_log(LOG_APP, 7, str::format("Extcall: Dialling internal account %s", number), str::null);
            int cobj = cobj_;
            // The destination's handler owns the call object from here on.
            cobj_ = 0;
            cobj_route_to_destination(account, cobj, build_request_uri(number, domain_), str());
            return;
        }
    }
    number_ = number;
    limit_ = limit;
    // INT_MIN starts with no route excluded by preference; failover passes the preference of the
    // route that failed instead.
    if (dial_out(number, INT_MIN)) return;
    if (is_connected_state(cobjs.get(cobj_, call_column::state))) set_state(str("notallowed"));
    else cobj_terminate(cobj_, 404, str(c_not_found));
}

// True means that the call has been dealt with, not that it was placed: it also covers the "empty"
// announcement and a call object handed over. False leaves the caller free to try another number
// or give up.
bool extcall::dial_out(const str& number, int preference) {
    int account = find_user(domain_, account_, false);
    if (account == 0) account = ivr_account_;
    int out_leg = 0;
    int result = cobj_dial_number(out_leg, cobj_, leg_, account, number, str(), preference);
    if (result == 0) {
        number_ = number;
        set_state(str("noise"));
        return true;
    }
    if (result == 3) {
        set_state(str("empty"));
        return true;
    }
    if (result == 5) {
        // As in dial(), the call object is no longer ours, and 0 keeps the destructor from writing
        // to it. Callers return at once on true and do not touch cobj_ again.
        cobj_ = 0;
        return true;
    }
    return false;
}

void extcall::on_ringing(const str&, bool has_sdp) {
    srv_set_dialog_timeout(cobjs.get(cobj_, call_column::id), str(), str("request-timeout"), str());
    // A caller answered earlier for the dialogue must not fall back to the alerting state.
    if (!is_connected()) cobj_set_state(cobj_, str(c_alerting));
    // With SDP the caller is switched to the other side's own audio; without it a local ringing
    // tone is looped. "ringing1" can still become "ringing2" when SDP follows later, but there is
    // no way back.
    if ((state_ == "noise" || state_ == "ringing1") && has_sdp) {
        srv_set_dialog_state(leg_, call_id_, str(), false, false, false, str(), false, 183,
                             str(c_session_progress), str(), false);
        digits_ = str();
        set_state(str("ringing2"));
    } else if (state_ == "noise") {
        digits_ = str();
        set_state(str("ringing1"));
    }
}

// Starts the talk-time limit and enters "connected". The result tells whether the caller's leg has
// an extension.
bool extcall::on_answer() {
    srv_set_dialog_timeout(cobjs.get(cobj_, call_column::id), str(), str("request-timeout"), str());
    cobj_set_state(cobj_, str(c_connected));
    str limit = limit_.trim(str(" \t"));
    // An empty, non-numeric or negative limit arms no timer, and neither does 0.
    if (limit_.is_integer() && limit.at(0) != '-') {
        // Ten digits and more would not fit the integer read.
        int seconds = limit.length() > 9 ? max_limit_seconds : limit.to_int();
        if (seconds > max_limit_seconds) seconds = max_limit_seconds;
        // "3600" gives 3600000 milliseconds. The cap comes before the multiplication, so the
        // largest product is 86400000, which fits an int.
        if (seconds > 0) srv_set_dialog_timeout(call_id_, decimal(seconds * 1000), str("hang-up"), str());
    }
    bool result = legs.cell(leg_, call_column::ext).to_int() != 0;
    // A repeated answer must not empty the keys already typed or enter the state again.
    if (state_ != "connected") {
        digits_ = str();
        set_state(str("connected"));
    }
    return result;
}

// Tries to rescue the call in order: another route for the same number, then the next alternative
// number, and after that the failure reaches the caller. A failed leg that cannot be found, or an
// empty call id, is ignored.
void extcall::on_failure(int code, const str& reason, const str& call_id) {
    int failed = call_id.empty() ? 0 : legs.find(call_column::id, call_id);
    if (failed == 0) return;
    int trunk = legs.cell(failed, call_column::trunk).to_int();
    if (trunk != 0) {
        str number = legs.get(failed, call_column::number);
        if (trunk_failover_allowed(trunk, code, number) &&
            dial_out(number, legs.cell(failed, call_column::prio).to_int()))
            return;
        if (!alternatives_.empty()) {
            str next = alternatives_.word(0, ' ');
            // Removed before it is dialled, so a number that fails is not tried a second time:
            // "456 789" leaves "789" for the next failure.
            alternatives_ = alternatives_.rest_from_word(1, ' ');
            if (dial_out(next, INT_MIN)) return;
        }
    }
    // An unanswered caller receives the original code and reason. One who is already connected can
    // no longer be refused and hears a tone or prompt instead, "busy" for 486 and "error" for any
    // other code.
    if (cobjs.get(cobj_, call_column::state) != c_connected) {
        cobj_terminate(cobj_, code, reason);
        return;
    }
    set_state(str(code == 486 ? "busy" : "error"));
}

void extcall::on_hangup(bool primary) {
    // When the other party leaves a connected call, a caller with both an extension and a trunk is
    // kept in "busy", where a key starts another number. In the other cases the whole call ends.
    if (!primary && state_ == "connected" && legs.cell(leg_, call_column::trunk).to_int() != 0 &&
        legs.cell(leg_, call_column::ext).to_int() != 0) {
        set_state(str("busy"));
        return;
    }
    cobj_terminate(cobj_, 486, str(c_busy));
}

void extcall::on_timeout(const str& arg1, const str& arg2, int leg) {
    if (arg1 == "hang-up") {
        if (log_enabled(LOG_APP, 5)) write_log(LOG_APP, 5, str("Trunk: Disconnect timeout"), str::null);
        on_hangup(true);
        cobj_drop_other_legs(cobj_, leg);
        set_state(str("disconnected"));
    } else if (arg1 == "send-input") {
        on_dtmf(arg2);
    } else if (arg1 == "request-timeout") {
        // A leg that does not respond is treated as a failure with 408, so routes and alternatives
        // are tried just as after a refusal.
        on_failure(408, str(c_request_timeout), legs.get(leg, call_column::id));
    } else if (log_enabled(LOG_APP, 0)) {
        write_log(LOG_APP, 0, str::format("Hangup reason: %s", arg1), str::null);
    }
}

// Plays the rest of the queue first; the state changes when the list is finished. Questions then
// repeat themselves, error prompts return to their question, and states not listed, such as "cb2",
// wait silently for a key.
void extcall::on_eof() {
    if (play_next()) return;
    const str& s = state_;
    if (s == "notallowed" || s == "enter_extension" || s == "enter_pin" || s == "ap" || s == "ac" || s == "num" ||
        s == "id_not_exist" || s == "permission" || s == "empty" || s == "cb1") {
        // Passes a copy, because s refers to the very member that set_state() assigns.
        set_state(str(s));
    } else if (s == "numw") {
        set_state(str("num"));
    } else if (s == "wrong_pin") {
        set_state(str("enter_pin"));
    } else if (s == "wap") {
        set_state(str("ap"));
    } else if (s == "wac") {
        set_state(str("ac"));
    } else if (s == "wait") {
        // The code or PIN was accepted earlier and number_ has been kept since start(), so the
        // call goes out now, without a limit.
        dial(number_, str());
    } else if (s == "disconnected") {
        cobj_terminate(cobj_, 486, str(c_busy));
    } else if (s == "busy" || s == "error") {
        // The same condition as for keys in these states: a caller who may dial again is asked for
        // a number, and for others the call ends with the tone.
        if (legs.cell(leg_, call_column::ext).to_int() != 0 && legs.cell(leg_, call_column::trunk).to_int() != 0) {
            digits_ = str();
            set_state(str("num"));
        } else {
            cobj_terminate(cobj_, 486, str(c_busy));
        }
    }
}
