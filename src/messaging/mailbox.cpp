/*
 * Runs the voicemail dialogue of one call as a state machine kept in the call object's row. The
 * entry methods choose a first state; after that the end of a prompt or a timer moves the dialogue
 * on. set_state does the work of a change: it winds up the old state, builds the new prompt, and
 * then either plays it or starts a recording. finish_recording turns a recording into a message,
 * and deliver_message tells the owner. Once cobj_ is 0 the call has been handed on, and the object
 * must not write to its row any more.
 */
#include "core/text.h"
#include "messaging/mailbox.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "calls/call_events.h"
#include "config/call_ids.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/call_recording.h"
#include "calls/leg_state.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/time.h"
#include "link/conference_commands.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "messaging/account_events.h"
#include "messaging/account_notices.h"
#include "calls/call_ivr.h"
#include "messaging/event_delivery.h"
#include "messaging/messaging_listeners.h"
#include "messaging/voice_messages.h"
#include "config/user_time_zone.h"
#include "sip/constants.h"
#include "sip/uri.h"
#include "config/request_uri.h"
#include "calls/spoken_prompts.h"

namespace {

// The order is shared with loaded_ in the constructor and now[] in the destructor, which pair
// values with columns by index; change all three together.
const char* const ivr_columns[7] = {"is", "if", "i1", "i2", "i3", "i4", "i5"};

// The recording identifier of every SetRecording the mailbox sends.
const char* const record_id = "mailbox";

// Items joined with single blanks, empty items left out.
class prompt_list {
public:
    // Dropping empty items lets callers add optional parts, such as escape_hint, without testing
    // them first.
    prompt_list& add(const str& item) {
        if (item.empty()) return *this;
        if (!text_.empty()) text_ += " ";
        text_ += item;
        return *this;
    }
    prompt_list& add(const char* item) { return add(str(item)); }
    prompt_list& press(int digit) { return add(press_digit_prompt(digit)); }
    const str& text() const { return text_; }

private:
    str text_;
};

// In these states play_prompt sends one file at a time with a playback speed, and set_state resets
// that speed on entry and on leaving.
bool is_reading(const str& state) { return state == "read_short" || state == "read_env"; }

// Selects the segment set_state records for the call: "dw" for these states, "dt" for the others,
// "record" included.
bool is_caller_wait(const str& state) {
    return state == "announcement" || state == "announcement3" || state == "full" || state == "thanks" ||
           state == "thanks2" || state == "after_recording";
}

// States in which a recording may be running, so that set_state has to stop it before the next
// prompt is played.
bool is_recording(const str& state) {
    return state == "record" || state == "name_rec" || state == "greet_rec" || state == "rec2" ||
           state == "move_rec2";
}

// A set of greeting words, sorted without duplicates, joined with blanks.
str join_set(std::vector<str> set) {
    // unique removes only neighbouring duplicates, so the sort must come first: "3 1 3" becomes "1
    // 3".
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end(), [](const str& a, const str& b) { return a == b; }), set.end());
    str out;
    for (const str& w : set) out += out.empty() ? w : str(" ") + w;
    return out;
}

bool all_digits(const str& text) {
    // An empty text holds no wrong character and would pass the loop, so it is refused here.
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text.at(i) < '0' || text.at(i) > '9') return false;
    return true;
}

// Each event is traced, so that the dispatch of a call's events can be followed.
void trace_event(const char* what, int cobj) {
    // The level is tested first so that the text is not formatted when it would not be logged.
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("mailbox %s for call object %d", what, cobj), str::null);
}

}  // namespace

// Loads the dialogue as the previous event left it. loaded_ keeps the column texts untouched,
// because the destructor compares against them to find what has changed.
mailbox::mailbox(int cobj, int leg) : cobj_(cobj), leg_(leg ? leg : cobjs.get(cobj, str("leg")).to_int()) {
    dialog_id_ = legs.get(leg_, str("id"));
    for (int i = 0; i < 7; i++) loaded_[i] = cobjs.get(cobj_, str(ivr_columns[i]));
    account_ = cobjs.get(cobj_, str("iu")).to_int();
    state_ = loaded_[0];
    prompt_ = loaded_[1];
    queue_ = loaded_[2];
    digits_ = loaded_[3];
    counts_ = loaded_[4];
    current_ = loaded_[5].to_int();
    speed_ = loaded_[6];
}

// Writes nothing when the call was handed on (cobj_ is 0) or its row is gone; otherwise mailbox
// state would land in a row that now belongs to another handler.
mailbox::~mailbox() {
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    const str now[7] = {state_, prompt_, queue_, digits_, counts_, decimal(current_), speed_};
    bool written = false;
    for (int i = 0; i < 7; i++) {
        if (now[i] == loaded_[i]) continue;
        cobjs.set(cobj_, str(ivr_columns[i]), now[i], false, true);
        written = true;
    }
    if (written) cobjs.save_row(cobj_, true);
}

