// The attendant's small steps: its dialog timers, what it plays and answers
// with, the announcement of an anonymous caller to the called person, fax
// detection, hang-ups and missed calls.
#include <algorithm>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/leg_termination.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "link/conference_commands.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "messaging/account_notices.h"
#include "sip/constants.h"
#include "voice/account_permissions.h"
#include "voice/attendant.h"

namespace {

str setting(int settings, const char* column) { return attendants.get(settings, str(column)); }

// A whole integer of the text (blanks around it allowed), limited to a
// day so that the milliseconds of a timer never overflow; false for empty
// or other text.
bool integer_of(const str& text, int& value) {
    if (!text.is_integer()) return false;
    str digits = text.trim(str(" \t"));
    // Longer texts are not converted, since to_int() could overflow; the sign alone picks the
    // limit, so "1234567" gives 86400 and "-1234567" gives -86400.
    value = digits.length() > 6 ? (digits.at(0) == '-' ? -86400 : 86400) : digits.to_int();
    // Six digits can still exceed a day: "100000" becomes 86400.
    value = std::clamp(value, -86400, 86400);
    return true;
}

}  // namespace

// --- Timers -------------------------------------------------------------------

void attendant::arm_timer(int seconds, const str& kind) {
    // The upper limit makes 86,400,000 milliseconds, which fits a 32-bit int, and a negative delay
    // becomes 0.
    seconds = std::clamp(seconds, 0, 86400);
    srv_set_dialog_timeout(call_id, str::format("%d", seconds * 1000), kind, str());
}

void attendant::arm_hangup_timer() {
    if (!settings) return;
    int seconds = 0;
    // Zero or an empty setting means no hang-up timer. Passed on, a zero would arm a timer with no
    // delay.
    if (integer_of(setting(settings, "hangup"), seconds) && seconds != 0) arm_timer(seconds, str("timeout"));
}

void attendant::arm_operator_after_prompt() {
    if (!settings) return;
    // Only the first word of the operator setting counts. Without one the timeout is of kind
    // "loopout" instead of "operator", after the same 1000 milliseconds.
    if (setting(settings, "operator").word(0, ' ').empty())
        srv_set_dialog_timeout(call_id, str("1000"), str("loopout"), str());
    else
        arm_timer(1, str("operator"));
}

// Here the delay comes from the settings, and without an operator nothing is armed at all, unlike
// in arm_operator_after_prompt().
void attendant::arm_operator_timeout() {
    int seconds = 0;
    if (!integer_of(setting(settings, "timeout"), seconds)) return;
    if (setting(settings, "operator").word(0, ' ').empty()) return;
    arm_timer(seconds, str("operator"));
}

void attendant::arm_press_timer(int seconds, const str& data) {
    if (!cobj) return;
    // A delay below one second sends an empty time for the same kind "press" and drops the data.
    if (seconds >= 1)
        srv_set_dialog_timeout(call_id, str::format("%d", std::min(seconds, 86400) * 1000), str("press"), data);
    else
        srv_set_dialog_timeout(call_id, str(), str("press"), str());
}

void attendant::stop_and_drop_others() {
    srv_clear_dialog_timeout(call_id);
    cobj_drop_other_legs(cobj, leg);
}

// --- Media and answer ---------------------------------------------------------

bool attendant::play(const str& prompts) {
    // The state decides how the prompts are sent: "noise" goes with code 100, "ringing", "busy"
    // and "wait" with the code ring_response_code() gives, the rest with 200. These four states
    // loop, and of them only "busy" is not cached.
    bool connected = call_is_connected();
    bool looping = state == "ringing" || state == "noise" || state == "busy" || state == "wait";
    bool cache = state == "noise" || state == "ringing" || state == "wait";
    int code = 200;
    if (state == "noise")
        code = 100;
    else if (state == "ringing" || state == "busy" || state == "wait")
        code = ring_response_code(leg);
    str reason = connected ? c_ok : code == 180 ? c_180_ringing : c_session_progress;
    srv_set_dialog_state(leg, call_id, prompts, looping, !looping, cache, str(), true, code, reason,
                         legs.get(leg, str("pic")), false);
    return true;
}

void attendant::answer_caller() {
    srv_set_dialog_state(leg, call_id, str(), false, false, false, str(), true, 200, c_ok, str(), false);
}

// The other leg has a dialog of its own, so the command carries that leg's id and not call_id.
void attendant::answer_leg_with_prompt(int other_leg, const str& prompts) {
    srv_set_dialog_state(other_leg, legs.get(other_leg, str("id")), prompts, false, true, false, str(), true, 200,
                         c_ok, str(), false);
}

