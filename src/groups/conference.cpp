// The room dialogue: welcome, PIN, the recorded name, the confirmation and
// joining the mixer; leaving with the leave tone and the clean-up of the
// recorded names.
#include "groups/conference.h"

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "config/wipers.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/column_writer.h"
#include "groups/conference_schedules.h"
#include "link/conference_commands.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "sip/constants.h"
#include "calls/spoken_prompts.h"

namespace {


// Process-wide: every recorded name gets the next number.
int name_file_counter = 0;

// The newest characters of a buffer fed from the keypad: a caller who keeps
// pressing keys never grows the row.
str keep_newest(const str& text) {
    // A text of exactly the limit is kept whole; a longer one loses its oldest characters at the
    // front.
    if (text.length() <= conference_buffer_limit) return text;
    return text.right(conference_buffer_limit);
}

}  // namespace

// For a room recording the key is the start second and the room number, so key "1700000000-12"
// gives "conference1700000000-12.wav" in the recordings directory.
str conference_recording_file(const str& key) { return str::format("%s/conference%s.wav", c_recordings, key); }

// A handler lives for one event, so the whole dialogue state is read from the row here, with a
// second copy of each text for the destructor to compare against.
conference::conference(int cobj_row, int leg_row) : cobj(cobj_row), leg(leg_row) {
    if (!leg) leg = cobjs.get(cobj, str("leg")).to_int();
    dialog_id = legs.get(leg, str("id"));
    room = cobjs.get(cobj, str("iu")).to_int();
    is = loaded_is = cobjs.get(cobj, str("is"));
    if_ = loaded_if = cobjs.get(cobj, str("if"));
    i1 = loaded_i1 = cobjs.get(cobj, str("i1"));
    i2 = loaded_i2 = cobjs.get(cobj, str("i2"));
    loaded_i3 = cobjs.get(cobj, str("i3"));
    // i3 packs two values: "chair 7" is the role chair in schedule row 7, and "participant" alone
    // means no schedule.
    role = loaded_i3.word(0, ' ');
    schedule = loaded_i3.word(1, ' ');
    i4 = loaded_i4 = cobjs.get(cobj, str("i4"));
    i6 = loaded_i6 = cobjs.get(cobj, str("i6"));
}

// Writes nothing when the row has gone during the event. i5 is not written back here because the
// methods set it directly in the row.
conference::~conference() {
    if (!cobj || !cobjs.has_row(cobj)) return;
    str i3 = schedule.empty() ? role : role + str(" ") + schedule;
    cobj_column_writer w(cobj, true);
    w.put("is", is, loaded_is);
    w.put("if", if_, loaded_if);
    w.put("i1", i1, loaded_i1);
    w.put("i2", i2, loaded_i2);
    w.put("i3", i3, loaded_i3);
    w.put("i4", i4, loaded_i4);
    w.put("i6", i6, loaded_i6);
}

// The room is a user account whose `id` column holds the row number in the conferences table.
int conference::room_row() { return users.get(room, str("id")).to_int(); }

str conference::room_setting(const char* column) { return conferences.get(room_row(), str(column)); }

// A scheduled room needs a PIN even when its own PIN fields are empty, since its PINs are in the
// schedules.
bool conference::pin_required() {
    return room_setting("type") == "scheduled" || !room_setting("upin").empty() || !room_setting("pin").empty();
}

str conference::room_intro() { return room_setting("intro"); }

// Counts the calls of this room with the same conference id, this call included once its i4 is in
// the row. That is why the methods that choose i4 write it to the row at once instead of leaving
// it to the destructor. An empty i4 means the caller is not admitted yet and would match others
// still waiting.
int conference::count_participants() {
    if (i4.empty()) return 0;
    return (int)cobjs.select2(str("iu"), decimal(room), str("i4"), i4, all_rows, 0, false).size();
}

