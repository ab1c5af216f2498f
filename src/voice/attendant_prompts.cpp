// What the caller of an auto attendant hears in each state: the greeting,
// the menu with its keys, the names found by a name search, the personal
// menu of a cell phone, and the fixed announcements.
#include "calls/call_queries.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/ip.h"
#include "core/log.h"
#include "config/branding.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"
#include "voice/account_permissions.h"
#include "voice/extension_ringing.h"
#include "voice/attendant.h"
#include "voice/attendant_greetings.h"
#include "calls/spoken_prompts.h"

namespace {

// Columns come back as text, so an unset one is an empty string and each caller below decides what
// empty means.
str setting(int settings, const char* column) { return attendants.get(settings, str(column)); }

// Appends one item (or a run of items) with a single space between.
void add(str& list, const str& items) {
    // Trimming comes first so that an item of blanks counts as empty and leaves no stray
    // separator. Adding "a.wav" and then " b.wav " to an empty list gives "a.wav b.wav".
    str t = items.trim(' ');
    if (t.empty()) return;
    if (!list.empty()) list += " ";
    list += t;
}

// A language code names a directory ("audio_" + code): letters, digits,
// "-" and "_" only, so that a stored value never leads out of it.
bool is_language_code(const str& code) {
    // An empty code would name the bare directory "audio_", so it fails like an overlong one; 16
    // characters pass, 17 do not.
    if (code.empty() || code.length() > 16) return false;
    for (int i = 0; i < code.length(); i++) {
        unsigned c = code.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    }
    return true;
}

// A credit as stored: an optional "-", digits, and an optional "." with
// digits.
bool is_amount(const str& text) {
    // Reads position i without a bounds test, so each use below checks i < n first.
    auto digit = [&](int i) { return text.at(i) >= '0' && text.at(i) <= '9'; };
    int n = text.length(), i = 0;
    if (i < n && text.at(i) == '-') i++;
    int digits = 0;
    while (i < n && digit(i)) i++, digits++;
    // At least one digit must stand before the point: "-" and ".5" end here, while "12" goes on
    // with i at 2.
    if (!digits) return false;
    if (i < n && text.at(i) == '.') {
        i++;
        int fraction = 0;
        while (i < n && digit(i)) i++, fraction++;
        // A point needs digits after it, so "3." is refused.
        if (!fraction) return false;
    }
    // Text left over spoils the amount: in "3.50 EUR" i stops at 4 while n is 8.
    return i == n;
}

// The recorded name of an extension that uses it, else its number (or the
// given digits) said digit by digit.
str name_or_digits(int account, const str& digits) {
    // The recording is used only for a real extension whose name_use is "true", in upper or lower
    // case; all other accounts fall through to the digits.
    if (is_extension(account) && get_extension_setting(account, str("name_use")).to_lower() == "true")
        return name_recording_path(account);
    return speak_digits(digits);
}

// Walks the accounts of the domain and stops at the first match. The cell phone menu uses the
// answer to decide whether the callback item gets a key.
bool domain_has_calling_cards(int domain) {
    for (int account : users.select(str("domain"), str::format("%d", domain), 2147483647, 0, false))
        if (users.get(account, str("type")) == "callingcards") return true;
    return false;
}

}  // namespace

// Builds the announcement of one menu key, or returns an empty string when the key is not to be
// announced. The prompt "lang" offers the language the call is not using; another prompt gives the
// pause, its recording and the key. Prompt "sales" with input "2" yields the pause, "$a/sales.wav"
// and the spoken 2.
str attendant_menu_prompt(int cobj, int settings, const str& prompt_column, const str& input_column,
                          const str& gap_column) {
    str prompt = attendants.get(settings, prompt_column);
    str input = attendants.get(settings, input_column);
    // The closing c_pound is not announced. An input made of nothing else becomes empty here and
    // is dropped by the next test.
    if (input.right(1) == c_pound) input = input.left(input.length() - 1);
    if (input.empty()) return str();
    if (prompt == "lang") {
        str first = attendants.get(settings, str("first_lang"));
        str second = attendants.get(settings, str("second_lang"));
        // A language key must be one digit and needs a second language to switch to, so inputs
        // such as "12" or "*" are not announced.
        if (input.length() != 1 || input.at(0) < '0' || input.at(0) > '9' || second.empty()) return str();
        str offered = second;
        // With first "en" and second "de", a call in "de" is offered "en" and other calls are
        // offered "de". Without a first language the second stays on offer.
        if (cobjs.get(cobj, str("lang")) == second) offered = first.empty() ? second : first;
        // The check follows the choice, so it covers the first and the second language alike
        // before the code becomes part of a path.
        if (!is_language_code(offered)) {
            if (log_enabled(LOG_APP, 3))
                write_log(LOG_APP, 3, str::format("Attendant: Language key offers invalid language %s", offered),
                          str::null);
            return str();
        }
        // Both the sentence and the key are requested in the offered language, so that a caller
        // who does not follow the present one can understand it.
        return str::format(" audio_%s/bi_for_language.wav %s", offered, press_key_prompt(input, offered));
    }
    if (prompt.empty()) return str();
    return str::format(" %s $a/%s.wav %s", pause_prompt(attendants.get(settings, gap_column)), prompt,
                       speak_digits(input));
}

