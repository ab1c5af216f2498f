/*
 * Moves a hunt-group call through its stages. next_stage picks the table row for the current state
 * and lets start_stage ring its members, then stores the following state, from which the next
 * timer or failure continues. start_stage rings only members who are new to the stage, drops those
 * who left it and sets the timer on the caller's leg. A stage that leaves nobody ringing is passed
 * over at once, and after the third the call goes to the final destination or is ended.
 */
#include <climits>
#include <set>
#include <vector>

#include "calls/call_events.h"
#include "calls/call_objects.h"
#include "calls/destination_routing.h"
#include "calls/extension_capacity.h"
#include "calls/leg_termination.h"
#include "calls/registration_ringing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "groups/blank_words.h"
#include "groups/hunt.h"
#include "groups/member_from.h"
#include "groups/timer_seconds.h"
#include "link/dialog_timer_commands.h"
#include "messaging/account_events.h"
#include "sip/constants.h"
#include "trunkcalls/dial_plans.h"
#include "trunkcalls/trunk_calls.h"
#include "voice/extension_ringing.h"
#include "config/phone_number.h"

namespace {

// Blanks, an optional "-", digits, blanks: the texts a stage time keeps.
bool is_integer_text(const str& text) {
    // " 15 " and "-5" pass; an empty text, "-" and "1 5" do not, since a digit is required and
    // nothing may follow the closing blanks.
    const char* p = text.data();
    int n = text.length(), i = 0;
    while (i < n && p[i] == ' ') i++;
    if (i < n && p[i] == '-') i++;
    int digits = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') i++, digits++;
    while (i < n && p[i] == ' ') i++;
    return digits > 0 && i == n;
}

// One step of the hunt: the state it applies to, the columns of the group's row to read, and the
// state stored afterwards.
struct stage_row {
    const char* from;
    const char* members;
    const char* previous;
    const char* duration;
    const char* to;
};

// The first row has no previous column because no member is ringing before it. The names in from
// and to are stored in the call object's is, so changing them breaks calls in progress.
const stage_row stage_rows[] = {
    {"stage0", "st1_ext", nullptr, "st1_dur", "stage1"},
    {"stage1", "st2_ext", "st1_ext", "st2_dur", "stage2"},
    {"stage2", "st3_ext", "st2_ext", "st3_dur", "stage3"},
};

}  // namespace

str hunt_stage_duration(const str& text) {
    if (text.empty() || is_integer_text(text)) return text;
    return str("10");
}

// Example: with only st2_ext filled, the first pass starts nobody and stores "stage1", the second
// rings the members and stores "stage2", and the method returns to wait for the timer.
void hunt::next_stage() {
    // Each pass moves one stage on, so a run of empty stages ends at stage 3.
    for (int pass = 0; pass < 5 && cobj_; pass++) {
        // Checked on each pass, before anyone is rung, so that a call going round in circles ends
        // with 482.
        if (cobj_check_loop(cobj_)) {
            cobj_terminate(cobj_, 482, c_loop_detected);
            return;
        }
        log_app(7, str::format("Hunt Group %s: Moving to next stage", get_user_name(account_)));
        int row = hunts_row();
        const stage_row* stage = nullptr;
        for (const stage_row& s : stage_rows)
            if (state_ == s.from) stage = &s;
        if (stage) {
            str members = hunts.get(row, str(stage->members));
            str previous = stage->previous ? hunts.get(row, str(stage->previous)) : str();
            bool started = start_stage(members, previous, hunt_stage_duration(hunts.get(row, str(stage->duration))),
                                       hunts.get(row, str("melody")));
            // Stored whether or not anyone was rung: it names the stage that comes next, not the
            // one now ringing.
            state_ = str(stage->to);
            if (started) return;
            continue;
        }
        if (state_ == "stage3") {
            // Only the first word of the final destination is used.
            std::vector<str> words = blank_words(hunts.get(row, str("st4_ext")));
            str destination = words.empty() ? str() : normalize_phone_number(domain_, words[0]);
            if (destination.empty()) {
                log_app(6, str("Hunt: Last stage, no destination"));
                if (cobjs.get(cobj_, str("state")).empty()) cobj_set_state(cobj_, c_idle);
                give_up();
                return;
            }
            sip_uri uri = build_request_uri(destination, domain_);
            int cobj = cobj_;
            // cobj_ is cleared before the routing so that the destructor does not write "stage3"
            // into a row that now belongs to the new destination.
            cobj_ = 0;
            cobj_route_to_destination(account_, cobj, uri, cobjs.get(cobj, str("to")));
            return;
        }
        log_app(6, str::format("Hunt: Unknown state %s", state_));
        return;
    }
}

void hunt::give_up() {
    cobj_terminate(cobj_, 486, c_busy);
    leg_ = 0;
}

