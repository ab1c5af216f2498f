// The trunk-access handler's record (loaded from and written back to the
// call object's IVR columns), its states with their prompts, and the
// client matter code check.
#include "trunkcalls/extcall.h"

#include "config/call_columns.h"
#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/schema.h"
#include "config/table.h"
#include "core/log.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_topology_commands.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/money.h"
#include "calls/spoken_prompts.h"

namespace {

// The order is a contract: the constructor reads these columns into loaded_ by index and the
// destructor compares the members against loaded_ by the same index, so a column moved here must
// move in both places.
const char* const columns[8] = {"is", "if", "i1", "i2", "i3", "i4", "i5", "i6"};

// The prompt queue is one text with blanks between its entries, so a file name must not contain a
// blank: play_next() would cut it in two.
const char* const not_allowed = "$a/ex_not_allowed.wav";
const char* const enter_extension = "$a/ex_enter_extension_number.wav";
const char* const enter_access_code = "$a/ex_enter_access_code.wav";
const char* const wrong_pin_prompt = "$a/ex_wrong_pin_try_again.wav";
const char* const enter_customer_id = "$a/ex_enter_customer_id.wav";
const char* const wrong_id = "$a/ex_wrong_id.wav";
const char* const confirm_with_pound = "$a/code_pound_confirm.wav";
const char* const enter_number = "$a/ex_enter_number.wav";
const char* const permission = "$a/ex_permission.wav";
const char* const disconnected = "$a/ex_disconnected.wav";
const char* const credit_empty = "$a/ex_empty.wav";
const char* const busy = "$a/busy.wav";
const char* const use_caller_id = "$a/mb_use_caller_id.wav";
const char* const use_other_number = "$a/mb_use_other_caller_id.wav";
const char* const enter_callback_number = "$a/mb_enter_callback_number.wav";
const char* const please_hold = "$a/pb_hold.wav";

// Skips empty parts, so an optional announcement can be passed unconditionally: "", "a" and "b"
// give "a b" with no leading blank, which play_next() would otherwise take for an empty first
// entry.
str join(std::initializer_list<str> parts) {
    str out;
    for (const str& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += " ";
        out += p;
    }
    return out;
}

// The balance as a value to speak. Money texts carry the sign on the
// integer part alone ("-1.90" is minus 0.10), which read out as written
// would announce the wrong amount; an empty balance reads as 0 like every
// money text that is not a number.
str spoken_balance(const str& credit) {
    if (credit.empty()) return str("0");
    if (credit.at(0) != '-') return credit;
    // Subtracting the text from 0 gives the amount without its sign, and the sign then goes in
    // front of the whole: "-1.90" becomes 0.10 and is spoken as "-0.10".
    return str("-") + decimal_sub(str("0"), credit);
}

}  // namespace

// Takes a snapshot of the row. loaded_ keeps the texts as read, while the named members are the
// working copies that the destructor compares with them. Leg 0 has to be resolved first, because
// call_id_ is read from the leg.
extcall::extcall(int cobj, int leg) : cobj_(cobj), leg_(leg) {
    if (leg_ == 0) leg_ = cobj_primary_leg(cobj_);
    call_id_ = legs.get(leg_, call_column::id);
    ivr_account_ = cobjs.cell(cobj_, call_column::iu).to_int();
    domain_ = cobjs.cell(cobj_, call_column::domain).to_int();
    for (int i = 0; i < 8; i++) loaded_[i] = cobjs.get(cobj_, str(columns[i]));
    state_ = loaded_[0];
    queue_ = loaded_[1];
    account_ = loaded_[2];
    pin_ = loaded_[3];
    // The first word is the number being dialled and the rest are the numbers to try after it:
    // "123 456 789" gives number_ "123" and alternatives_ "456 789".
    number_ = loaded_[4].word(0, ' ');
    alternatives_ = loaded_[4].rest_from_word(1, ' ');
    wrong_ = loaded_[5];
    limit_ = loaded_[6];
    digits_ = loaded_[7];
}