bool conference::moderator_present() {
    if (i4.empty()) return false;
    for (int row : cobjs.select2(str("iu"), decimal(room), str("i4"), i4, all_rows, 0, false)) {
        // This call's own role may not be written back yet.
        str r = row == cobj ? role : cobjs.get(row, str("i3")).word(0, ' ');
        if (r == "chair") return true;
    }
    return false;
}

// Looks only at the other calls; the caller of this method checks its own role. Another call whose
// role is empty or "chair" makes the answer false, as only "participant" counts as no moderator.
bool conference::is_last_moderator() {
    if (i4.empty()) return false;
    for (int row : cobjs.select2(str("iu"), decimal(room), str("i4"), i4, all_rows, 0, false)) {
        if (row == cobj) continue;
        if (cobjs.get(row, str("i3")).word(0, ' ') != "participant") return false;
    }
    return true;
}

// Without a schedule the text converts to 0, so an unscheduled room answers false.
bool conference::record_requested() {
    int row = schedule.to_int();
    return row > 0 && schedules.get(row, str("record")) == "true";
}

str conference::mod_enter_rule() {
    int row = schedule.to_int();
    return row > 0 ? schedules.get(row, str("mod_enter")) : str("no_mod");
}

str conference::mod_exit_rule() {
    int row = schedule.to_int();
    return row > 0 ? schedules.get(row, str("mod_exit")) : str("no_change");
}

// Plays one file at a time from the space-separated queue in `if`. With "a.wav b.wav" it plays
// a.wav and leaves "b.wav" for the next on_eof. False means the queue was empty and the dialogue
// may move on.
bool conference::play_next_prompt() {
    str queue = if_.trim(' ');
    if (queue.empty()) {
        if_ = str();
        return false;
    }
    str file = queue.word(0, ' ');
    if_ = queue.rest_from_word(1, ' ').trim(' ');
    srv_set_dialog_state(leg, dialog_id, file, false, true, false, str(), true, 200, c_ok, str(), false);
    return true;
}

// Depends on `is`, so the new state has to be assigned before the call. It can also change the
// state itself: an open room without an intro skips the welcome and joins at once.
str conference::prompts_for_state() {
    if (is == "welcome") {
        if (room_intro() == "none" && !pin_required()) {
            // The id must be set before set_state, which passes it to the mixer.
            i4 = c_minus + decimal(room);
            cobjs.set(cobj, str("i4"), i4, false, true);
            set_state(str("conference"));
            return str();
        }
        return bi_space + str(" $a/co_welcome_conference.wav");
    }
    if (is == "enterpin") return str("$a/co_enter_pin.wav");
    if (is == "wrongpin") return str("$a/co_wrong_pin.wav");
    if (is == "rightpin") {
        str list("$a/co_right_pin.wav");
        // The caller is already in this count: 1 means nobody else is there, 2 means one other,
        // and 5 announces 4 more participants.
        int n = count_participants();
        if (n == 1) list += " $a/co_only_one.wav";
        else if (n == 2) list += " $a/co_there_is.wav";
        else if (n > 2) list += str(" $a/co_there_are.wav ") + speak_number(n - 1) + str(" $a/co_more_participants.wav");
        if (record_requested()) list += " $a/co_record.wav";
        return list;
    }
    if (is == "ask") return str("$a/co_say_name.wav ") + mb_beep;
    return str();
}