// A member with do-not-disturb set or a forwarding target in cfa is left out of the stage; the
// forwarding is not followed.
bool hunt::member_ready(int member) {
    if (get_extension_setting(member, str("dnd")) == "true") return false;
    return get_extension_setting(member, str("cfa")).empty();
}

// Works on the difference between two stages. With previous "201 202" and members "200 201", 200
// is rung, 201 keeps ringing undisturbed and 202 is ended.
bool hunt::start_stage(const str& members, const str& previous, const str& duration, const str& melody) {
    // The old timer goes first; if it fired during the new stage, it would cut that stage short.
    srv_clear_dialog_timeout(call_id_);
    std::vector<str> member_words = blank_words(members), previous_words = blank_words(previous);
    std::set<str> added(member_words.begin(), member_words.end());
    std::set<str> dropped(previous_words.begin(), previous_words.end());
    for (auto it = added.begin(); it != added.end();) {
        // erase returns 1 when the word was also in the previous stage. It is then removed from
        // both sets, so that member is neither rung again nor dropped.
        if (dropped.erase(*it)) it = added.erase(it);
        else ++it;
    }

    bool alive = false;
    for (int leg : legs.select(str("ref"), decimal(cobj_), INT_MAX, 0, false)) {
        if (leg == (int)leg_) continue;
        // party holds the member word under which a leg was started, so a member's devices and
        // cell phones are dropped together. A leg that stays and is not terminated keeps the stage
        // alive.
        if (dropped.count(legs.get(leg, str("party")))) leg_terminate(cobj_, leg, 486, c_busy);
        else if (legs.get(leg, str("state")) != c_terminated) alive = true;
    }

    str group_name = get_user_name(account_);
    // This affects only the log; all the members are still rung.
    if (added.size() > 3)
        log_app(3, str::format("Hunt group %s wants to add %d members", group_name, (int)added.size()));

    int row = hunts_row();
    str from = hunt_member_from(cobj_, hunts.get(row, str("display")), hunts.get(row, str("from_header")));
    str to = cobjs.get(cobj_, str("to"));
    bool secure = legs.get(leg_, str("sec")) == "true";
    int count = 0;
    for (const str& member : added) {
        int account = find_user(domain_, member, false);
        // A known account must be an extension. A word that matches no account falls through to
        // the end of the loop and is dialled as an outside number.
        if (account && !is_extension(account)) {
            log_app(5, str::format("Hunt Group: Account %s cannot be included in hunt group in domain %s", member,
                                   get_domain_name(domain_)));
            continue;
        }
        if (account) {
            if (!member_ready(account) || !extension_can_take_call(account, true, false)) continue;
            std::vector<int> regs = get_user_registrations(get_hot_desk_user(account), str());
            if (!regs.empty()) {
                // One leg for each device rung, so count is the number of calls and not of
                // members.
                for (int leg : cobj_ring_registrations(regs, cobj_, leg_, from, to, 0, account, secure, melody, str(),
                                                       false)) {
                    legs.set(leg, str("party"), member, true, true);
                    count++;
                }
            }
            // Cell phones are called in addition to the registered devices, and also when there
            // are none.
            if (get_extension_setting(account, str("cell_hunt")) == "true" && extension_is_night(account)) {
                str cell_conn = get_extension_setting(account, str("cell_conn"));
                int dialled = 0;
                for (int cell : cells.select(str("user"), decimal(account), INT_MAX, 0, false)) {
                    int new_leg = 0;
                    // INT_MIN marks a first attempt; a retry in on_member_failure passes the
                    // failed leg's prio instead.
                    if (cobj_dial_number(new_leg, cobj_, leg_, account_, cells.get(cell, str("number")), cell_conn,
                                         INT_MIN) != 0)
                        continue;
                    if (new_leg) {
                        legs.set(new_leg, str("ext"), decimal(account), false, true);
                        legs.set(new_leg, str("party"), member, true, true);
                    }
                    count++;
                    dialled++;
                }
                // Watchers are told once for the account, however many of its cell phones were
                // dialled.
                if (dialled) notify_account_watchers(account, 0);
            }
            continue;
        }
        int new_leg = 0;
        if (cobj_dial_number(new_leg, cobj_, leg_, account_, member, str(), INT_MIN) == 0) {
            // Success does not guarantee a leg id, so new_leg is tested before the row is written;
            // the call counts either way.
            if (new_leg) legs.set(new_leg, str("party"), member, true, true);
            count++;
        }
    }
    log_app(7, str::format("Hunt group %s started %d calls", group_name, count));

    // Stage times are tenants' texts: read saturating, kept within 1 s .. 7 days.
    if (!duration.empty() && is_integer_text(duration))
        srv_set_dialog_timeout(call_id_, timer_ms_text(parse_seconds_saturating(duration)), str("next_hunt"), str());
    // True as well when nothing new was started but an earlier member still rings. Two stages with
    // the same list thus keep ringing for the second stage's time instead of skipping it.
    return count > 0 || alive;
}