// Writes nothing when cobj_ is 0, which dial() and dial_out() set once the call object has passed
// to another handler, or when the row has gone during the event. Otherwise the differing columns
// are set one by one and the row is saved once at the end.
extcall::~extcall() {
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    str i3 = number_;
    if (!alternatives_.empty()) i3 = i3 + " " + alternatives_;
    const str* now[8] = {&state_, &queue_, &account_, &pin_, &i3, &wrong_, &limit_, &digits_};
    bool changed = false;
    for (int i = 0; i < 8; i++) {
        // A column this handler did not change is left alone, so a value that other code put there
        // during the event is not overwritten with the old one.
        if (*now[i] == loaded_[i]) continue;
        cobjs.set(cobj_, str(columns[i]), *now[i], false, false);
        changed = true;
    }
    if (changed) cobjs.save_row(cobj_, true);
}

int extcall::card() const {
    if (users.get(ivr_account_, str("type")) != "callingcards") return 0;
    return users.get(ivr_account_, str("id")).to_int();
}

bool extcall::is_card() const { return ivr_account_ != 0 && users.get(ivr_account_, str("type")) == "callingcards"; }

// Gives an empty text for an account that is not a calling card, so callers can test a setting
// such as "callback" or "server" without asking is_card() first.
str extcall::card_value(const char* column) const {
    if (!is_card()) return str();
    return callingcards.get(card(), str(column));
}

// Looks at the call object, not at state_: a caller who has been answered for the dialogue is
// connected here while state_ is still "numw" or "enter_pin".
bool extcall::is_connected() const { return is_connected_state(cobjs.get(cobj_, call_column::state)); }

// Depends on state_ and the tables alone and changes nothing. "connected" and "ringing2" have no
// branch because set_state() returns before asking for their prompt; an unknown state is logged
// and gives an empty list, so nothing is played.
str extcall::prompt() const {
    const str& s = state_;
    if (s == "noise" || s == "wait_server") return str(c_file_noise);
    if (s == "ringing1") return str(c_file_ringback);
    if (s == "notallowed") return join({str(permission), str(not_allowed), str("space20")});
    if (s == "enter_extension") return join({str(enter_extension), str("space20")});
    if (s == "enter_pin" || s == "ap") return join({str(enter_access_code), str("space20")});
    if (s == "wrong_pin" || s == "wap") return join({str(wrong_pin_prompt), str("space20")});
    // The first request for a number also announces the balance when it is below the card's
    // threshold. An account that is not found has an empty credit, which counts as 0, so with a
    // threshold of 5 it is announced as 0. on_eof() moves on to "num", which repeats the request
    // without the balance.
    if (s == "numw") {
        str announcement;
        str threshold = card_value("balthres");
        if (is_card() && !threshold.empty()) {
            int account = find_user(domain_, account_, false);
            str credit = account ? users.get(account, str("credit")) : str();
            if (decimal_less(credit, threshold))
                announcement = join({str(ex_your_credit), speak_decimal(spoken_balance(credit)), str("space10")});
        }
        return join({announcement, str(enter_number), str("space20")});
    }
    if (s == "num") return join({str(enter_number), str("space20")});
    if (s == "id_not_exist" || s == "error" || s == "wac") return join({str(wrong_id), str("space20")});
    if (s == "permission") return join({str(permission), str("space20")});
    if (s == "disconnected") return join({str(disconnected), str("space50"), str(busy)});
    if (s == "empty") return join({str(credit_empty), str("space20")});
    if (s == "busy") return join({str(busy), str("space10")});
    if (s == "cb1") {
        str user = sip_address(cobjs.get(cobj_, call_column::from)).uri().get_user();
        str offer;
        // A From user that cannot be dialled leaves the offer empty, and join() then drops it, so
        // the caller hears just the choice of another number.
        if (is_dial_string(user)) offer = join({str(use_caller_id), speak_digits(user), press_digit_prompt(1)});
        return join({offer, str(use_other_number), press_digit_prompt(2), str("space20")});
    }
    if (s == "cb2") return join({str(enter_callback_number), str(confirm_with_pound)});
    if (s == "ac") {
        // A code of a fixed length ends by itself; otherwise "#" confirms it.
        str mode = domains.get(domain_, str("cmcmode"));
        return join({str(enter_customer_id), mode.is_integer() ? str() : str(confirm_with_pound), str("space20")});
    }
    if (s == "wait") return str(please_hold);
    if (log_enabled(LOG_APP, 0)) write_log(LOG_APP, 0, str::format("Extcall: Illegal state %s", s), str::null);
    return str();
}

