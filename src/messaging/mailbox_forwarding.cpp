// Passing a message on to other mailboxes of the domain: the keys of the
// forwarding states (a short and a long form, and the spoken comment) and
// the copy of a message to an extension, an agent group or a hunt group.
#include <algorithm>
#include <vector>

#include "config/call_ids.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/text.h"
#include "link/media_commands.h"
#include "messaging/account_notices.h"
#include "messaging/mailbox.h"
#include "messaging/voice_messages.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"

namespace {

// The length is tested first, so `at(0)` is not reached for an empty key.
bool is_digit_key(const str& key) { return key.length() == 1 && key.at(0) >= '0' && key.at(0) <= '9'; }

// Removes the entry at the head of the queue: "12:1 15:1" becomes "15:1", and a queue of one entry
// becomes empty. A caller that still needs the message must take its number with
// first_queued_message() before this runs.
void drop_first_token(str& queue) {
    int blank = queue.find(" ");
    queue = blank < 0 ? str() : queue.substr(blank + 1).trim(' ');
}

// The recipient names of a copy by the recipient's account type.
str copy_names(int recipient, const str& number) {
    // The result is a list of names separated by blanks, since a group stands for several
    // mailboxes. send_copy splits it and looks each name up.
    str type = users.get(recipient, str("type"));
    int record = users.get(recipient, str("id")).to_int();
    if (type == "extensions") return number;
    if (type == "acds") return acds.get(record, str("agents"));
    if (type == "hunts") {
        str names;
        // The stages are joined in order and empty ones skipped: "20 21", "" and "22" give "20 21
        // 22". A name listed in two stages stays twice here; send_copy filters repeats.
        for (const char* stage : {"st1_ext", "st2_ext", "st3_ext"}) {
            str v = hunts.get(record, str(stage));
            if (v.empty()) continue;
            if (!names.empty()) names += " ";
            names += v;
        }
        return names;
    }
    // An account of another type has no names to copy to, and send_copy answers false for an empty
    // list.
    return str();
}

}  // namespace

// The words spoken after "moved" or "copied": the recipient's recorded name if its settings use
// one, else the extension number digit by digit. The text starts with a blank because callers
// append it to another prompt. A name that cannot be dialled adds nothing.
str mailbox::recipient_prompt(int recipient) {
    str out;
    if (get_extension_setting(recipient, str("name_use")).equals_nocase("true")) {
        out = str(" $a/bi_to.wav ") + name_recording_path(recipient);
    } else {
        str name = get_user_name(recipient);
        if (is_dial_string(name)) out = str(" $a/bi_to.wav $a/aa_extension.wav ") + speak_digits(name);
    }
    return out;
}

// Gives every mailbox behind the recipient its own message row and file. It leaves the original
// message and the forwarding queue alone, so the caller may copy the same message again.
bool mailbox::send_copy(int recipient, int mailbox_account, int message, const str& number) {
    str names = copy_names(recipient, number);
    if (names.trim(' ').empty()) return false;
    // Taken from the account that was asked for, not from each mailbox found. Cell phones are
    // therefore called for a copy to a single extension, but not for the members of a group.
    bool to_extension = users.get(recipient, str("type")) == "extensions";
    int dom = get_user_domain(mailbox_account);
    str source = messages.get(message, str("filename"));
    // Read once for all copies; every copy gets its own file, so that
    // a later change to one message never shows in another.
    str audio = read_file(source, true);
    if (audio.empty()) {
        // A copy without sound would only be listed until the listing
        // drops it for its missing file.
        if (log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("Mailbox: message %d has no recording to copy", message), str::null);
        return false;
    }
    // Accounts already served. The check is on the account and not on the name, so two names that
    // lead to one extension still give one copy.
    std::vector<int> done;
    for (const str& name : split_to_list(names, " \t")) {
        int r = find_user(dom, name, false);
        if (!r || !is_extension(r) || std::find(done.begin(), done.end(), r) != done.end()) continue;
        done.push_back(r);
        // The row comes first because its number goes into the file name, which keeps the names of
        // the copies apart.
        int row = messages.create_row(false);
        str file = str::format("%s/%s%d%s", c_recordings, c_msg, row, c_wav);
        messages.set(row, str("user"), decimal(r), false, false);
        messages.set(row, str("from"), messages.get(message, str("from")), false, false);
        messages.set(row, str("start"), messages.get(message, str("start")), false, false);
        messages.set(row, str("filename"), file, false, false);
        // A copy starts as unheard whatever the state of the original, while sender, start time
        // and urgency are carried over. The callid column is not set here; playback_key handles a
        // message with an empty one on its own.
        messages.set(row, str("new"), str("true"), false, false);
        messages.set(row, str("urgent"), messages.get(message, str("urgent")), false, false);
        messages.set(row, str("type"), str("vmail"), true, true);
        if (!write_file(audio, file) && log_enabled(LOG_APP, 3))
            write_log(LOG_APP, 3, str::format("Mailbox: could not copy message %d to %s", message, file), str::null);
        // The notices come after the row is filled and the recording written, since they announce
        // both.
        send_voicemail_email(row);
        update_vm_indicator(r);
        if (to_extension && messages.has_row(message)) call_cell_phones_for_mwi(r);
    }
    return true;
}