// The recorded name of the caller is placed between the announcement of an anonymous call and the
// options. Outside "ask3" and "ask4" the result is empty.
str attendant::intercept_prompt() {
    if (state != "ask3" && state != "ask4") return str();
    return str::format("$a/aa_incoming_anonymous.wav %s $a/aa_trying_to_reach.wav $a/aa_incoming_options.wav %s",
                       recording, bi_space5);
}

void attendant::replay_intercept(const str& leg_call_id) {
    // An empty id is refused before the search, as it could match a leg that has no id stored.
    if (leg_call_id.empty()) return;
    std::vector<int32_t> found = legs.select(str("id"), leg_call_id, 1, 0, false);
    if (found.empty() || state != "ask4") return;
    answer_leg_with_prompt(found[0], intercept_prompt());
}

void attendant::drop_recording() {
    // The file is deleted before its name is forgotten. As the name is then empty, a second call
    // does nothing.
    if (!recording.empty()) srv_delete_file(recording);
    recording = str();
}

void attendant::set_first_language() {
    str first = setting(settings, "first_lang");
    if (first.empty()) return;
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("Attendant: Set language to first language %s", first), str::null);
    // An empty first_lang has already returned above, so the call keeps the language it has.
    if (cobjs.has_row(cobj)) cobjs.set(cobj, str("lang"), first, true, true);
}

void attendant::fax_detection_off() {
    if (settings) srv_fax_detection(call_id, false);
}

void attendant::fax_detection_by_menu() {
    if (!settings) return;
    for (int i = 0; i < 10; i++) {
        // One menu key with "f" or "F" in its input is enough to turn detection on. Without such a
        // key no command is sent, so this method does not turn it off.
        if (attendants.get(settings, str::format("input_%d", i)).to_lower().contains('f')) {
            srv_fax_detection(call_id, true);
            return;
        }
    }
}

// --- Call end and predicates --------------------------------------------------

void attendant::reject_busy() { cobj_terminate(cobj, 486, c_busy); }

// The end of the primary leg ends the whole call, as does that of either side once the state is
// "connected". Before that, another leg hanging up matters only in "ask4", which falls back to
// "ask3".
void attendant::on_hangup(bool primary) {
    if (!cobjs.has_row(cobj)) return;
    if (primary || state == "connected") {
        drop_recording();
        // The missed call is written into the call object, so this must happen before
        // reject_busy() terminates it.
        if (attendant_is_ringing_state(state)) record_missed_call();
        reject_busy();
        return;
    }
    if (state == "ask4") set_state(str("ask3"));
}

void attendant::record_missed_call() {
    if (!target) return;
    send_missed_call_email(target, cobj);
    // The row is looked up again after the email has been sent, so the mark is not written to a
    // call object that is gone.
    if (cobjs.has_row(cobj)) cobjs.set(cobj, str("tr"), str("missed"), true, true);
}

bool attendant::is_connected() { return state == "connected"; }

bool attendant::call_is_connected() { return is_connected_state(cobjs.get(cobj, str("state"))); }

bool attendant::caller_is(const str& text) {
    int extension = legs.get(leg, str("ext")).to_int();
    // An extension of 0 means the leg belongs to no account. Without the test for it, an outside
    // caller would equal a text for which find_user() finds nobody.
    return extension != 0 && extension == find_user(domain, text, false);
}

// Used to tell whether a hang-up counts as a missed call; "wait" and "busy" do not count, although
// play() loops them too.
bool attendant_is_ringing_state(const str& state) {
    return state == "noise" || state == "ringing" || state == "redirecting";
}

// An unset column counts as enabled; only "false" disables it.
bool domain_canon_enabled(int domain) { return domains.get(domain, str("canon")) != "false"; }

// Passes the end of a marker on as if the "mailbox" timer had run out. The leg's symbol must have
// "mailbox" as its second word; otherwise the result is false and nothing happens.
bool attendant_mailbox_marker_eof(int leg) {
    str symbol = legs.get(leg, str("symbol"));
    if (symbol.word(0, ' ').empty() || symbol.word(1, ' ') != "mailbox") return false;
    int cobj = legs.get(leg, str("ref")).to_int();
    dialog_timeout_event event;
    // The event names the primary leg of the call, not the leg on which the marker ended.
    event.call_id = legs.get(cobj_primary_leg(cobj), str("id"));
    event.arg1 = "mailbox";
    cobj_on_dialog_timeout(event);
    return true;
}