int mailbox::domain() const { return get_user_domain(account_); }

// A queue entry is the message id, a colon and its spoken number: with "12:1 15:2" this returns
// 12. Callers take 0 to mean that no message is queued.
int mailbox::first_queued_message() const { return queue_.word(0, ' ').word(0, ':').to_int(); }

// The same command as in play_prompt but with an empty prompt list, which is why stop_playback can
// use it too. set_state sends it before it starts a recording.
void mailbox::answer() {
    srv_set_dialog_state(leg_, dialog_id_, str(), false, false, false, str(), true, 200, c_ok, str(), false);
}

// ---- entry ---------------------------------------------------------------

void mailbox::start(bool owner) {
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    // Tested before the call is changed in any way, so that an external voicemail receives it with
    // its other legs and state as they were.
    str external = domains.get(domain(), str("voicemail"));
    if (!external.empty()) {
        redirect_external(external);
        return;
    }
    cobj_drop_other_legs(cobj_, leg_);
    cobj_set_state(cobj_, c_connected);
    leg_set_state(leg_, c_connected);
    legs.set(leg_, str("type"), cobjs.get(cobj_, str("type")), false, true);
    srv_clear_dialog_timeout(dialog_id_);
    // Zero still leaves the fixed allowance of 300 seconds before the call is given up.
    arm_inactivity(0);
    str ext = legs.get(leg_, str("ext"));
    // A call from the account's own extension counts as the owner's even when the caller of start
    // did not say so.
    bool is_owner = owner || (!ext.empty() && ext == cobjs.get(cobj_, str("iu")));
    srv_fax_detection(dialog_id_, true);
    cobj_set_segment(cobj_, str("dt"));
    // Set directly instead of through set_state, as there is no earlier state to wind up. The
    // states first_state can return all have a prompt, so none of them needs the recording
    // branches there.
    state_ = first_state(is_owner);
    prompt_ = state_prompt();
    play_prompt();
}

// Enters the dialogue at greet_prerec. The recording itself starts later, when on_eof sees the end
// of that prompt and moves on to greet_rec.
void mailbox::record_greeting() {
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    cobj_drop_other_legs(cobj_, leg_);
    cobj_set_state(cobj_, c_connected);
    srv_clear_dialog_timeout(dialog_id_);
    arm_inactivity(0);
    state_ = "greet_prerec";
    prompt_ = state_prompt();
    play_prompt();
}

// For the owner: the PIN, then the question about the recorded name, then the messages. For a
// caller: makes room in the mailbox, or reports it full.
str mailbox::first_state(bool owner) {
    if (owner) {
        // The PIN is skipped when the domain switches it off with "false" or the account has none.
        // digits_ is emptied so that digits left from earlier do not count as part of the PIN.
        if (domains.get(domain(), str("mb_enter_pin")) != "false" &&
            !get_extension_setting(account_, str("mb_pin")).empty()) {
            digits_ = str();
            return str("ask_pin");
        }
        // Only an unset name_use leads to the question; a stored "true" or "false" is an answer
        // already given.
        if (get_extension_setting(account_, str("name_use")).empty()) return str("name_greet");
        return entry_state();
    }
    // The account's own size wins, then the domain's; when neither is an integer the limit is
    // 999999.
    str size = get_extension_setting(account_, str("mb_size"));
    if (!size.is_integer()) size = domains.get(domain(), str("mb_size"));
    int limit = size.is_integer() ? size.to_int() : 999999;
    // Deletes heard messages until one place is free. With a limit of 20 and 21 messages, two
    // rounds delete two and the third finds 19 and stops. Counting the rounds ends the loop even
    // if a deletion does not lower the count.
    for (int round = 0; round < limit; round++) {
        int count = messages.count(str("user"), decimal(account_));
        if (count < limit) break;
        std::vector<int32_t> heard =
            messages.select2(str("user"), decimal(account_), str("new"), str("false"), 1, 0, false);
        // Only unheard messages are left. They are not given up for a new one: the owner gets a
        // mail and the caller hears that the mailbox is full.
        if (heard.empty()) {
            send_mailbox_full_email(account_, count);
            return str("full");
        }
        log_app(6, str::format("Deleting saved message %d to make room for new one", heard[0]));
        delete_voicemail_message(heard[0]);
    }
    // With a limit of 0 or less the loop does not run at all, so this case has to be answered
    // here; no mail is sent for it.
    return limit < 1 ? str("full") : str("announcement");
}

// Reads the list afresh, so the choice between the menu and the messages rests on what is stored
// now.
str mailbox::entry_state() {
    load_messages();
    return queue_.empty() ? str("menu") : str("read_messages");
}

