// Agent groups: which waiting call is offered, which agents are available
// for it, which of them a stage rings, and how stages repeat.
#include "groups/acd_selection.h"

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "calls/call_objects.h"
#include "calls/call_queries.h"
#include "calls/extension_capacity.h"
#include "calls/registration_ringing.h"
#include "config/identity.h"
#include "config/lookup.h"
#include "config/registration_query.h"
#include "config/table.h"
#include "core/log.h"
#include "core/random.h"
#include "core/text.h"
#include "core/time.h"
#include "groups/agent_membership.h"
#include "groups/member_from.h"
#include "groups/timer_seconds.h"
#include "link/dialog_timer_commands.h"
#include "link/media_commands.h"
#include "messaging/account_events.h"
#include "sip/address.h"
#include "sip/constants.h"
#include "trunkcalls/trunk_calls.h"
#include "voice/caller_screening.h"
#include "voice/extension_ringing.h"

namespace {

// Offers the waiting calls of a queue to its agents, in stages that repeat. acd_serve_next_call
// takes the call chosen by acd_next_call and runs next_stage on it, which filters the agents by
// availability, narrows them with select_agents, rings them with ring_agents and arms a timer for
// the next round. A call in state "next" or "ringing" keeps the others of its queue back, so the
// `is` column in the table must be current before another call is looked for. The `usage` column,
// written when an agent answers, feeds the "idle" order.
str dec_text(int n) { return str::format("%d", n); }

int queue_row_of(int queue) { return users.get(queue, str("id")).to_int(); }

str queue_setting(int row, const char* column) { return acds.get(row, str(column)); }

// Wider than the search in acd_next_call, which takes only "waiting": a call already offered but
// not ringing still counts as a waiting caller here.
bool is_waiting_state(const str& s) { return s == "waiting" || s == "next" || s == "init"; }

// `fmt` must hold exactly one %s, which receives the name.
void log_agent(int level, const char* fmt, const str& name) {
    if (log_enabled(LOG_APP, level)) write_log(LOG_APP, level, str::format(fmt, name), str::null);
}

// The milliseconds of a time text ("seconds.milliseconds"); signed so that
// differences of times out of order stay small.
int64_t time_ms(const str& text) { return (int64_t)timestamp::from_text(text).ms(); }

// The agent's recovery after its last call: `avail` holds the monotonic
// clock at that moment. Anything but 16 hex digits, or a moment ahead of the
// clock (written before a restart of the host), means no recovery.
bool in_recovery(int agent, int recovery) {
    str avail = get_extension_setting(agent, str("avail"));
    if (avail.empty()) return false;
    uint64_t ended = timestamp::from_hex(avail).ms();
    if (ended == 0) return false;
    // With a recovery of 5, an agent whose call ended 4 seconds ago is still held back and one at
    // 5 seconds is free.
    int64_t since = rtimestamp::now().seconds_since(rtimestamp((int64_t)ended));
    return since >= 0 && since < recovery;
}

// The same for the queue's order, read in one pass over the bytes: digits,
// an optional point and the unpadded milliseconds ("5.7" is 5007 ms), as
// timestamp::from_text reads them; anything else ends the number.
int64_t time_text_ms(const str& text) {
    std::string_view v = text.view();
    // Both loops stop taking digits well below the 64-bit limit, so that multiplying by 10 and
    // adding a digit cannot wrap.
    uint64_t seconds = 0, ms = 0;
    size_t i = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && seconds < UINT64_MAX / 100) seconds = seconds * 10 + (v[i++] - '0');
    if (i < v.size() && v[i] == '.') {
        i++;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9' && ms < UINT64_MAX / 100) ms = ms * 10 + (v[i++] - '0');
    }
    return (int64_t)(seconds * 1000 + ms);
}

// A remembered agent is stored as the agent's name-addr; its URI's user part
// is the account name. A bare name is taken as it is.
int remembered_agent(int domain, const str& text) {
    str name = text;
    if (text.find("<") >= 0 || text.find(":") >= 0) name = sip_address(text).uri().get_user();
    // 0 stands for no agent, which acd_next_call skips.
    if (name.empty()) return 0;
    return find_user(domain, name, false);
}

}  // namespace

