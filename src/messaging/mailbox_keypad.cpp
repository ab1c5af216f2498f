// The keypad dialogue of a voicemail call: every DialogDTMF event of a
// mailbox call, by state. The forwarding states are in mailbox_forwarding.cpp.
#include <algorithm>
#include <climits>
#include <vector>

#include "calls/call_events.h"
#include "config/call_ids.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "link/t38_command.h"
#include "messaging/account_notices.h"
#include "messaging/mailbox.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"
#include "messaging/pin_guard.h"
#include "calls/spoken_prompts.h"

namespace {

bool is_digit_key(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

// The states in which a message is playing; the speed keys work only in these.
bool is_reading(const str& state) { return state == "read_short" || state == "read_env"; }

// The wrong PINs of this call are kept in a column of the call object the
// dialogue does not otherwise use, so that they survive the handler.
const char* const pin_failures_column = "i6";

// A set of words, sorted as text without duplicates, joined with blanks.
str join_sorted(std::vector<str> set) {
    // std::unique removes only neighbouring duplicates, so the sort is needed: "3", "1", "3"
    // becomes "1 3". The vector is a copy, and the caller's order is not touched.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end(), [](const str& a, const str& b) { return a == b; }), set.end());
    str out;
    for (const str& w : set) out += out.empty() ? w : str(" ") + w;
    return out;
}

// Matches whole words: "1" is not found in "11 2".
bool in_words(const str& list, const str& word) {
    for (const str& w : split_to_list(list, " \t"))
        if (w == word) return true;
    return false;
}

}  // namespace

// Entry point for each key. It drops what cannot be handled, then picks one handler by state.
// forwarding_key is asked before owner_key and says by its result whether the state was its own,
// so a new owner state must not reuse the name of a forwarding state.
void mailbox::on_dtmf(const str& key) {
    // Traced like every other event of the handler.
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("mailbox key for call object %d", cobj_), str::null);
    // The handlers below rely on a key of exactly one character, for example when they read
    // `key.at(0)`.
    if (key.length() != 1) {
        log_app(0, str::format("Received unknown DTMF %s", key));
        return;
    }
    // Without a call object there is nothing to play to or to store state in.
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    arm_inactivity(0);
    // F starts T.38, the fax protocol, in whatever state the dialogue is, so the handlers do not
    // see this letter.
    if (key == "F" || key == "f") {
        srv_start_t38(dialog_id_);
        return;
    }
    const str s = state_;
    if (s == "announcement" || s == "full" || s == "record" || s == "after_recording")
        caller_key(key);
    else if (s == "ask_pin" || s == "wait_pin" || s == "wrong_pin")
        pin_key(key);
    else if (s == "next_message" || is_reading(s) || s == "call_back")
        playback_key(key);
    else if (!forwarding_key(key))
        owner_key(key);
}

// Plays a prompt without leaving the state, so the next key is still handled by the same branch.
void mailbox::play_list(const str& list) {
    prompt_ = list;
    play_prompt();
}

// ---- caller ------------------------------------------------------------------

void mailbox::caller_key(const str& key) {
    const str s = state_;
    if (s == "announcement") {
        // If escape() fails, "0" is not lost: it falls through and can count as the first digit of
        // a PIN below.
        if (key == "0" && escape()) return;
        if (key == "*") {
            digits_ = str();
            set_state(str("ask_pin"));
        } else if (key == "#") {
            srv_set_dialog_state(leg_, dialog_id_, str("$m/mb_beep.wav"), false, true, false, str(), true, 200, c_ok,
                                 str(), false);
        } else if (get_extension_setting(account_, str("mb_pin")).length() > 1) {
            // The owner may type the PIN over the greeting; a PIN of one
            // character would turn every caller's key into a login.
            stop_playback();
            // The key that interrupts the greeting is already part of the PIN: for 1234 only three
            // digits are left to type. Another key starts with an empty entry.
            digits_ = is_digit_key(key) ? key : str();
            set_state(str("wait_pin"));
        }
    } else if (s == "full") {
        if (key == "*") {
            digits_ = str();
            set_state(str("ask_pin"));
        }
    } else if (s == "record") {
        if (key == "#" || key == "*") {
            srv_set_dialog_timeout(dialog_id_, str("30000"), c_inactive, str());
            set_state(str("after_recording"));
        } else if (key == "S") {
            // on_hangup runs while the call object still exists. cobj_ is tested again afterwards,
            // so an object given up there is not terminated.
            on_hangup();
            if (cobj_ != 0) cobj_terminate(cobj_, 486, c_busy);
        }
    } else if (s == "after_recording") {
        if (key == "0") {
            // Checked first, so that without an escape target the key has no effect at all. The
            // indicator is refreshed before the call leaves the dialogue.
            if (get_mailbox_escape(domain(), account_).empty()) return;
            update_vm_indicator(account_);
            escape();
        } else if (key == "1" || key == "2") {
            // Both keys discard the recording; 1 then goes to thanks2 and 2 to announcement3.
            delete_voicemail_message(current_);
            set_state(str(key == "1" ? "thanks2" : "announcement3"));
        } else if (key == "3" || key == "4") {
            bool urgent = key == "3";
            if (messages.has_row(current_))
                messages.set(current_, str("urgent"), str(urgent ? "urgent" : "private"), true, true);
            play_list(str(urgent ? "$a/mb_message_urgent.wav space10" : "$a/mb_message_private.wav space10"));
        } else if (key == "9") {
            // Of the keys in this state, only 9 hands the message to delivery.
            deliver_message(current_);
            set_state(str("thanks"));
        }
    }
}