// Replaces the queue and the counts together. The order in counts_ is new, heard, new urgent,
// heard urgent: for "2 5 1 0", new_count returns 2 and saved_count returns 5.
void mailbox::load_messages() {
    message_counts counts;
    queue_ = load_message_list(account_, counts);
    counts_ = str::format("%d %d %d %d", counts.new_count, counts.heard, counts.new_urgent, counts.heard_urgent);
    list_loaded_ = true;
}

// The first request in each event reloads, since counts_ from the row may be out of date. This
// also rebuilds queue_, so do not call it while relying on a position in the queue.
int mailbox::new_count() {
    if (!list_loaded_) load_messages();
    return counts_.word(0, ' ').to_int();
}

int mailbox::saved_count() {
    if (!list_loaded_) load_messages();
    return counts_.word(1, ' ').to_int();
}

// Goes to the first queued message, dropping the current one before that when advance is set:
// "12:1 15:2" becomes "15:2", and a single entry leaves the queue empty, which leads to the menu.
void mailbox::read_next(bool advance) {
    if (advance) {
        int blank = queue_.find(" ");
        queue_ = blank < 0 ? str() : queue_.substr(blank + 1).trim(' ');
    }
    if (!queue_.empty()) {
        current_ = first_queued_message();
        set_state(str("read_short"));
    } else {
        set_state(str("menu"));
    }
}

// ---- states --------------------------------------------------------------

void mailbox::set_state(const str& next) {
    // The one place where the dialogue changes state. Steps that wind up the old state run before
    // state_ is replaced, and state_prompt runs after it because it reads state_.
    str old = state_;
    int max_duration = domains.get(domain(), str("max_mb_duration")).to_int();
    // Listening and recording can outlast the usual inactivity time. A max_mb_duration of 120
    // gives 420 seconds in all; without one, 3300 gives 3600 seconds.
    if (is_reading(old) || next == "record") arm_inactivity(max_duration > 0 ? max_duration : 3300);
    // Returning to the menu abandons a message the owner recorded but did not send.
    if (next == "menu") delete_unsent();
    cobj_set_segment(cobj_, str(is_caller_wait(next) ? "dw" : "dt"));
    // Must run while current_ still names the message being recorded. The minimum of 0 means that
    // it is kept however short it is.
    if (old == "record" && next != "record") finish_recording(0);
    state_ = next;
    // Each message starts at normal speed, and leaving a reading state also resets the media side,
    // so a changed speed does not carry over to other prompts.
    if (is_reading(next)) speed_ = "1";
    if (is_reading(old)) srv_set_playback_speed(dialog_id_, 1);
    prompt_ = state_prompt();
    // A state with a prompt is finished here. The branches below serve states without one, where a
    // recording starts at once; the states waiting for digits match none of them.
    if (!prompt_.empty()) {
        if (is_recording(old)) srv_set_recording(dialog_id_, str(record_id), str(), false, false);
        play_prompt();
        return;
    }
    if (next == "record") {
        // The row comes first because it supplies the file name to record into. Its type stays
        // "com" until finish_recording makes it "vmail".
        current_ = create_message(cobj_, account_, str("com"));
        // The media side may report the file written before the hang-up
        // reaches us; its MailboxFile post needs the Call-ID by then.
        messages.set(current_, str("callid"), legs.get(leg_, str("cid")), false, false);
        answer();
        srv_set_recording(dialog_id_, str(record_id), messages.get(current_, str("filename")), true, false);
        // Appending "000" turns seconds into milliseconds, so 120 becomes "120000". When the timer
        // fires, on_timeout receives "stop". Without a limit only the inactivity timer ends the
        // recording.
        if (max_duration > 0) srv_set_dialog_timeout(dialog_id_, decimal(max_duration) + "000", str("stop"), str());
    } else if (next == "rec2") {
        answer();
        // The type "msg" marks a message not yet sent. delete_unsent removes such rows on return
        // to the menu and on hang-up.
        current_ = create_message(cobj_, account_, str("msg"));
        srv_set_recording(dialog_id_, str(record_id), messages.get(current_, str("filename")), false, false);
    } else if (next == "name_rec") {
        answer();
        srv_set_recording(dialog_id_, str(record_id), name_recording_path(account_), false, false);
    } else if (next == "greet_rec") {
        answer();
        // The recording goes to greeting 1. Adding "1" to a set that already has it does no harm,
        // because join_set removes duplicates.
        std::vector<str> set = split_to_list(get_extension_setting(account_, str("personal_greetings")), " \t");
        set.push_back(str("1"));
        set_extension_setting(account_, str("personal_greetings"), join_set(set));
        srv_set_recording(dialog_id_, str(record_id), personal_greeting_path(account_, str("1")), false, false);
    } else if (next == "move_rec2") {
        // The comment belongs to the first queued message, and its path is stored in that row
        // before the recording starts. If the queue is empty or the row is gone, no recording
        // starts.
        int id = first_queued_message();
        if (id != 0 && messages.has_row(id)) {
            str comment = comment_recording_path(id);
            messages.set(id, str("comment"), comment, true, true);
            answer();
            srv_set_recording(dialog_id_, str(record_id), comment, true, false);
            if (max_duration > 0)
                srv_set_dialog_timeout(dialog_id_, decimal(max_duration) + "000", str("comment"), str());
        }
    }
}