// Replaces the content of `out`. A caller whose address gives no display text is left out, so the
// list can be shorter than the queue.
void acd_waiting_callers(std::vector<str>& out, int queue) {
    out.clear();
    int domain = get_user_domain(queue);
    for (int c : cobjs.select(str("iu"), dec_text(queue), INT_MAX, 0, false)) {
        if (!is_waiting_state(cobjs.get(c, str("is")))) continue;
        str shown = format_address_display(cobjs.get(c, str("from")), domain, str());
        if (!shown.empty()) out.push_back(shown);
    }
}

// Checks run in turn and the first that fails logs its reason and ends the test. `name` serves
// only the log; the caller has already made sure that `agent` is an extension and that `recovery`
// is at least 1.
bool acd_agent_available(int cobj, int queue_row, const str& name, int agent, int recovery) {
    if (is_dnd_for_caller(agent, 0)) {
        log_agent(8, "ACD: Extension %s is on DND", name);
        return false;
    }
    if (get_user_registrations(get_hot_desk_user(agent), str()).empty()) {
        log_agent(8, "ACD: Extension %s has no registrations", name);
        return false;
    }
    // Finds the agent's legs by `ext`, which ring_agents also sets on calls to outside numbers, so
    // those make an agent busy too.
    std::vector<int32_t> own = legs.select(str("ext"), dec_text(agent), INT_MAX, 0, false);
    if (!own.empty()) {
        // Two defaults point in opposite directions: further calls need `multicall` to be "true",
        // while call waiting is off only when `cw` is "false".
        if (queue_setting(queue_row, "multicall") != "true") {
            log_agent(8, "ACD: Extension %s has another call", name);
            return false;
        }
        if (get_extension_setting(agent, str("cw")) == "false") {
            log_agent(8, "ACD: Extension %s has call waiting disabled", name);
            return false;
        }
        str ref = dec_text(cobj);
        // Stages repeat while phones ring, and with `multicall` an agent's own ringing leg does
        // not exclude it. Without this test each stage would ring the same phone again for the
        // same call.
        for (int l : own) {
            if (legs.get(l, str("ref")) == ref && legs.get(l, str("state")) == c_alerting) {
                if (log_enabled(LOG_APP, 8))
                    write_log(LOG_APP, 8,
                              str::format("ACD: Extension %s is already in the alerting state for this call %d",
                                          name, cobj),
                              str::null);
                return false;
            }
        }
    }
    if (in_recovery(agent, recovery)) {
        log_agent(8, "ACD: Extension %s is in recovery time", name);
        return false;
    }
    int prio = queue_setting(queue_row, "prio").to_int();
    // Priority 0 takes the queue out of the comparison between queues.
    if (prio == 0) return true;
    str domain = dec_text(get_user_domain(agent));
    for (int other : users.select2(str("domain"), domain, str("type"), str("acds"), INT_MAX, 0, false)) {
        int row = queue_row_of(other);
        if (row == queue_row) continue;
        int p = acds.get(row, str("prio")).to_int();
        // The smaller number is the higher priority. For a queue with `prio` 5, a queue with 2
        // that shares the agent and has callers waiting keeps the agent; queues with 0, 5 or 7 do
        // not.
        if (p == 0 || p >= prio || !acd_has_agent(agent, other)) continue;
        std::vector<str> waiting;
        acd_waiting_callers(waiting, other);
        if (waiting.empty()) continue;
        log_agent(8, "ACD: Free agent %s is not selected becasue a higher priority Q has calls waiting for it",
                  name);
        return false;
    }
    return true;
}

acd_agent_set acd_available_agents(int cobj, int queue, int domain, bool escalation) {
    acd_agent_set out;
    int row = queue_row_of(queue);
    int recovery = queue_setting(row, "recover_time").to_int();
    // A missing or non-positive recovery time becomes 5 seconds, so recovery cannot be switched
    // off with 0.
    if (recovery < 1) recovery = 5;
    for (const str& word : acd_agent_list(row, escalation)) {
        int a = find_user(domain, word, false);
        if (!is_extension(a)) {
            log_agent(5, "Account %s is not an extension", word);
            continue;
        }
        if (acd_agent_available(cobj, row, word, a, recovery)) out.insert(a);
    }
    return out;
}