// ---- login -------------------------------------------------------------------

void mailbox::pin_key(const str& key) {
    // The key that interrupts the prompt counts as the first digit of the new attempt; "#" and "*"
    // just start an empty one.
    if (state_ == "wrong_pin") {
        digits_ = is_digit_key(key) ? key : str();
        set_state(str("wait_pin"));
        return;
    }
    // Only the first key of an entry needs to silence the prompt.
    if (digits_.empty()) stop_playback();
    if (is_digit_key(key))
        digits_ += key;
    else if (key == "*")
        digits_ = str();
    str pin = get_extension_setting(account_, str("mb_pin"));
    // The entry is compared as soon as it is as long as the PIN: with 1234 the fourth digit is
    // enough. "#" ends an entry of another length.
    if (key != "#" && digits_.length() != pin.length()) return;
    int64_t now = rtimestamp::now().to_ms();
    // While the mailbox is blocked nothing is compared, so that guessing
    // learns nothing from a blocked attempt.
    if (!pin_entry_blocked(account_, now) && !digits_.empty() && digits_ == pin) {
        // A login resets both counts, the one kept for the account and the one kept for this call.
        clear_pin_failures(account_);
        cobjs.set(cobj_, str(pin_failures_column), str(), false, true);
        // Later states use digits_ for numbers and new PINs, so the typed PIN must not stay in it.
        digits_ = str();
        set_state(str(new_count() > 0 ? "read_messages" : "menu"));
        return;
    }
    digits_ = str();
    pin_wrong();
}

// Counts a failure twice: for the account, which can block PIN entry beyond this call, and for the
// call, which ends it at pin_failures_per_call.
void mailbox::pin_wrong() {
    int64_t now = rtimestamp::now().to_ms();
    if (record_pin_failure(account_, now))
        log_app(3, str::format("Mailbox: PIN entry of mailbox %s blocked for 5 minutes after repeated wrong PINs",
                               get_user_name(account_)));
    int failures = cobjs.get(cobj_, str(pin_failures_column)).to_int() + 1;
    // Stored before the limit is tested; a stored 1 becomes 2 here.
    cobjs.set(cobj_, str(pin_failures_column), decimal(failures), false, true);
    if (failures >= pin_failures_per_call) {
        log_app(3, str::format("Mailbox: %d wrong PINs for mailbox %s, ending the call", failures,
                               get_user_name(account_)));
        on_hangup();
        if (cobj_ != 0) cobj_terminate(cobj_, 486, c_busy);
        // The call has ended, so no further prompt may be started.
        return;
    }
    set_state(str("wrong_pin"));
}

// ---- owner menus ---------------------------------------------------------------