// ---- events --------------------------------------------------------------

void mailbox::on_eof() {
    trace_event("end of playback", cobj_);
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    // While reading, prompt_ still holds the files to come. The state may change only when nothing
    // is left to play.
    if (play_prompt()) return;
    const str s = state_;
    // Setting the same state again repeats its prompt, until a key is pressed or the inactivity
    // timer ends the call.
    if (s == "menu" || s == "name_greet" || s == "name_postrec" || s == "greet_postrec" || s == "after_recording" ||
        s == "move_mb2") {
        set_state(s);
    } else if (s == "full" || s == "thanks" || s == "thanks2") {
        // The caller has heard the last prompt, so the segment is closed and the dialog ended with
        // 487.
        cobj_set_segment(cobj_, str());
        srv_set_dialog_state(leg_, dialog_id_, str(), false, false, false, str(), false, 487,
                             str("Temporarily Unavailable"), str(), false);
    } else if (s == "announcement" || s == "announcement3") {
        // The announcement ends with the beep, so recording begins right after it.
        set_state(str("record"));
    } else if (s == "record") {
        set_state(str("thanks"));
    } else if (s == "read_messages" || s == "message_deleted" || s == "move_confirm") {
        read_next(false);
    } else if (is_reading(s)) {
        set_state(str("next_message"));
    } else if (s == "next_message") {
        // The id must be taken before read_next drops it from the queue. The message is marked as
        // heard here, after the prompt with the choices has also played to its end.
        int id = first_queued_message();
        read_next(true);
        if (id != 0 && messages.has_row(id)) messages.set(id, str("new"), str("false"), true, true);
    } else if (s == "rec1") {
        set_state(str("rec2"));
    } else if (s == "name_prerec") {
        set_state(str("name_rec"));
    } else if (s == "greet_prerec") {
        set_state(str("greet_rec"));
    } else if (s == "name_rec" || s == "name_play") {
        set_state(str("name_postrec"));
    } else if (s == "greet_rec" || s == "greet_play") {
        set_state(str("greet_postrec"));
    } else if (s == "wrong_pin") {
        set_state(str("ask_pin"));
    } else if (s == "move_rec1") {
        set_state(str("move_rec2"));
    } else if (s == "move_rec2") {
        // The long form is used only if its prompt exists in the call's language; otherwise the
        // short confirmation takes its place.
        set_state(str(audio_prompt_exists(str("$a/mb_to_move2.wav"), cobj_audio_language(cobj_)) ? "move_mb2"
                                                                                                  : "move_confirm"));
    } else if (s == "mm1") {
        set_state(str("mm3"));
    } else if (s == "mm2") {
        set_state(str(queue_.empty() ? "menu" : "move_mb2"));
    } else if (s == "mm3") {
        // A message of the owner's own making leads back to the menu, where set_state deletes it
        // if it is still unsent; otherwise reading goes on with the queue.
        if (messages.has_row(current_) && messages.get(current_, str("type")) == "msg")
            set_state(str("menu"));
        else
            read_next(false);
    }
    // The other states wait for a key or the inactivity timer.
}

// The "stop" and "comment" timers are matched with the state they were set for, so one that fires
// after the dialogue has moved on is ignored.
void mailbox::on_timeout(const str& kind, const str&) {
    trace_event("timeout", cobj_);
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    if (kind == "stop" && state_ == "record") {
        // Gives the caller 30 seconds to choose. set_state does not arm the timer again for this
        // change, so the short time holds; if it runs out, on_hangup delivers the message.
        srv_set_dialog_timeout(dialog_id_, str("30000"), c_inactive, str());
        set_state(str("after_recording"));
    } else if (kind == "comment" && state_ == "move_rec2") {
        set_state(str(audio_prompt_exists(str("$a/mb_to_move2.wav"), cobj_audio_language(cobj_)) ? "move_mb2"
                                                                                                  : "move_confirm"));
    } else if (kind == c_inactive) {
        // Must come before the termination, because it still needs the call's row to finish and
        // deliver a message.
        on_hangup();
        cobj_terminate(cobj_, 486, c_busy);
    }
}