// The one place where the dialogue moves on. It ends what the old state was doing, then either
// queues the prompts of the new state or joins the conference. Setting the current state again
// does nothing.
void conference::set_state(const str& s) {
    if (s == is) return;
    cobj_set_segment(cobj, s == "conference" ? str("dt") : str("dw"));
    // An empty file name stops the name recording before the next state plays or joins.
    if (is == "rec") srv_set_recording(dialog_id, str("recname"), str(), false, false);
    if (s == "rec") {
        i6 = str::format("%s/conf%d.wav", c_recordings, ++name_file_counter);
        // Filed under the conference id so that on_hangup can delete all recorded names of the
        // conference together; i4 is already set, because after_pin comes before this state.
        add_wiper_file(str("c:") + i4, i6);
        srv_set_dialog_state(leg, dialog_id, str(), false, false, false, str(), true, 200, c_ok, str(), false);
        srv_set_recording(dialog_id, str("recname"), i6, false, false);
    }
    is = s;
    if (s != "conference") {
        // For "rec" the list is empty, so nothing plays over the recording.
        if_ = prompts_for_state();
        if (!if_.empty()) play_next_prompt();
        return;
    }

    // Joining the mixer.
    bool moderator = role == "chair";
    // The conference id connects the leg to the mixer, and the last argument marks a chair as
    // moderator.
    srv_set_dialog_state(leg, dialog_id, str(), false, false, false, i4, true, 200, c_ok, str(), moderator);
    cobjs.set(cobj, str("i5"), timestamp::now().to_text(), true, true);
    str intro = room_intro();
    str notice;
    // With a recorded name the others hear the tone and the name; without one they hear the tone
    // alone, or nothing when the intro is "none".
    if (!i6.empty()) notice = c_file_dingdong + str(" ") + i6;
    else if (intro != "none") notice = c_file_dingdong;
    if (!notice.empty()) srv_play_conference_annoucement(dialog_id, i4, notice);
    apply_enter_rule();
    // Automatic recording by the domain setting applies only to conferences without a schedule.
    if (schedule.empty()) {
        int domain = get_user_domain(room);
        if (domains.get(domain, str("rec_internal")) == "true") {
            str key = str::format("%s-%s", decimal((int)timestamp::now().to_seconds()), decimal(room));
            str file = conference_recording_file(key);
            srv_set_recording(dialog_id, decimal(room), file, true, false);
            legs.set(leg, str("rec"), file, true, true);
        }
    }
}

// With "ask_name" the caller goes through "ask" and "rec" and reaches "rightpin" by pressing #;
// otherwise "rightpin" follows directly.
void conference::after_pin() { set_state(room_intro() == "ask_name" ? str("ask") : str("rightpin")); }

// Clears what an earlier use of the row may have left and sets the room's language before the
// first prompt is chosen.
void conference::on_new_call() {
    cobj_drop_other_legs(cobj, leg);
    cobj_set_state(cobj, c_connected);
    i1 = i2 = role = schedule = str();
    str language = room_setting("language");
    if (!language.empty()) cobjs.set(cobj, str("lang"), language, true, true);
    is = str("welcome");
    if_ = prompts_for_state();
    play_next_prompt();
}

// The state advances only when the queue is empty: "welcome" leads to "enterpin" or past the PIN,
// "wrongpin" back to "enterpin", "rightpin" into the conference and "ask" to "rec". "enterpin" and
// "rec" wait for keys instead.
void conference::on_eof() {
    if (play_next_prompt()) return;
    if (is == "welcome") {
        if (!pin_required()) {
            i4 = c_minus + decimal(room);
            cobjs.set(cobj, str("i4"), i4, false, true);
            after_pin();
        } else {
            set_state(str("enterpin"));
        }
    } else if (is == "wrongpin") {
        set_state(str("enterpin"));
    } else if (is == "rightpin") {
        i2 = str();
        set_state(str("conference"));
    } else if (is == "ask") {
        set_state(str("rec"));
    }
}

// In the conference the keys are commands; while the name is being asked for they are ignored, and
// during its recording only # counts. In the other states they are PIN digits, so a caller can
// type the PIN over the welcome.
void conference::on_dtmf(const str& digits) {
    if (digits.empty()) return;
    if (is == "conference") {
        on_keypad(digits);
        return;
    }
    if (is == "ask") return;
    if (is == "rec") {
        if (digits.at(0) == '#') set_state(str("rightpin"));
        return;
    }
    pin_input(digits);
}