// Enters a state with its side effects: the time segment, a timer where the state needs one, and
// the prompt. Code that assigns state_ directly skips all of these and has to fill and start the
// queue itself.
void extcall::set_state(const str& state) {
    state_ = state;
    if (state_ == "connected") cobj_set_segment(cobj_, str("dt"));
    else if (state_ == "noise" || state_ == "ringing1" || state_ == "ringing2") cobj_set_segment(cobj_, str("dr"));
    else cobj_set_segment(cobj_, str("dw"));
    // The time is in milliseconds. After 30 seconds on_timeout() receives "hang-up", which bounds
    // how long a caller can stay in these two states.
    if (state_ == "busy" || state_ == "error") srv_set_dialog_timeout(call_id_, str("30000"), str("hang-up"), str());
    // From here the caller hears the other leg itself, so the legs are joined and no prompt is
    // queued. Key analysis is switched on when the caller's leg belongs to an extension.
    if (state_ == "ringing2") {
        int other = cobj_other_leg(cobj_, leg_);
        bool analyse = !legs.cell(leg_, call_column::ext).empty();
        srv_set_dialog_state(leg_, call_id_, str(), false, false, false, str(), analyse, 183,
                             str(c_session_progress), str(), false);
        srv_connect_calls(legs.get(other, call_column::id), call_id_);
        return;
    }
    if (state_ == "connected") return;
    // Replaces whatever was left of the previous state's queue, so entries not yet played are
    // dropped.
    queue_ = prompt();
    if (!queue_.empty()) play_next();
}

// Removes the entry from the queue before playing it; on_eof() calls again for the next one, and a
// false result tells it that the list is finished and the state may change.
bool extcall::play_next() {
    if (queue_.empty()) return false;
    str file = queue_.word(0, ' ');
    queue_ = queue_.rest_from_word(1, ' ').trim(str(" \t\r\n"));
    bool connected = is_connected();
    // These states last until an event from the other leg or the card server arrives, so their
    // file is looped instead of running out.
    bool loop = state_ == "noise" || state_ == "ringing1" || state_ == "ringing2" || state_ == "wait_server";
    bool cache = state_ == "noise" || state_ == "ringing1";
    // Before the call is answered the prompt goes out with 183 as early media; afterwards with
    // 200.
    srv_set_dialog_state(leg_, call_id_, file, loop, !loop, cache, str(), true, connected ? 200 : 183,
                         connected ? str(c_ok) : str(c_session_progress), str(), false);
    return true;
}

// Silences the current file by sending an empty name. state_ and queue_ stay as they are.
void extcall::stop_prompt() {
    bool connected = is_connected();
    srv_set_dialog_state(leg_, call_id_, str(), false, false, false, str(), true, connected ? 200 : 183,
                         connected ? str(c_ok) : str(c_session_progress), str(), false);
}

void extcall::ask_number() {
    srv_clear_dialog_timeout(call_id_);
    // Must come before play_next(), which chooses between 200 and 183 from the call object's
    // state.
    cobj_set_state(cobj_, str(c_connected));
    state_ = "numw";
    digits_ = str();
    queue_ = prompt();
    play_next();
}

void extcall::ask_pin() {
    srv_clear_dialog_timeout(call_id_);
    cobj_set_state(cobj_, str(c_connected));
    state_ = "enter_pin";
    digits_ = str();
    // The PIN asked for here is the IVR account's own; handle_key() compares the entry with pin_
    // and does not look it up again.
    pin_ = get_extension_setting(ivr_account_, str("mb_pin"));
    queue_ = prompt();
    play_next();
}

bool extcall::on_hold(bool) { return state_ == "connected"; }

void extcall::end_busy() { cobj_terminate(cobj_, 486, str(c_busy)); }

bool check_cmc(int account, const str& code) {
    int domain = get_user_domain(account);
    str mode = domains.get(domain, str("cmcmode"));
    // With a fixed length the digits themselves are not looked up: for mode "4" both "1234" and
    // "9999" are accepted and "123" is not.
    if (mode.is_integer()) return code.length() == mode.to_int();
    if (mode == c_pound) return true;
    // An empty code would match every address-book row without a code.
    if (code.empty()) return false;
    str user = str::format("%d", account);
    str dom = str::format("%d", domain);
    // The account's own entries are searched first, then those of its domain; a hit in either is
    // enough.
    return adrbook.find2(str("user"), user, str("cmc"), code) != 0 ||
           adrbook.find2(str("domain"), dom, str("cmc"), code) != 0;
}