// Winds up according to how far the caller got: a running recording is finished and delivered, a
// finished one only delivered, and a call that ended before recording is reported as missed.
void mailbox::on_hangup() {
    trace_event("hang-up", cobj_);
    if (cobj_ == 0 || !cobjs.has_row(cobj_)) return;
    if (state_ == "record") {
        // A recording under one second is deleted here; deliver_message then finds no row and
        // sends nothing.
        finish_recording(1);
        deliver_message(current_);
    } else if (state_ == "announcement" || state_ == "announcement3" || state_ == "full") {
        send_missed_call_email(account_, cobj_);
    } else if (state_ == "after_recording") {
        deliver_message(current_);
    }
    // A message saved above has announced itself already through the write
    // of the recount; the phones hear of a change once, and of no change
    // not at all.
    refresh_vm_indicator(account_);
    // The owner may have hung up after recording a message without choosing a recipient.
    delete_unsent();
    cobj_set_segment(cobj_, str());
}

// ---- messages ------------------------------------------------------------

void mailbox::finish_recording(int minimum_seconds) {
    srv_set_recording(dialog_id_, str(record_id), str(), false, false);
    if (!messages.has_row(current_)) return;
    timestamp start = timestamp::from_text(messages.get(current_, str("start")));
    timestamp now = timestamp::now();
    // The values are unsigned, so a start time after now would wrap to a huge duration; it counts
    // as 0 instead.
    uint64_t elapsed = now > start ? now.value - start.value : 0;
    // The comparison is in milliseconds: with a minimum of 1, a recording of 950 ms is discarded
    // and one of 1000 ms is kept. A minimum of 0 switches the test off.
    if (minimum_seconds >= 1 && uint64_t(minimum_seconds) * 1000 > elapsed) {
        log_app(5, str::format("Voicemail from %s to %s too short, discarding it",
                               messages.get(current_, str("from")),
                               get_user_name(messages.get(current_, str("user")).to_int())));
        delete_voicemail_message(current_);
        return;
    }
    messages.set(current_, str("type"), str("vmail"), false, false);
    // Whole seconds, rounded down: 7900 ms is stored as 7.
    messages.set(current_, str("duration"), decimal((long long)(elapsed / 1000)), true, true);
    int owner = messages.get(current_, str("user")).to_int();
    std::vector<int> copied{owner};
    for (const str& name : split_to_list(get_extension_setting(account_, str("mailbox_access")), " \t")) {
        int box = find_user(domain(), name, false);
        // The box itself and a name given twice would file the message twice.
        if (!box || !is_extension(box) || std::find(copied.begin(), copied.end(), box) != copied.end()) continue;
        copied.push_back(box);
        // Only the row is duplicated. The copies name the same sound file as the original, so that
        // file must outlive the deletion of a single row.
        int row = messages.create_row(false);
        messages.set(row, str("user"), decimal(box), false, false);
        for (const char* column :
             {"from", "start", "duration", "filename", "new", "urgent", "type", "comment", "callid"})
            messages.set(row, str(column), messages.get(current_, str(column)), false, false);
        messages.save_row(row, true);
        // The extra mailboxes are notified here, because deliver_message later handles only the
        // original row.
        send_voicemail_email(row);
        update_vm_indicator(box);
    }
}

void mailbox::deliver_message(int message) {
    if (!messages.has_row(message)) {
        log_app(5, str::format("Voice mail message %d may be too short, not sending MWI", message));
        return;
    }
    // Read before the mail goes out, since the row may be gone afterwards. The row is tested again
    // below, and the cell phones are called only if it is still there.
    int owner = messages.get(message, str("user")).to_int();
    send_voicemail_email(message);
    update_vm_indicator(owner);
    if (messages.has_row(message)) call_cell_phones_for_mwi(owner);
}

void mailbox::delete_unsent() {
    for (int row : messages.select2(str("user"), decimal(account_), str("type"), str("msg"), INT_MAX, 0, false))
        delete_voicemail_message(row);
}

// ---- media operations ----------------------------------------------------

void mailbox::stop_playback() { answer(); }

// Returns false when nothing is left, which tells on_eof to change state. Outside reading, the
// whole list is sent at once and prompt_ emptied, so the next end of playback moves the dialogue
// on.
bool mailbox::play_prompt() {
    if (prompt_.empty()) return false;
    if (is_reading(state_) && !speed_.empty()) {
        str list = prompt_.trim(str(" \t\r\n"));
        // Takes the first file and keeps the rest for the next on_eof: "a.wav b.wav c.wav" plays
        // a.wav and leaves "b.wav c.wav" in prompt_.
        int blank = list.find(" ");
        str first = blank < 0 ? list : list.left(blank);
        prompt_ = blank < 0 ? str() : list.substr(blank + 1).trim(str(" \t\r\n"));
        srv_set_playfile_speed(dialog_id_, first, false, false, speed_);
        return true;
    }
    srv_set_dialog_state(leg_, dialog_id_, prompt_, false, true, false, str(), true, 200, c_ok, str(), false);
    prompt_ = str();
    return true;
}