// Turns the current state into a blank-separated list of prompts. It is not a pure query: in
// "wait" it also arms the timer for that state, so each call there sends the timer command again.
str attendant::state_prompts() {
    str list;
    if (state == "wait") {
        str wait = setting(settings, "answer_wait");
        // The limit of six characters keeps to_int() from overflowing, and arm_timer() then limits
        // the value to a day. "5" gives five seconds of ringback; "0", an empty setting or
        // "1000000" gives one second of the noise file.
        if (wait.is_integer() && wait.trim(str(" \t")).length() <= 6 && wait.to_int() >= 1) {
            arm_timer(wait.to_int(), str("wait"));
            str ringback = get_ringback_file(target);
            add(list, ringback.empty() ? c_file_ringback : ringback);
        } else {
            arm_timer(1, str("wait"));
            add(list, c_file_noise);
        }
    } else if (state == "welcome") {
        str greeting;
        bool found = false;
        // The pairs wf1/wc1 to wf5/wc5 are tried in order and the first that applies wins. The
        // plain "wavfile" is asked only after them, the default greeting last.
        for (int i = 1; i <= 5 && !found; i++)
            found = attendant_flagged_prompt(domain, settings, str::format("wf%d", i), str::format("wc%d", i),
                                             greeting);
        if (!found) found = attendant_flagged_prompt(domain, settings, str("wavfile"), str(), greeting);
        // An empty play_def still plays the default greeting, as only "false" turns it off.
        // Without attendant settings there is no default greeting.
        if (!found && settings && setting(settings, "play_def") != "false") {
            str def = setting(settings, "def_file");
            greeting = def.empty() ? str("$a/aa_welcome_auto.wav") : str("$a/") + def;
            found = true;
        }
        if (found) {
            add(list, greeting);
            add(list, pause_prompt(setting(settings, "def_gap")));
        } else {
            add(list, bi_spaceh);
        }
    } else if (state == "ask_extension") {
        if (setting(settings, "se") != "false")
            add(list, setting(settings, "completion") == "pound" ? str("$a/aa_enter_extension_number_pound.wav")
                                                                  : str("$a/aa_enter_extension_number.wav"));
        // Slots that are unset return an empty string, which add() drops, so gaps between the ten
        // slots do no harm.
        for (int i = 0; i < 10; i++)
            add(list, attendant_menu_prompt(cobj, settings, str::format("prompt_%d", i), str::format("input_%d", i),
                                            str::format("gap_%d", i)));
        str trigger = setting(settings, "name_trigger");
        if (setting(settings, "sd") != "false" && !trigger.empty()) {
            add(list, bi_space);
            add(list, str("$a/aa_dial_name_prompt.wav"));
            add(list, speak_digits(trigger));
        }
        // An integer timeout and a first operator word are also what arm_operator_timeout() needs,
        // so assistance is not promised where that timer could not be armed. Keep the two
        // conditions in step.
        if (setting(settings, "sl") != "false" && setting(settings, "timeout").is_integer() &&
            !setting(settings, "operator").word(0, ' ').empty()) {
            add(list, bi_space);
            add(list, str("$a/aa_general_assistance.wav"));
        }
        add(list, bi_space2);
    } else if (state == "wait_digits" || state == "ask2" || state == "connected" || state == "special") {
    } else if (state == "say_name") {
        add(list, str("$a/aa_say_extension.wav"));
        if (target) add(list, name_or_digits(target, dialled));
    } else if (state == "ringing") {
        add(list, get_ringback_file(target));
    } else if (state == "redirecting") {
        add(list, c_file_redirecting);
    } else if (state == "noise") {
        add(list, c_file_noise);
    } else if (state == "busy") {
        add(list, str("$a/aa_busy_callback.wav"));
        add(list, bi_space5);
    } else if (state == "blocked") {
        add(list, str("$a/aa_no_anonymous.wav $a/aa_try_valid.wav"));
        add(list, bi_space5);
    } else if (state == "no_answer") {
        add(list, str("$a/aa_no_answer.wav"));
        add(list, bi_space5);
    } else if (state == "ask_cb" || state == "ask_cb2") {
        // not_reached() chooses between the two states: "ask_cb" for a busy target, "ask_cb2" for
        // an unavailable one, which first hears that nobody answered.
        if (state == "ask_cb2") add(list, str("$a/aa_no_answer.wav"));
        add(list, str("$a/aa_busy_callback.wav"));
        add(list, bi_space);
        add(list, str("$a/aa_receive_callback.wav"));
        if (mailbox_enabled(target)) add(list, str("$a/aa_leave_message.wav"));
        add(list, bi_space5);
    } else if (state == "callback_active") {
        add(list, str("$a/bi_active.wav"));
    } else if (state == "not_existing" || state == "name_not_existing") {
        add(list, str("$a/aa_not_existing.wav"));
        add(list, bi_space2);
    } else if (state == "pdenied") {
        add(list, str("$a/ex_permission.wav"));
        add(list, bi_space2);
    } else if (state == "search_name") {
        add(list, str("$a/aa_enter_first_name.wav"));
        add(list, bi_space5);
    } else if (state == "select_name") {
        // The candidates are account ids separated by blanks, and the first word that is no
        // positive integer ends the walk. "41 57" offers account 41 on key 1 and account 57 on key
        // 2.
        for (int i = 0;; i++) {
            str word = candidates.word(i, ' ');
            if (!word.is_integer() || word.to_int() <= 0) break;
            int id = word.to_int();
            if (!list.empty()) add(list, bi_space);
            add(list, str("$a/aa_for.wav"));
            add(list, name_or_digits(id, get_user_name(id)));
            add(list, press_digit_prompt(i + 1));
        }
        add(list, bi_space5);
    } else if (state == "ask1") {
        add(list, str("$a/aa_say_name.wav"));
        add(list, mb_beep);
    } else if (state == "ask3" || state == "ask4") {
        add(list, str("$a/pb_hold.wav"));
        add(list, bi_space5);
    } else if (state == "cell_calling") {
        // Keys are counted as items are announced, so an absent item moves the later ones down.
        // With calling cards and a mailbox the last item is key 4, with only one of them 3, with
        // neither 2. Code that evaluates the keys has to count by the same conditions.
        int key = 1;
        add(list, str("$a/aa_outbound.wav"));
        add(list, press_digit_prompt(key++));
        if (domain_has_calling_cards(domain)) {
            add(list, str("$a/aa_recv_cb.wav"));
            add(list, press_digit_prompt(key++));
        }
        if (mailbox_enabled(target)) {
            add(list, str("$a/aa_goto_mailbox.wav"));
            add(list, press_digit_prompt(key++));
        }
        // The last item depends on the account: one with a credit stored can have it read out, one
        // without is offered the attendant.
        add(list, users.get(target, str("credit")).empty() ? str("$a/aa_goto_attendant.wav")
                                                            : str("$a/aa_check_credit.wav"));
        add(list, press_digit_prompt(key++));
        add(list, bi_space5);
    } else if (state == "read_balance") {
        add(list, ex_your_credit);
        str credit = users.get(target, str("credit")).trim(' ');
        // Text that is no amount is never spoken. The log names the account but not the stored
        // value, and the caller hears the opening words alone.
        if (is_amount(credit)) {
            add(list, speak_decimal(credit));
        } else if (log_enabled(LOG_APP, 3)) {
            write_log(LOG_APP, 3, str::format("Attendant: Credit of account %d is not an amount", target), str::null);
        }
    } else if (state == "say_ip") {
        add(list, str("$a/aa_your_ip_is.wav"));
        str address = get_local_address(c_public_ip_adr);
        // Each byte of the address is spoken as a number with "dot" between them. The second bound
        // keeps a shorter or empty address from being read past its end.
        for (int i = 0; i < 4 && i < address.length(); i++) {
            if (i) add(list, str("$a/bi_dot.wav"));
            add(list, speak_number((int32_t)address.at(i)));
        }
        add(list, bi_space5);
    } else if (state == "say_ver") {
        add(list, speak_digits(str(version_text)));
    } else if (state == "restore") {
        add(list, c_file_dingdong);
    } else {
        // An unknown state is only logged; the caller of this method gets an empty list.
        if (log_enabled(LOG_APP, 0))
            write_log(LOG_APP, 0, str::format("Attendant: Illegal state %s", state), str::null);
    }
    return list;
}