// The keys of the forwarding states; false for a state that is not one of
// them.
bool mailbox::forwarding_key(const str& key) {
    const str s = state_;
    auto back_from_forwarding = [this]() {
        if (messages.has_row(current_) && messages.get(current_, str("type")) == "msg")
            set_state(str("menu"));
        else
            read_next(false);
    };
    // Short form, number entry. Digits collect until they name an account, so no "#" is needed: if
    // only 20 exists, "2" waits for more and "20" goes on to move_confirm.
    if (s == "move_mailbox") {
        stop_playback();
        if (is_digit_key(key)) {
            digits_ += key;
            if (!find_user(domain(), digits_, false)) return true;
        } else if (key == "*") {
            // The first "*" discards typed digits and asks again; with nothing typed it leaves
            // forwarding.
            if (digits_.empty()) {
                set_state(str("next_message"));
            } else {
                digits_ = str();
                set_state(str("move_mailbox"));
            }
            return true;
        } else if (key != "#") {
            return true;
        }
        // A complete number, or "#".
        if (find_user(domain(), digits_, false)) {
            set_state(str("move_confirm"));
        } else {
            // Cleared so that the next digit starts a new number; the state stays the same while
            // the prompt plays.
            digits_ = str();
            play_list(str("$a/mb_move_noexist.wav"));
        }
    } else if (s == "move_confirm") {
        if (key == "1") {
            int b = find_user(domain(), digits_, false);
            if (!b) return true;
            // The number has to be read before the next line takes the entry off the queue.
            int id = first_queued_message();
            drop_first_token(queue_);
            if (id == 0 || !messages.has_row(id)) return true;
            if (is_extension(b)) {
                // A move hands the same row to another owner instead of creating one, so the
                // recording keeps its file. It is marked new because the recipient has not heard
                // it, and becomes "vmail" whatever type it had.
                messages.set(id, str("type"), str("vmail"), false, false);
                messages.set(id, str("user"), decimal(b), false, false);
                messages.set(id, str("new"), str("true"), true, true);
                deliver_message(id);
                play_list(str("$a/mb_moving.wav"));
            } else {
                play_list(str("$a/mb_move_noexist.wav"));
            }
        } else if (key == "2") {
            set_state(str("move_rec1"));
        } else if (key == "3") {
            // Copying leaves the queue as it is. After a success the digits are cleared and the
            // dialogue asks for a number again, so the same message can go to further recipients.
            int b = find_user(domain(), digits_, false);
            int id = first_queued_message();
            if (!b || id == 0 || !messages.has_row(id)) return true;
            if (send_copy(b, account_, id, digits_)) {
                digits_ = str();
                set_state(str("move_mailbox"));
            } else {
                play_list(str("$a/mb_move_noexist.wav"));
            }
        } else if (key == "*") {
            digits_ = str();
            set_state(str("next_message"));
        }
    } else if (s == "move_mb2") {
        // Long form, the menu: 1 moves and 2 copies. Leftover digits are cleared first, because
        // mm1 and cc1 append to digits_.
        if (key == "1" || key == "2") {
            digits_ = str();
            set_state(str(key == "1" ? "mm1" : "cc1"));
        } else if (key == "3") {
            set_state(str("move_rec1"));
        } else if (key == "4" || key == "5") {
            // Both marks share the column "urgent", so the later choice replaces the earlier one.
            bool urgent = key == "4";
            if (messages.has_row(current_))
                messages.set(current_, str("urgent"), str(urgent ? "urgent" : "private"), true, true);
            play_list(str(urgent ? "$a/mb_message_urgent.wav space20" : "$a/mb_message_private.wav space20"));
        } else if (key == "*") {
            // A message of type "msg" returns to the menu; for others the dialogue goes on with
            // the message list.
            if (messages.has_row(current_) && messages.get(current_, str("type")) == "msg")
                set_state(str("menu"));
            else
                set_state(str("next_message"));
        }
    } else if (s == "mm1") {
        stop_playback();
        if (is_digit_key(key)) {
            digits_ += key;
        } else if (key == "#") {
            // Here the number is looked up only at "#", unlike in move_mailbox, where the first
            // match ends the entry.
            int b = find_user(domain(), digits_, false);
            if (!b || !is_extension(b)) {
                set_state(str("mm2"));
                return true;
            }
            int id = first_queued_message();
            drop_first_token(queue_);
            if (id == 0 || !messages.has_row(id)) return true;
            messages.set(id, str("type"), str("vmail"), false, false);
            messages.set(id, str("user"), decimal(b), false, false);
            messages.set(id, str("new"), str("true"), true, true);
            deliver_message(id);
            play_list(str("$a/mb_moving.wav") + recipient_prompt(b));
            digits_ = str();
            // The message has left this mailbox, so the indicator of its former owner has to be
            // refreshed as well.
            update_vm_indicator(account_);
        } else {
            set_state(str("move_mb2"));
        }
    } else if (s == "mm2" || s == "mm3") {
        if (key == "#" || key == "*") back_from_forwarding();
    } else if (s == "cc1") {
        stop_playback();
        if (is_digit_key(key)) {
            digits_ += key;
        } else if (key == "*") {
            digits_ = str();
            set_state(str("cc1"));
        } else if (key == "#") {
            // "#" without digits ends the copying. As a successful copy clears digits_ and keeps
            // the state, a caller can type 20#, 21# and then # to copy to both and leave.
            if (digits_.empty()) {
                str type = messages.has_row(current_) ? messages.get(current_, str("type")) : str();
                if (type == "msg" || type == "vmail")
                    set_state(str("menu"));
                else
                    read_next(false);
                return true;
            }
            int b = find_user(domain(), digits_, false);
            int id = first_queued_message();
            // An unknown number, an empty queue, a missing row and a failed copy all lead to the
            // same prompt. The recipient is spoken only for an extension, not for a group.
            if (b && id != 0 && messages.has_row(id) && send_copy(b, account_, id, digits_))
                play_list(str("$a/mb_copied.wav") + (is_extension(b) ? recipient_prompt(b) : str()));
            else
                play_list(str("$a/aa_not_existing.wav"));
            digits_ = str();
        } else {
            set_state(str("move_mb2"));
        }
    } else if (s == "move_rec1") {
        // The spoken comment serves both forms, so each way out asks long_forwarding_form() which
        // menu to return to.
        if (key == "#")
            set_state(str("move_rec2"));
        else if (key == "*")
            set_state(str(long_forwarding_form() ? "move_mb2" : "move_confirm"));
    } else if (s == "move_rec2") {
        if (key == "#") {
            set_state(str(long_forwarding_form() ? "move_mb2" : "move_confirm"));
        } else if (key == "*") {
            int id = first_queued_message();
            str comment;
            if (id != 0 && messages.has_row(id)) {
                // The path is fetched before the column is cleared, as it is needed below to
                // delete the file.
                comment = messages.get(id, str("comment"));
                messages.set(id, str("comment"), str(), true, true);
            }
            set_state(str(long_forwarding_form() ? "move_mb2" : "move_confirm"));
            // The abandoned comment names no message any more.
            if (!comment.empty()) srv_delete_file(comment);
        }
    } else {
        // Tells on_dtmf to offer the key to owner_key. A forwarding state answers true even for a
        // key it ignores.
        return false;
    }
    return true;
}