// Adds 300 seconds to the given time: 0 gives 300000 ms and 3300 gives 3600000 ms. The widening to
// long long keeps a large value from overflowing int.
void mailbox::arm_inactivity(int seconds) {
    srv_set_dialog_timeout(dialog_id_, decimal((long long)seconds * 1000 + 300000), c_inactive, str());
}

// Hands the call to another destination. Clearing cobj_ at the end keeps the destructor from
// writing mailbox columns into the rerouted call.
void mailbox::leave_for(const str& destination, int calling_account) {
    srv_fax_detection(dialog_id_, false);
    cobj_set_segment(cobj_, str());
    cobj_route_to_destination(calling_account, cobj_, build_request_uri(destination, domain()), str());
    cobj_ = 0;
}

// False means that no escape destination is set and the call is untouched. After true the call has
// left the mailbox, so the caller must stop working on it.
bool mailbox::escape() {
    str destination = get_mailbox_escape(domain(), account_);
    if (destination.empty()) return false;
    leave_for(destination, 0);
    return true;
}

// The call object is given its new type before the listeners are notified, and cobj_ is cleared
// last so that the destructor leaves the row to the new handler.
void mailbox::redirect_external(const str& destination) {
    str expanded = expand_account_template(destination, account_, str());
    str uri = build_request_uri(expanded, domain()).print();
    srv_fax_detection(dialog_id_, false);
    log_app(6, str::format("Redirecting to external voicemail account %s destination %s", get_user_name(account_),
                           uri));
    cobj_set_ivr(cobj_, account_, c_type_extcall);
    external_voicemail_call.notify(cobj_, leg_, uri);
    cobj_ = 0;
}

// ---- prompts -------------------------------------------------------------

str mailbox::escape_hint(bool with_pause) {
    // Without an escape destination the hint is empty, and prompt_list leaves it out.
    if (get_mailbox_escape(domain(), account_).empty()) return str();
    prompt_list p;
    p.add("$a/mb_connect_operator.wav").press(0);
    if (with_pause) p.add("space20");
    return p.text();
}

// The recorded name, or the digits of a dial-string account name.
str mailbox::owner_name_prompt(bool announce_name) {
    str name = get_user_name(account_);
    if (announce_name) return name_recording_path(account_);
    // A name that cannot be dialled has no digits to speak, so nothing is announced for it.
    if (is_dial_string(name)) return speak_digits(name);
    return str();
}

// Builds the greeting menu and tidies the stored set on the way. With "1 3 7" stored and no
// recording for 3, only 1 is offered, 3 and 7 are dropped, and the setting becomes "1".
str mailbox::greeting_list_prompt() {
    prompt_list p;
    str stored = get_extension_setting(account_, str("personal_greetings"));
    std::vector<str> set = split_to_list(stored, " \t");
    std::sort(set.begin(), set.end());
    std::vector<str> kept;
    bool changed = false;
    for (const str& g : set) {
        int n = g.to_int();
        // The length test refuses forms such as "01", which also have a value from 1 to 5. The
        // number is the key to press as well.
        bool valid = all_digits(g) && g.length() == 1 && n >= 1 && n <= 5;
        str file = valid ? personal_greeting_path(account_, g) : str();
        if (valid && file_not_empty(file)) {
            p.add("$a/aa_for.wav").add(file).press(n).add("space10");
            kept.push_back(g);
            continue;
        }
        // Only a word of decimal digits names a file of ours; any other word
        // ("..", a path) would build a path outside the greetings.
        if (all_digits(g)) remove_file(personal_greeting_path(account_, g), true);
        changed = true;
    }
    if (changed) set_extension_setting(account_, str("personal_greetings"), join_set(kept));
    str name = get_user_name(account_);
    // Key 0 is offered only when there is a name to speak, recorded or as digits; key 9 for the
    // plain greeting is offered in every case.
    bool use_name = get_extension_setting(account_, str("name_use")).equals_nocase("true");
    if (use_name || is_dial_string(name)) {
        p.add("$a/aa_for.wav").add("$a/mb_this_is_the_mailbox_of.wav");
        p.add(use_name ? name_recording_path(account_) : speak_digits(name));
        p.press(0).add("space10");
    }
    p.add("$a/aa_for.wav").add("$a/mb_you_have_reached.wav").press(9).add("space50");
    return p.text();
}

