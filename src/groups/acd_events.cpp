// Agent groups: the events of a queued call - the end of a prompt, the
// timers of the caller's dialog (announcements, stages, ring and waiting
// time-outs), keys, hang-ups and the answers of agent legs.
#include <climits>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/log.h"
#include "groups/acd.h"
#include "groups/acd_notifications.h"
#include "groups/acd_selection.h"
#include "groups/agent_groups.h"
#include "groups/timer_seconds.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "messaging/account_events.h"
#include "sip/constants.h"
#include "trunkcalls/trunk_calls.h"
#include "calls/spoken_prompts.h"
#include "config/phone_number.h"

namespace {

// Drives a queued call from event to event, with `is` deciding what each one means. The end of the
// first prompt puts the call in the queue; after that the announcements run in a cycle: "mute"
// chooses a prompt into `i2`, "prompt" plays it two seconds later, and the end of playback brings
// the music back and arms "mute" again. The other timers ring the next stage or redirect the
// caller. An agent's answer ends the waiting and lets the queue offer its next call.
str setting(int row, const char* column) { return acds.get(row, str(column)); }

// Any `ringback` value but "false", an empty one included, counts as ringback. The caller then
// hears the looped ringback file started by next_stage, so the announcement timers must stay
// silent.
bool ringing_with_ringback(const str& is, int row) { return is == "ringing" && setting(row, "ringback") != "false"; }

// Gap between announcements: the first number of gap_time, 30 below 1.
int64_t announcement_gap(int row) {
    int64_t gap = parse_seconds_saturating(setting(row, "gap_time").word(0, ' '));
    return gap < 1 ? 30 : gap;
}

}  // namespace

void acd::on_eof() {
    int row = queue_row();
    if (is == "init") {
        set_state(str("waiting"));
        // The row must read "waiting" before acd_next_call runs, because that looks for waiting
        // calls in the table and not in this handler.
        cobjs.set(cobj, str("is"), is, true, false);
        enter_queue();
        // Only the call at the head of the queue starts ringing agents. Otherwise it stays
        // "waiting" until acd_serve_next_call reaches it.
        if (acd_next_call(queue, 0) == cobj) next_stage();
        return;
    }
    if (is == "waiting" || is == "next" || (is == "ringing" && setting(row, "ringback") == "false")) {
        srv_set_moh_file(dialog_id, music_source(), 65536, 4);
        srv_set_dialog_timeout(dialog_id, timer_ms_text(announcement_gap(row)), str("mute"), str());
    }
}

void acd::enter_queue() {
    if (log_enabled(LOG_APP, 7))
        write_log(LOG_APP, 7, str::format("ACD: Entering queue %s", get_user_name(queue)), str::null);
    str gap_time = setting(queue_row(), "gap_time");
    // The second word of `gap_time` is the delay before the first announcement, else half the
    // first word, else 15: "40 10" gives 10, "40" gives 20, and "1" halves to 0 and so gives 15.
    int64_t first = parse_seconds_saturating(gap_time.word(1, ' '));
    if (first == 0) first = parse_seconds_saturating(gap_time.word(0, ' ')) / 2;
    if (first == 0) first = 15;
    mark_connected_for_ivr();
    srv_set_moh_file(dialog_id, music_source(), 65536, 4);
    srv_set_dialog_timeout(dialog_id, timer_ms_text(first), str("mute"), str());
    set_state(str("waiting"));
    cobjs.set(cobj, str("is"), is, true, false);
    post_welcome(queue, cobj, str("waiting"), str());
}

void acd::on_timeout(const str& kind) {
    int row = queue_row();
    if (kind == "mute") {
        // A "mute" that still arrives while ringback plays is dropped, as music set here would
        // replace the ringback.
        if (ringing_with_ringback(is, row)) return;
        // The memory is ours, but a damaged one must not stop the cycle: an
        // index outside 0 to 9 starts again from the first prompt.
        int idx = i1.word(0, ' ').to_int();
        if (idx < 0 || idx > 9) idx = 0;
        int pos = 0;
        i2 = str();
        bool readpos = setting(row, "readpos") == "true";
        if (readpos) {
            // `i1` holds "index position", so the position is spoken only when it differs from the
            // one last noted. With `i1` "3 2" and one caller ahead now, `i1` becomes "3 1" and the
            // index stays, so the next round goes on with wavfile4. At position 0 nothing is
            // spoken and a prompt is looked for below.
            pos = callers_ahead();
            if (pos != i1.word(1, ' ').to_int()) {
                i1 = str::format("%d %d", idx, pos);
                if (pos == 1)
                    i2 = str("$a/pb_one_caller_ahead.wav");
                else if (pos > 1)
                    i2 = str::format("$a/pb_there_are.wav %s $a/pb_callers_ahead.wav", speak_number(pos));
            }
        }
        if (i2.empty()) {
            for (int tries = 0; tries < 10; tries++) {
                // The index runs 1 to 9 and wraps to 1, and ten tries reach each slot at least
                // once, including the current one, so a single configured prompt repeats. With
                // `i1` "9 0" and only wavfile2 set, slot 1 is skipped and `i1` becomes "2 0".
                idx = idx < 9 ? idx + 1 : 1;
                str prompt = acds.get(row, str::format("wavfile%d", idx));
                if (prompt.empty()) continue;
                i1 = str::format("%d %d", idx, pos);
                i2 = prompt;
                break;
            }
        }
        if (readpos && i2.empty()) i2 = str("$a/pb_hold_wait.wav");
        // With nothing to announce, no timer is armed here and the music simply goes on.
        if (i2.empty()) return;
        srv_set_moh_file(dialog_id, music_source(), 8192, -4);
        srv_set_dialog_timeout(dialog_id, str("2000"), str("prompt"), str());
    } else if (kind == "prompt") {
        if (ringing_with_ringback(is, row) || i2.empty()) return;
        play(i2, false);
    } else if (kind == "user") {
        // Comes before the destination check, so it also happens when the queue has no redirect
        // number.
        acd_logout_unanswering_agents(cobj, queue);
        str dest = normalize_phone_number(domain, setting(row, "redirect"));
        if (dest.empty()) return;
        // Posted before the redirect: a hand-over leaves `cobj` at 0, and the record is filled
        // from the call object's row.
        post_welcome(queue, cobj, is, str("rr"));
        redirect(dest, str("rr"));
    } else if (kind == "next_stage") {
        // Once the call is connected a late stage timer ends here, and since next_stage is what
        // arms it again, the repetition stops.
        if (is == "ringing" || is == "next") next_stage();
    } else if (kind == "wait") {
        // The waiting limit does not take a call away from agents who are already being rung.
        if (is != "waiting" && is != "init" && is != "next") return;
        str dest = normalize_phone_number(domain, setting(row, "wait_dest"));
        if (dest.empty()) return;
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str::format("ACD: Caller waited too long, redirecting to %s", dest), str::null);
        post_welcome(queue, cobj, is, str("rw"));
        redirect(dest, str("rw"));
    }
}