// Keeps `usage` ordered from the least to the most recently connected agent, each id once: "41 43
// 47" becomes "41 47 43" when 43 answers. select_agents reads it from the front.
void acd_mark_agent_used(int queue_row, int agent) {
    str id = dec_text(agent);
    str usage;
    for (const str& w : split_to_list(acds.get(queue_row, str("usage")), " ")) {
        if (w == id) continue;
        if (!usage.empty()) usage += ' ';
        usage += w;
    }
    if (!usage.empty()) usage += ' ';
    usage += id;
    acds.set(queue_row, str("usage"), usage, true, false);
}

// Returns the call to offer, or 0 when none waits or another is already on offer. One pass over
// the waiting calls tracks two candidates: the earliest of all and, under policy "same", the
// earliest whose remembered agent is free.
int acd_next_call(int queue, int leave_out) {
    str u = dec_text(queue);
    // The offered call is looked up from the state's side: few calls are
    // "next" or "ringing", many may wait in the queue.
    for (const char* offered : {"next", "ringing"}) {
        // `leave_out` is the call just connected or closed, whose row may still show an offered
        // state; it must not block its successor.
        int c = cobjs.find2(str("is"), str(offered), str("iu"), u);
        if (c != 0 && c != leave_out) return 0;
    }
    int row = queue_row_of(queue);
    bool same = acds.get(row, str("policy")) == "same";
    int domain = same ? get_user_domain(queue) : 0;
    int start_column = cobjs.column_index(str("ss"));
    // The earliest entry wins; of equal times the later call object, as a
    // map keyed by time would keep it.
    int first = 0, first_same = 0;
    int64_t first_key = 0, first_same_key = 0;
    for (int w : cobjs.select2(str("iu"), u, str("is"), str("waiting"), INT_MAX, 0, false)) {
        if (w == leave_out) continue;
        int64_t key = time_text_ms(cobjs.get_at(w, start_column));
        if (first == 0 || key <= first_key) first = w, first_key = key;
        if (!same) continue;
        int book = cobjs.get(w, str("i4")).to_int();
        // The address book row may have been removed since the call arrived; the call then
        // competes by its time alone.
        if (book == 0 || !adrbook.has_row(book)) continue;
        str agent = adrbook.get(book, str("agent"));
        if (agent.empty()) continue;
        int g = remembered_agent(domain, agent);
        // Asks without escalation, so a remembered agent listed only in `escagents` brings no
        // preference.
        if (g == 0 || acd_available_agents(w, queue, domain, false).count(g) == 0) continue;
        if (first_same == 0 || key <= first_same_key) first_same = w, first_same_key = key;
    }
    // If one call came at 100 s without a remembered agent and another at 200 s whose remembered
    // agent is free, the later one is offered first.
    return first_same ? first_same : first;
}

void acd_serve_next_call(int queue, int leave_out) {
    int c = acd_next_call(queue, leave_out);
    if (c == 0) return;
    // Leg 0 selects the primary leg of the call. The handler lives only for this block, and its
    // destructor writes back what next_stage changed.
    acd next(c, 0);
    next.next_stage();
}

str acd_agent_names(const acd_agent_set& agents) {
    str out;
    for (int a : agents) {
        if (!out.empty()) out += ", ";
        out += get_user_name(a);
    }
    return out;
}