// With the number this is the normal reading of a message, and without it the envelope on request.
// Date and sender are spoken on request, or in normal reading if the domain sets play_envelope to
// "true".
str mailbox::message_prompt(bool with_number) {
    str token = queue_.word(0, ' ');
    int id = token.word(0, ':').to_int();
    if (id == 0) return str();
    prompt_list p;
    int dom = domain();
    if (with_number) p.add("$a/mb_number.wav").add(speak_number(token.word(1, ':').to_int()));
    if (!with_number || domains.get(dom, str("play_envelope")) == "true") {
        timestamp start = timestamp::from_text(messages.get(id, str("start")));
        p.add("$a/bi_received.wav")
            .add(speak_date_time((uint32_t)start.to_seconds(), (uint32_t)timestamp::now().to_seconds(),
                                 get_setting(s_language_audio), get_user_time_zone(account_)));
        str sender = local_user_of_address(messages.get(id, str("from")), dom);
        if (is_dial_string(sender)) p.add("$a/bi_from.wav").add(speak_phone_number(sender));
    }
    str urgency = messages.get(id, str("urgent"));
    if (urgency == "urgent") p.add("$a/mb_marked_urgent.wav");
    if (urgency == "private") p.add("$a/mb_marked_private.wav");
    // The recording comes last, so the end of the whole list is also the end of the message.
    p.add(messages.get(id, str("filename")));
    return p.text();
}