void mailbox::owner_key(const str& key) {
    // Gets the states that the other handlers did not take. A key without a meaning in its state
    // is ignored.
    const str s = state_;
    if (s == "menu") {
        const char* next = key == "1"   ? "read_messages"
                           : key == "2" ? "pin_greet"
                           : key == "3" ? "name_prerec"
                           : key == "4" ? "greet_prerec"
                           : key == "5" ? "rec1"
                           : key == "9" ? "greet_list"
                                        : nullptr;
        // Keys outside the table, such as 6 or 0, leave `next` null and do nothing, except for
        // "*".
        if (next) {
            set_state(str(next));
        } else if (key == "*") {
            // The entry begins with the star itself: 7, 2 and "#" then leave for c_star followed
            // by 72.
            digits_ = c_star;
            set_state(str("starcode"));
        }
    } else if (s == "read_messages") {
        if (key == "*")
            set_state(str("menu"));
        else if (key == "#")
            read_next(false);
    } else if (s == "starcode") {
        if (key == "*")
            set_state(str("menu"));
        else if (is_digit_key(key))
            digits_ += key;
        else if (key == "#" && !digits_.empty())
            leave_for(digits_, account_);
    } else if (s == "greet_list") {
        // Both keys drop the personal greeting. They differ in whether the recorded name is used,
        // 0 for yes and 9 for no.
        if (key == "0" || key == "9") {
            set_extension_setting(account_, str("personal"), str());
            set_extension_setting(account_, str("name_use"), str(key == "0" ? "true" : "false"));
            set_state(str("menu"));
        } else if (key.at(0) >= '1' && key.at(0) <= '5') {
            // A greeting that is not in the list cannot be chosen; the key is ignored and the menu
            // stays. The setting then receives the path of the file, not its number.
            if (!in_words(get_extension_setting(account_, str("personal_greetings")), key)) return;
            set_extension_setting(account_, str("personal"), personal_greeting_path(account_, key));
            set_state(str("menu"));
        } else if (key == "*") {
            set_state(str("menu"));
        }
    } else if (s == "name_greet") {
        if (key == "1") {
            set_state(str("name_prerec"));
        } else if (key == "2") {
            set_extension_setting(account_, str("name_use"), str("false"));
            set_state(entry_state());
        }
    } else if (s == "name_rec" || s == "greet_rec") {
        if (key == "#" || key == "*") set_state(str(s == "name_rec" ? "name_postrec" : "greet_postrec"));
    } else if (s == "name_postrec" || s == "name_play") {
        // The two states share their choices but not their way out: "*" or "#" during play returns
        // to the choices, while "*" at the choices leaves them.
        if (key == "1") {
            set_state(str("name_play"));
        } else if (key == "2" || key == "4") {
            // Keeping or refusing the name only switches its use; the recorded file stays on disk.
            set_extension_setting(account_, str("name_use"), str(key == "2" ? "true" : "false"));
            set_state(entry_state());
        } else if (key == "3") {
            set_state(str("name_prerec"));
        } else if (key == "*" || (key == "#" && s == "name_play")) {
            set_state(s == "name_play" ? str("name_postrec") : entry_state());
        }
    } else if (s == "greet_postrec" || s == "greet_play") {
        if (key == "1") {
            set_state(str("greet_play"));
        } else if (key == "2") {
            // A greeting recorded by phone is number 1, so keeping and deleting in these states
            // both work on that one.
            set_extension_setting(account_, str("personal"), personal_greeting_path(account_, str("1")));
            set_state(entry_state());
        } else if (key == "3") {
            set_state(str("greet_prerec"));
        } else if (key == "4") {
            // The file and its entry in the list go together, so greet_list does not accept a
            // greeting without sound. "1 2 3" becomes "2 3".
            remove_file(personal_greeting_path(account_, str("1")), true);
            std::vector<str> kept;
            for (const str& w : split_to_list(get_extension_setting(account_, str("personal_greetings")), " \t"))
                if (w != "1") kept.push_back(w);
            set_extension_setting(account_, str("personal_greetings"), join_sorted(kept));
            set_state(entry_state());
        } else if (key == "*" || (key == "#" && s == "greet_play")) {
            set_state(s == "greet_play" ? str("greet_postrec") : entry_state());
        }
    } else if (s == "pin_greet") {
        if (is_digit_key(key)) {
            // Assigned and not appended, so this digit starts a new PIN whatever digits_ held
            // before.
            digits_ = key;
            set_state(str("pin_enter"));
        } else if (key == "*") {
            set_state(str("menu"));
        }
    } else if (s == "pin_enter") {
        if (is_digit_key(key)) {
            digits_ += key;
            int size = domains.get(domain(), str("mb_pinsize")).to_int();
            // A missing or negative size counts as 4. The first digit came from pin_greet, so with
            // size 4 the third key in this state moves on to pin_verify.
            if (size <= 0) size = 4;
            if (digits_.length() >= size) set_state(str("pin_verify"));
        } else if (key == "*") {
            set_state(str("pin_greet"));
        }
    } else if (s == "pin_verify") {
        // The new PIN is stored only after this confirmation; "*" drops it and the old one stays
        // valid.
        if (key == "1") {
            set_extension_setting(account_, str("mb_pin"), digits_);
            digits_ = str();
            set_state(str("menu"));
        } else if (key == "*") {
            digits_ = str();
            set_state(str("menu"));
        }
    } else if (s == "rec2") {
        if (key == "#" || key == "*") {
            // The new recording becomes the whole queue, in the form the forwarding states read:
            // message 57 gives "57:1".
            queue_ = decimal(current_) + ":1";
            set_state(str("move_mb2"));
        }
    }
    // "name_prerec", "greet_prerec", "rec1", "announcement3", "thanks",
    // "thanks2" and "message_deleted" take no key.
}

// ---- message playback ----------------------------------------------------------

