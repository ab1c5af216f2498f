// Calls the exchange places itself: the answer of the first party, its
// keys, failures and timeouts (see caller.h).
#include <ctime>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/leg_termination.h"
#include "calls/time_segments.h"
#include "config/extension_settings.h"
#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "groups/caller.h"
#include "groups/timer_seconds.h"
#include "link/dialog_state_command.h"
#include "link/dialog_timer_commands.h"
#include "calls/call_diversion.h"
#include "calls/call_ivr.h"
#include "messaging/mailbox.h"
#include "config/time_zones.h"
#include "config/user_time_zone.h"
#include "sip/constants.h"
#include "sip/uri.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/extcall.h"
#include "trunkcalls/trunk_calls.h"
#include "voice/attendant.h"
#include "calls/spoken_prompts.h"

namespace {

uint32_t system_clock() { return (uint32_t)time(nullptr); }
uint32_t (*caller_clock)() = system_clock;

// The leg of this call object that carries the dialog id; 0 when none.
int leg_of_dialog(int cobj, const str& call_id) {
    // A leg can still have an empty id before its dialog starts, so looking up an empty id could
    // match a leg that has nothing to do with this event.
    if (call_id.empty()) return 0;
    int l = legs.find(str("id"), call_id);
    // The lookup searches the legs of all calls, so a hit counts only when its `ref` points back
    // to this call object.
    return l && legs.get(l, str("ref")).to_int() == cobj ? l : 0;
}

local_time account_local_time(int account) {
    return utc_to_local_time(caller_clock(), get_user_time_zone(account));
}

}  // namespace

void set_caller_clock(uint32_t (*clock)()) { caller_clock = clock ? clock : system_clock; }

// The result has no leading zeros. 23:57 gives minute 62, which becomes 2 while hour 24 wraps to
// 0, so the text is "0:2"; 6:54 stays in its hour as "6:59".
str wakeup_snooze_time(int hour, int minute) {
    minute += 5;
    if (minute > 59) {
        minute -= 60;
        hour++;
        if (hour > 23) hour = 0;
    }
    return str::format("%d:%d", hour, minute);
}

// The first answer wins: its leg becomes the leg of the call and the others are ended. After that
// "c2d2" is routed to the second party at once, while the other purposes play their prompt and
// wait for on_dtmf, on_eof or on_timeout.
bool caller::on_answer(const str& call_id) {
    int answered = leg_of_dialog(cobj, call_id);
    if (!answered) return false;
    leg = answered;
    dialog_id = call_id;
    cobjs.set(cobj, str("leg"), decimal(leg), true, true);
    for (int other : legs.select(str("ref"), decimal(cobj), 2147483647, 0, false))
        if (other != leg) leg_terminate(cobj, other, 1487, c_request_terminated);
    // The starter's seconds now limit how long the answered party may take to press a key; on_dtmf
    // clears this timer and on_timeout ends the call.
    srv_set_dialog_timeout(dialog_id, timer_ms_text(i2), is, str());
    if (is == "c2d2") {
        cobj_set_state(cobj, c_idle);
        sip_uri uri = build_request_uri(i5, get_user_domain(i1));
        // make_call created the object with the second party in `from` and the user's phone in
        // `to`, because the phone was rung first. For the onward call the user has to be the
        // caller, so the two change places before routing.
        swap_parties();
        // Routing gives the call object its new type; nothing of ours is
        // written over it.
        int c = cobj;
        cobj = 0;
        cobj_route_to_destination(i1, c, uri, str());
        return false;
    }
    cobj_set_state(cobj, c_connected);
    cobj_set_segment(cobj, str("dw"));
    // The argument that depends on "cb" is true for that purpose alone, the only one on_eof acts
    // on.
    srv_set_dialog_state(leg, dialog_id, prompt(), true, is == "cb", false, str(), true, 200, c_ok, str(), false);
    return false;
}

// Chosen by `is`; a purpose without a branch gets an empty list. "c2d2" needs none, since
// on_answer routes it before asking for a prompt.
str caller::prompt() {
    if (is == "camp")
        return str::format("%s %s %s %s", str("$a/aa_extension.wav"), speak_digits(get_user_name(i1)),
                           str("$a/aa_now_available.wav"), bi_space5);
    if (is == "mwi") return str::format("%s %s", str("$a/mb_your_mailbox.wav"), bi_space5);
    if (is == "c2d")
        return str::format("%s %s %s %s", str("$a/aa_clickdial.wav"), speak_phone_number(i5), c_press1, bi_space5);
    // Only a short pause: its end reaches on_eof, which hands the call over to ask for the number.
    if (is == "cb") return str(bi_space2);
    if (is == "wakeup") {
        local_time now = account_local_time(i1);
        str said = speak_clock_time(str::format("%d:%d", now.hour, now.minute), cobjs.get(cobj, str("lang")));
        return str::format("%s %s %s %s %s %s %s %s", str("$a/wk_call.wav"), bi_space, str("$a/wk_curr_time.wav"),
                           said, bi_space, str("$a/wk_snooze.wav"), press_digit_prompt(1), bi_space5);
    }
    return str();
}