// `q` is the row in acds, not the queue's account. The result is a set in ascending id, so the
// algorithm decides who is rung and not in which order.
acd_agent_set acd::select_agents(int q, const acd_agent_set& candidates) {
    // The number of agents per stage is the part of the first word before a slash: "3/10" gives 3.
    // Anything below 1 becomes 1, so a stage with candidates can still ring someone.
    int n = queue_setting(q, "speed_limit").word(0, ' ').word(0, '/').to_int();
    if (n < 1) n = 1;
    str algorithm = queue_setting(q, "algorithm");
    acd_agent_set out;
    if (algorithm == "idle") {
        // Agents never connected first (the highest id first), then the
        // least recently connected.
        std::vector<int> order;
        for (const str& w : split_to_list(queue_setting(q, "usage"), " ")) {
            int a = w.to_int();
            // `usage` may name agents who are not candidates now, or the same id twice; both are
            // passed over.
            if (a >= 1 && candidates.count(a) && std::find(order.begin(), order.end(), a) == order.end())
                order.push_back(a);
        }
        std::vector<int> fresh;
        for (int a : candidates)
            if (std::find(order.begin(), order.end(), a) == order.end()) fresh.push_back(a);
        // With candidates 41, 43, 47 and 50 and `usage` "47 41", the order is 50, 43, 47, 41; a
        // limit of 2 selects 43 and 50.
        order.insert(order.begin(), fresh.rbegin(), fresh.rend());
        for (int a : order) {
            if ((int)out.size() >= n) break;
            out.insert(a);
        }
    } else if (algorithm == "list") {
        str all = queue_setting(q, "all_agents").trim(' ');
        str esc = queue_setting(q, "escagents").trim(' ');
        // The space keeps the last word of one list and the first of the other apart; "41" and
        // "42" would otherwise read as "4142".
        if (!all.empty() && !esc.empty()) all += ' ';
        all += esc;
        for (const str& w : split_to_list(all, " ")) {
            if ((int)out.size() >= n) break;
            int a = find_user(domain, w, false);
            if (a == 0) {
                if (log_enabled(LOG_APP, 3)) write_log(LOG_APP, 3, str::format("ACD: User %s not found", w), str::null);
                continue;
            }
            // Escalation agents can stay in the combined list, because they are candidates only
            // once next_stage has asked for escalation.
            if (candidates.count(a)) out.insert(a);
        }
    } else {
        // Any other algorithm, an empty one included, draws at random: each agent gets a random
        // key, and the map's key order is the shuffled order.
        std::map<int, int> by_key;
        for (int a : candidates) {
            int key = random_number();
            while (by_key.count(key)) key = random_number();
            // The key is unique by now; a repeated one would overwrite another agent and lose it
            // from the draw.
            by_key[key] = a;
        }
        for (auto& [key, a] : by_key) {
            if ((int)out.size() >= n) break;
            out.insert(a);
        }
    }
    return out;
}

// Runs one stage: determine who is free, ring a selection, record the state and arm the next
// round. It is called for a call newly at the head of the queue and again by each "next_stage"
// timer.
void acd::next_stage() {
    int q = queue_row();
    int64_t since = ((int64_t)timestamp::now().ms() - time_ms(cobjs.get(cobj, str("ss")))) / 1000;
    // With `esctime` 30, a caller who has waited 30 whole seconds is still offered to the normal
    // agents only; from 31 the escalation agents join.
    bool escalation = since > queue_setting(q, "esctime").to_int();
    int64_t delay = parse_seconds_saturating(queue_setting(q, "delay"));
    if (delay < 1) delay = 5;
    str maxcall = queue_setting(q, "maxcall");
    // An empty `maxcall` means no limit. With a limit of 3 and three connected calls in the queue,
    // the stage ends before any agent is looked up.
    if (!maxcall.empty() &&
        cobjs.count2(str("iu"), dec_text(queue), str("state"), str(c_connected)) >= maxcall.to_int())
        return;
    acd_agent_set candidates = acd_available_agents(cobj, queue, domain, escalation);
    str name = get_user_name(queue);
    int rung = 0;
    if (candidates.empty()) {
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7, str::format("ACD: Next stage in %s has no agents available", name), str::null);
    } else {
        acd_agent_set selected = select_agents(q, candidates);
        if (log_enabled(LOG_APP, 7))
            write_log(LOG_APP, 7,
                      str::format("ACD: Next stage in %s has %d agents available, %s selected", name,
                                  (int)candidates.size(), acd_agent_names(selected)),
                      str::null);
        rung = ring_agents(selected);
    }
    // Only the first stage that rings someone passes here. Later ones find "ringing" and leave the
    // timers alone, so the "user" time-out runs from the first ring and is not extended by each
    // stage.
    if (rung >= 1 && (is == "waiting" || is == "next")) {
        arm_ring_timers();
        set_state(str("ringing"));
        if (queue_setting(q, "ringback") != "false") {
            // The music is taken off before the ringback file starts to loop.
            srv_set_moh_file(dialog_id, str(), 0, -512);
            play(get_ringback_file(queue), true);
        }
        // Saved at once, since acd_next_call reads the row to see that this call is on offer.
        cobjs.set(cobj, str("is"), is, false, false);
        notify_account_watchers(queue, 0);
    } else if (is != "ringing" && is != "next") {
        // Nobody could be rung, but "next" still marks the call as the one on offer, so calls
        // behind it wait while its stages repeat.
        set_state(str("next"));
        cobjs.set(cobj, str("is"), is, false, false);
        notify_account_watchers(queue, 0);
    }
    // Armed whether or not anyone rang, so an agent who becomes free is found by a later stage.
    srv_set_dialog_timeout(dialog_id, timer_ms_text(delay), str("next_stage"), str());
}