void acd::on_dtmf(const str& digits) {
    // Just one digit is accepted; "5" reads the column `key5`.
    if (digits.length() != 1 || digits.at(0) < '0' || digits.at(0) > '9') return;
    str dest = normalize_phone_number(domain, acds.get(queue_row(), str("key") + digits));
    redirect(dest, str("user"));
}

void acd::on_hangup(bool primary) {
    // Once connected, the end of a leg other than the primary one does not end the call here.
    if (!primary && is == "connected") return;
    if (is == "waiting" || is == "next" || is == "init") {
        cobjs.set(cobj, str("tr"), str("hw"), true, false);
        // The post reads the call object's row, so it goes out before cobj_terminate. The reason
        // tells a caller lost while waiting ("hw") from one lost while agents rang ("hr").
        post_welcome(queue, cobj, str("terminated"), str("hw"));
    } else if (is == "ringing") {
        cobjs.set(cobj, str("tr"), str("hr"), true, false);
        post_welcome(queue, cobj, str("terminated"), str("hr"));
    } else {
        post_welcome(queue, cobj, str("terminated"), str("normal"));
    }
    cobj_terminate(cobj, 486, str(c_busy));
}

void acd::on_alerting() { cobj_set_state(cobj, str(c_alerting)); }

// The first answer wins: a later one finds "connected" and gets false, with nothing changed. An
// answer whose leg has no numeric `ext` still connects the call, but the steps for the agent are
// skipped.
bool acd::on_connected(const str& call_id) {
    if (is == "connected") {
        if (log_enabled(LOG_APP, 3)) write_log(LOG_APP, 3, str("ACD: Call already connected"), str::null);
        return false;
    }
    int answering = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    srv_clear_dialog_timeout(call_id);
    set_state(str("connected"));
    str contyp = setting(queue_row(), "contyp");
    if (contyp == "pickup" || contyp == "ivr") cobj_set_state(cobj, str(c_connected));
    i3 = answering ? legs.get(answering, str("ext")) : str();
    int agent = i3.is_integer() ? i3.to_int() : 0;
    if (agent > 0) {
        // Written at once because fill_call_info takes the answering extension from this column
        // for the post below.
        cobjs.set(cobj, str("ia"), i3, false, false);
        if (log_enabled(LOG_APP, 8))
            write_log(LOG_APP, 8, str::format("ACD: Connected agent %s", get_user_name(agent)), str::null);
        acd_mark_agent_used(queue_row(), agent);
        // `i4` is the caller's address book row, which may have been deleted meanwhile. The agent
        // stored here is the one acd_next_call prefers under policy "same".
        if (i4 != 0 && adrbook.has_row(i4))
            adrbook.set(i4, str("agent"), get_user_name_addr(agent, str()), true, false);
        acd_send_connect_email(cobj, queue, agent);
        post_welcome(queue, cobj, str("connected"), str());
    }
    // This call is left out so that its own earlier "ringing" state cannot hold back the rest of
    // the queue.
    acd_serve_next_call(queue, cobj);
    return true;
}

// Dials a failed trunk leg's number again when the trunk's failover rules allow the code. The
// failed leg's `prio` takes the place of the INT_MIN that ring_agents passes for a first attempt.
void acd::on_leg_failure(int code, const str& call_id) {
    int failed = call_id.empty() ? 0 : legs.find(str("id"), call_id);
    if (failed == 0) return;
    int trunk = legs.get(failed, str("trunk")).to_int();
    if (trunk == 0) return;
    str number = legs.get(failed, str("number"));
    if (!trunk_failover_allowed(trunk, code, number)) return;
    int prio = legs.get(failed, str("prio")).to_int();
    str party = legs.get(failed, str("party"));
    int ext = legs.get(failed, str("ext")).to_int();
    bool extension = ext > 0 && is_extension(ext);
    str conn = extension ? get_extension_setting(ext, str("cell_conn")) : str();
    int placed = 0;
    cobj_dial_number(placed, cobj, leg, queue, number, conn, prio);
    if (placed == 0) return;
    // on_connected finds the agent through the leg's `ext`; without the copy, an answer on the new
    // leg would count for no agent.
    if (extension) legs.set(placed, str("ext"), str::format("%d", ext), false, false);
    legs.set(placed, str("party"), party, true, false);
    if (extension) notify_account_watchers(ext, 0);
}