void conference::enter(const str& role_text, const str& id) {
    role = role_text;
    i4 = id;
    // Has to be in the row before after_pin, whose prompts count the participants by this column.
    cobjs.set(cobj, str("i4"), i4, false, true);
    // The wrong-PIN count is done with; i5 is the entry time from now on.
    cobjs.set(cobj, str("i5"), str(), false, true);
    after_pin();
}

void conference::wrong_pin() {
    // The next attempt starts with an empty buffer.
    i1 = str();
    // Counted in i5 until the caller gets in, so that guessing is bounded
    // per call.
    int wrong = cobjs.get(cobj, str("i5")).to_int() + 1;
    cobjs.set(cobj, str("i5"), decimal(wrong), false, true);
    if (wrong >= conference_max_wrong_pins) {
        log_app(4, str("Conference: too many wrong PINs"));
        is = str("wrongpin");
        cobj_terminate(cobj, 403, c_forbidden);
        return;
    }
    set_state(str("wrongpin"));
}

// Checked after each delivery of digits, with no closing key: the length decides when the entry is
// complete. With PIN 1234 and user PIN 5678, three digits decide nothing, 5678 enters as
// participant and 1111 is wrong.
void conference::pin_input(const str& digits) {
    // The first digit of an attempt silences the prompt.
    if (i1.empty()) srv_set_dialog_state(leg, dialog_id, str(), false, false, false, str(), true, 200, c_ok, str(), false);
    i1 = keep_newest(i1 + digits);
    if (room_setting("type") != "scheduled") {
        str p = room_setting("pin"), u = room_setting("upin");
        // The chair PIN is compared first, so if both PINs are equal the caller becomes chair.
        if (i1.length() == p.length() && i1 == p) {
            enter(str("chair"), c_minus + decimal(room));
        } else if (i1.length() == u.length() && i1 == u) {
            enter(str("participant"), c_minus + decimal(room));
        } else if (i1.length() == p.length() || i1.length() == u.length()) {
            wrong_pin();
        }
        return;
    }
    int length = room_setting("length").trim(' ').to_int();
    // An empty or 0 length never decides; the buffer stays bounded.
    if (length <= 0 || i1.length() != length) return;
    str id = decimal(room);
    // Here the participant PIN is looked up first, and the moderator PIN only when that finds no
    // schedule of this room.
    int row = schedules.find2(str("id"), id, str("upin"), i1);
    str r("participant");
    if (!row) {
        row = schedules.find2(str("id"), id, str("mpin"), i1);
        r = str("chair");
    }
    if (!row) {
        wrong_pin();
        return;
    }
    // Set before enter, because the prompts that follow read the schedule to see whether recording
    // is announced.
    schedule = decimal(row);
    // Both roles get the schedule's moderator PIN as conference id, so they meet in the same
    // conference whichever PIN they typed, and the other schedules of the room stay apart.
    enter(r, schedules.get(row, str("mpin")));
}

// Skips the welcome and the PIN. The id is the negated number, so 300 gives "-300"; the role stays
// empty.
void conference::join_adhoc(int number) {
    cobj_set_state(cobj, c_connected);
    i1 = i2 = role = schedule = str();
    i4 = decimal(-number);
    cobjs.set(cobj, str("i4"), i4, false, true);
    after_pin();
}

// Both values are taken while this call's row still counts, so 2 or more means someone remains to
// hear the leave tone.
void conference::on_hangup(bool primary) {
    (void)primary;
    int n = count_participants();
    bool last_moderator = role == "chair" && is_last_moderator();
    if (is == "conference" && n >= 2) {
        str notice;
        if (!i6.empty()) notice = c_file_dongding + str(" ") + i6;
        else if (room_intro() != "none") notice = c_file_dongding;
        if (!notice.empty()) srv_play_conference_annoucement(dialog_id, i4, notice);
        if (last_moderator) apply_exit_rule();
    }
    // This was the last call of the conference, so the recorded names filed under its id are no
    // longer needed.
    if (n == 1) delete_wiper_files(str("c:") + i4);
    cobj_set_segment(cobj, str());
}