// Builds the prompt for state_, which must already be set. It is more than a lookup:
// "read_messages" may reload the queue, and "greet_list" may rewrite the stored greetings. An
// empty result sends set_state to its recording branches.
str mailbox::state_prompt() {
    const str& s = state_;
    str language = cobj_audio_language(cobj_);
    prompt_list p;
    if (s == "announcement") {
        str personal = get_extension_setting(account_, str("personal"));
        if (!personal.empty()) {
            p.add(personal);
            // "false" leaves out both the instruction and the operator hint after a personal
            // greeting; the beep is still added below.
            if (domains.get(domain(), str("record_annoucement")) != "false")
                p.add("$a/mb_leave_msg_after_tone.wav").add(escape_hint(true));
        } else {
            str name_file = name_recording_path(account_);
            // A name file that is missing or empty counts as no recording, so the digits of the
            // name or the general greeting are used.
            if (!file_not_empty(name_file)) name_file = str();
            str name = get_user_name(account_);
            if (get_extension_setting(account_, str("name_use")) != "false" &&
                (!name_file.empty() || is_dial_string(name)))
                p.add("$a/mb_this_is_the_mailbox_of.wav").add(name_file.empty() ? speak_digits(name) : name_file);
            else
                p.add("$a/mb_you_have_reached.wav");
            p.add("$a/mb_leave_msg_after_tone.wav").add(escape_hint(true));
        }
        p.add("$m/mb_beep.wav");
    } else if (s == "announcement3") {
        p.add("$a/mb_leave_msg_after_tone.wav").add("$m/mb_beep.wav");
    } else if (s == "full") {
        p.add("$a/mb_full.wav");
    } else if (s == "record" || s == "wait_pin" || s == "pin_enter" || s == "name_rec" || s == "greet_rec" ||
               s == "rec2" || s == "move_rec2") {
        // Nothing is played: a recording starts or digits are awaited.
    } else if (s == "after_recording") {
        p.add("$a/mb_after_recording.wav").add(escape_hint(false)).add("space10").add("$a/mb_to_send.wav");
        p.add(owner_name_prompt(get_extension_setting(account_, str("name_use")).equals_nocase("true")));
        p.press(9).add("space20");
    } else if (s == "thanks") {
        p.add("$a/mb_thank_you_for_message.wav");
    } else if (s == "thanks2" || s == "message_deleted") {
        p.add("$a/mb_message_deleted.wav");
    } else if (s == "ask_pin") {
        p.add("$a/ex_enter_access_code.wav");
    } else if (s == "wrong_pin") {
        p.add("$a/mb_wrong_pin.wav").add("space20");
    } else if (s == "menu") {
        p.add("$a/mb_main_menu.wav").add("$a/mb_main_menu1.wav").add("$a/mb_main_menu2.wav");
        p.add("$a/mb_main_menu3.wav").add("$a/mb_main_menu4.wav");
        if (audio_prompt_exists(str("$a/mb_enter_choice2.wav"), language)) p.add("$a/mb_enter_choice2.wav").press(5);
        p.add("$a/mb_main_menu9.wav").add("space50");
    } else if (s == "read_messages") {
        // With 1 new and 3 saved messages the caller hears one new, and, three saved, then the
        // plural, because the last word follows the sum of 4.
        int fresh = new_count(), saved = saved_count();
        p.add("$a/mb_you_have.wav");
        if (fresh >= 1) p.add(fresh == 1 ? str("$a/bi_1f.wav") : speak_number(fresh)).add("$a/mb_new.wav");
        if (fresh >= 1 && saved >= 1) p.add("$a/mb_and.wav");
        if (saved >= 1) {
            p.add(saved == 1 ? str("$a/bi_1f.wav") : speak_number(saved));
            p.add(saved > 1 && audio_prompt_exists(str("$a/mb_saved2.wav"), language) ? "$a/mb_saved2.wav"
                                                                                      : "$a/mb_saved.wav");
        }
        if (fresh + saved == 0)
            p.add(speak_number(0)).add("$a/mb_messages.wav").add("space20");
        else
            p.add(fresh + saved == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
    } else if (s == "read_short") {
        p.add(message_prompt(true));
    } else if (s == "read_env") {
        p.add(message_prompt(false));
    } else if (s == "next_message") {
        p.add("$a/mb_end_of_message.wav").add("$a/mb_to_repeat.wav").press(4).add("space5");
        p.add("$a/mb_to_delete.wav").press(7).add("space5");
        // Calling back is offered only if the sender's address yields a number that can be
        // dialled.
        int id = first_queued_message();
        if (id != 0 && messages.has_row(id) &&
            is_dial_string(local_user_of_address(messages.get(id, str("from")), domain())))
            p.add("$a/mb_to_callback.wav").press(8).add("space5");
        if (domains.get(domain(), str("play_envelope")) == "true") p.add("$a/mb_to_envelope.wav").press(5).add("space5");
        p.add("$a/mb_to_help.wav").press(0).add("space20");
    } else if (s == "call_back") {
        // Reads the number in digits_ back to the owner, who confirms or cancels before a call is
        // made.
        p.add("$a/mb_callback_number.wav").add(speak_digits(digits_)).add("$a/mb_confirm.wav").add(c_press1);
        p.add("$a/mb_cancel.wav").add(c_press_star).add("space20");
    } else if (s == "starcode") {
        // Only a pause. When it ends, on_eof has no step for this state, so the dialogue waits for
        // a key or the inactivity timer.
        p.add("space20");
    } else if (s == "name_greet") {
        p.add("$a/mb_no_name_ask1.wav").add("$a/mb_no_name_ask2.wav").add("$a/mb_no_name_ask3.wav").add("space20");
    } else if (s == "name_prerec") {
        p.add("$a/mb_record_name_start.wav").add("$m/mb_beep.wav");
    } else if (s == "greet_prerec") {
        p.add("$a/mb_record_greet_start.wav").add("$m/mb_beep.wav");
    } else if (s == "rec1") {
        p.add("$a/mb_recordmessage.wav").add("$m/mb_beep.wav");
    } else if (s == "name_postrec" || s == "greet_postrec") {
        p.add("$a/mb_record_name_verify.wav").add("space20");
    } else if (s == "name_play") {
        p.add(name_recording_path(account_));
    } else if (s == "greet_play") {
        p.add(personal_greeting_path(account_, str("1")));
    } else if (s == "greet_list") {
        p.add(greeting_list_prompt());
    } else if (s == "pin_greet") {
        p.add("$a/mb_pin_greet.wav").add("space20");
    } else if (s == "pin_verify") {
        p.add("$a/mb_pin_verify1.wav").add(speak_digits(digits_)).add("$a/mb_pin_verify2.wav").add("space20");
    } else if (s == "move_mailbox") {
        p.add("$a/mb_move_mailbox.wav").add("space20");
    } else if (s == "move_confirm") {
        p.add("$a/mb_to_send.wav").add(speak_digits(digits_)).press(1).add("space10");
        // Each option with its key: the comment is 2 here and 3 in the long
        // form, so the prompt itself cannot say it.
        p.add("$a/mb_to_comment.wav").press(2).add("space10").add("$a/mb_to_copy.wav").press(3).add("space20");
    } else if (s == "move_mb2") {
        p.add("$a/mb_move.wav").press(1).add("$a/mb_copy.wav").press(2);
        // A comment can be added to a received message but not to one the owner has just recorded.
        // Urgent and private are offered only where the prompts exist in the call's language.
        if (messages.get(current_, str("type")) != "msg") p.add("$a/mb_to_comment.wav").press(3);
        if (audio_prompt_exists(str("$a/mb_to_mark_urgent.wav"), language)) p.add("$a/mb_to_mark_urgent.wav").press(4);
        if (audio_prompt_exists(str("$a/mb_to_mark_private.wav"), language))
            p.add("$a/mb_to_mark_private.wav").press(5);
        p.add("space20");
    } else if (s == "move_rec1") {
        p.add("$a/code_record_start.wav").add("$m/mb_beep.wav");
    } else if (s == "mm1") {
        p.add("$a/code_speeda.wav").add("space20");
    } else if (s == "mm2") {
        p.add("$a/aa_not_existing.wav").add("space20");
    } else if (s == "mm3") {
        // The short pause gives on_eof an event to act on; it then chooses between the menu and
        // the next message.
        p.add("space10");
    } else if (s == "cc1") {
        p.add("$a/mb_sendmessagerecipalm.wav").add("space20");
    } else {
        // An unknown state is logged and yields an empty prompt, so set_state neither plays nor
        // records and the call waits.
        log_app(0, str::format("Mailbox: Illegal state %s", s));
    }
    return p.text();
}