// Both values are read before either is written, otherwise the second write would copy the first.
// The row is saved once, with the second column.
void caller::swap_parties() {
    str from = cobjs.get(cobj, str("from"));
    str to = cobjs.get(cobj, str("to"));
    cobjs.set(cobj, str("from"), to, false, false);
    cobjs.set(cobj, str("to"), from, true, true);
}

// Counts from the moment the key is pressed, not from the planned wake-up time: a key at 7:03
// stores "7:8" in the account's wakeup setting.
void caller::snooze() {
    local_time now = account_local_time(i1);
    set_extension_setting(i1, str("wakeup"), wakeup_snooze_time(now.hour, now.minute));
}

// Reached by a key press or by the end of the prompt, whichever comes first. The columns i5 and
// i4, filled by start_cb, hold account numbers as text: i5 becomes the account of the external
// call, and the name of the i4 user goes to its i1.
void caller::hand_to_extcall() {
    int c = cobj;
    cobj = 0;
    cobj_set_ivr(c, i5.to_int(), c_type_extcall);
    cobjs.set(c, str("i1"), get_user_name(i4.to_int()), true, true);
    extcall(c, 0).ask_number();
}

// Acts on single keys only. In the branches that hand the call over, the row number is copied to a
// local and `cobj` zeroed before the new type takes the row, so this handler's destructor cannot
// overwrite the new owner's columns.
void caller::on_dtmf(const str& digits) {
    if (digits.length() != 1) {
        if (log_enabled(LOG_APP, 0))
            write_log(LOG_APP, 0, str::format("Caller: Received unknown DTMF %s", digits), str::null);
        return;
    }
    srv_clear_dialog_timeout(dialog_id);
    char key = (char)digits.at(0);
    if (is == "camp" && key == '1') {
        // Must run while `cobj` is still set, because swap_parties reaches the row through it.
        if (swap) swap_parties();
        int c = cobj;
        cobj = 0;
        cobj_set_ivr(c, 0, c_type_attendant);
        attendant(c, 0).start(get_user_name(i1), false);
    } else if (is == "camp" && key == '2') {
        cobj_terminate(cobj, 486, c_busy);
    } else if (is == "mwi" && key == '1') {
        int c = cobj;
        cobj = 0;
        cobj_set_ivr(c, i1, c_type_mailbox);
        cobj_set_diversion(c, i1, str("follow-me"));
        mailbox(c, 0).start(true);
    } else if (is == "c2d" && key == '1') {
        cobj_set_state(cobj, c_idle);
        sip_uri uri = build_request_uri(i5, get_user_domain(i1));
        int c = cobj;
        cobj = 0;
        cobj_route_to_destination(i1, c, uri, str());
    } else if (is == "wakeup" && key == '1') {
        // The new time is stored before the call ends; hanging up without pressing 1 leaves the
        // setting as it was.
        snooze();
        cobj_terminate(cobj, 486, c_busy);
    } else if (is == "cb") {
        hand_to_extcall();
    }
}

void caller::on_eof() {
    if (is == "cb") hand_to_extcall();
}

// Tries another trunk first when the failed leg used one and its failover rules allow this code
// and number. Otherwise the call ends only when no other leg is left.
void caller::on_failure(int code, const str& call_id, const str&) {
    int failed = leg_of_dialog(cobj, call_id);
    if (!failed) return;
    int trunk = legs.get(failed, str("trunk")).to_int();
    str number = legs.get(failed, str("number"));
    if (trunk && trunk_failover_allowed(trunk, code, number)) {
        int next = 0;
        // A return of 0 means a replacement leg was placed, so the call goes on.
        if (cobj_dial_number(next, cobj, 0, i1, number, str(), legs.get(failed, str("prio")).to_int()) == 0) return;
    }
    // The failed leg is still in the table here, so a count of 1 means it was the last one; with
    // more, another phone may still answer.
    if (legs.count(str("ref"), decimal(cobj)) != 1) return;
    if (log_enabled(LOG_APP, 6)) write_log(LOG_APP, 6, str("Caller: Called party rejected"), str::null);
    cobj_terminate(cobj, 486, c_busy);
}

void caller::on_timeout(const str&, const str&) {
    if (log_enabled(LOG_APP, 6))
        write_log(LOG_APP, 6, str("Caller: No answer from called party, hanging up"), str::null);
    cobj_terminate(cobj, 486, c_busy);
}

bool caller::on_hold(bool) { return false; }