// Returns how many agents were rung on their registrations. Calls to their outside numbers add
// nothing to the count, and next_stage switches to "ringing" only when it is at least 1.
int acd::ring_agents(const acd_agent_set& selected) {
    int q = queue_row();
    bool secure = legs.get(leg, str("sec")) == "true";
    str melody = queue_setting(q, "melody");
    str from = hunt_member_from(cobj, queue_setting(q, "display"), queue_setting(q, "from_header"));
    str to = cobjs.get(cobj, str("to"));
    int rung = 0;
    for (int a : selected) {
        if (!extension_can_take_call(a, true, false)) {
            log_agent(8, "Agent %s can not have more calls", get_user_name(a));
            continue;
        }
        // Uses the same hot-desk lookup as the availability check, so the phones rung are those
        // found there; they may have gone since, hence the second test for none.
        std::vector<int> regs = get_user_registrations(get_hot_desk_user(a), str());
        if (!regs.empty()) {
            rung++;
            cobj_ring_registrations(regs, cobj, leg, from, to, 0, a, secure, melody, str(), false);
        }
        if (get_extension_setting(a, str("cell_acd")) != "true" || !extension_is_night(a)) continue;
        str conn = get_extension_setting(a, str("cell_conn"));
        int started = 0;
        for (int cell : cells.select(str("user"), dec_text(a), INT_MAX, 0, false)) {
            int placed = 0;
            cobj_dial_number(placed, cobj, leg, queue, cells.get(cell, str("number")), conn, INT_MIN);
            if (placed == 0) continue;
            // The leg carries the agent's id so that on_connected can tell who answered and
            // acd_agent_available sees the agent as busy.
            legs.set(placed, str("ext"), dec_text(a), false, false);
            started++;
        }
        // Watchers are told once per agent, however many outside numbers were dialled.
        if (started) notify_account_watchers(a, 0);
    }
    return rung;
}

void acd::arm_ring_timers() {
    int q = queue_row();
    str timeout = queue_setting(q, "timeout");
    // A `timeout` that is not a whole number arms no "user" timer, so ringing then has no time
    // limit from here.
    if (timeout.is_integer())
        srv_set_dialog_timeout(dialog_id, timer_ms_text(parse_seconds_saturating(timeout)), str("user"), str());
    // With ringback the announcement cycle must end, because on_timeout ignores both timers in
    // that state. Without it the cycle goes on over the music while agents ring.
    if (queue_setting(q, "ringback") != "false") {
        srv_set_dialog_timeout(dialog_id, str(), str("mute"), str());
        srv_set_dialog_timeout(dialog_id, str(), str("prompt"), str());
    }
}

// The closing call is left out, as its row may still be in the table and show an offered state.
void acd::on_segment_closed() { acd_serve_next_call(queue, cobj); }

int acd::callers_ahead() {
    int64_t mine = time_ms(cobjs.get(cobj, str("ss")));
    int n = 0;
    // Only strictly earlier entries count, so two calls with the same start time are not ahead of
    // each other.
    for (int c : cobjs.select(str("iu"), dec_text(queue), INT_MAX, 0, false))
        if (c != cobj && cobjs.get(c, str("type")) == c_type_acd && time_ms(cobjs.get(c, str("ss"))) < mine) n++;
    return n;
}