void mailbox::playback_key(const str& key) {
    const str s = state_;
    if (s == "call_back") {
        // digits_ holds the sender that key 8 put there before entering this state.
        if (key == "1")
            leave_for(digits_, account_);
        else if (key == "*")
            set_state(str("next_message"));
        return;
    }
    // Read before the branches, because key 7 takes the entry off the queue and still needs the
    // number.
    int id = first_queued_message();
    if (key == "0") {
        str language = cobj_audio_language(cobj_);
        bool long_form = audio_prompt_exists(str("$a/mb_to_move2.wav"), language);
        const char* items[] = {"$a/mb_reverse.wav",    "$a/mb_stop_playback.wav",
                               "$a/mb_fastforward.wav", "$a/mb_to_repeat.wav",
                               "$a/mb_to_envelope.wav", long_form ? "$a/mb_to_move2.wav" : "$a/mb_to_move.wav",
                               "$a/mb_to_delete.wav",   "$a/mb_to_callback.wav",
                               "$a/mb_to_save.wav"};
        str list;
        // Each prompt is followed by its key, the index plus one, so the order of `items` must
        // match the branches below.
        for (int i = 0; i < 9; i++) list += str(items[i]) + " " + press_digit_prompt(i + 1) + " ";
        play_list(list + "space20");
    } else if ((key == "1" || key == "2" || key == "3") && is_reading(s)) {
        int speed = speed_.to_int();
        // Speed moves in signed steps. From 1, key 3 gives 2 and then 3; key 2 returns to 1, and
        // pressed again switches between 0 and 1. Key 1 gives -1 and then -2, and changing from 3
        // to key 1 goes straight to -1.
        if (key == "1")
            speed = speed < 0 ? speed - 1 : -1;
        else if (key == "2")
            speed = speed_.empty() || speed_ == "1" ? 0 : 1;
        else
            speed = speed < 2 ? 2 : speed + 1;
        // Held within what a media server can be asked for; a caller holding
        // a key down must not wrap the value.
        speed = std::clamp(speed, -64, 64);
        srv_set_playback_speed(dialog_id_, speed);
        speed_ = decimal(speed);
    } else if (key == "4") {
        // The queue is not touched, so the same message is read again.
        set_state(str("read_short"));
    } else if (key == "5") {
        set_state(str("read_env"));
    } else if (key == "6") {
        digits_ = str();
        set_state(str(long_forwarding_form() ? "move_mb2" : "move_mailbox"));
    } else if (key == "7") {
        int blank = queue_.find(" ");
        queue_ = blank < 0 ? str() : queue_.substr(blank + 1).trim(' ');
        if (id != 0 && messages.has_row(id)) {
            // Messages that share a Call-ID belong to one call and are deleted together, for
            // example in the mailboxes of a group.
            str call_id = messages.get(id, str("callid"));
            if (!call_id.empty()) {
                delete_messages_of_call(call_id);
            } else {
                // Without a Call-ID the message has no copies we could find:
                // only it goes.
                int owner = messages.get(id, str("user")).to_int();
                // The owner was read while the row still existed, and the indicator is refreshed
                // once the message is gone.
                delete_voicemail_message(id);
                update_vm_indicator(owner);
            }
        }
        set_state(str("message_deleted"));
    } else if (key == "8") {
        if (id == 0 || !messages.has_row(id)) return;
        str sender = local_user_of_address(messages.get(id, str("from")), domain());
        // A sender that is no dialable local user cannot be called back. The key then does
        // nothing, and the message stays new.
        if (!is_dial_string(sender)) return;
        // Choosing to call back counts as having heard the message, even if the caller then
        // presses "*".
        messages.set(id, str("new"), str("false"), true, true);
        update_vm_indicator(account_);
        digits_ = sender;
        set_state(str("call_back"));
    } else if (key == "9") {
        if (id != 0 && messages.has_row(id)) {
            // As with deleting, a Call-ID marks all messages of the call as heard; without one,
            // just this message is marked.
            str call_id = messages.get(id, str("callid"));
            if (!call_id.empty()) {
                mark_messages_heard(call_id);
            } else {
                messages.set(id, str("new"), str("false"), true, true);
                update_vm_indicator(messages.get(id, str("user")).to_int());
            }
        }
        read_next(true);
    } else if (key == "#") {
        // Goes on like key 9, but does not mark the message as heard here.
        read_next(true);
    } else if (key == "*") {
        set_state(str("menu"));
    }
}

// The form depends on whether the longer prompt exists in the language of the call. With it,
// forwarding runs through move_mb2; without it, through move_mailbox and move_confirm. The comment
// states ask again on their way out, so the answer has to stay the same during a call.
bool mailbox::long_forwarding_form() {
    return audio_prompt_exists(str("$a/mb_to_move2.wav"), cobj_audio_language(cobj_));
}
