/*
 * Chooses the ringing or waiting call that a user takes over. A directed pickup resolves the
 * target name to an account and searches by the account's type: extension, hunt group, agent group
 * or IVR node. An undirected one tries the names in the user's pickups setting through the
 * directed search, or scans the whole domain when that is blank. Both return the primary leg of
 * the chosen call object, or 0, and change no call themselves.
 */
#include "groups/pickup.h"

#include <climits>
#include <cstdint>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/registrations.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/blank_words.h"
#include "sip/constants.h"
#include "voice/attendant.h"

namespace {

int leg_of(int cobj) { return cobjs.get(cobj, str("leg")).to_int(); }

// Of the agent-group call objects (in row order): one ringing an agent,
// else the next in the queue, else the one waiting longest. 0 when none.
int best_queued_call(const std::vector<int32_t>& calls) {
    // The state is the outer loop, so a call ringing an agent wins even when a "next" call stands
    // earlier in the rows.
    for (const char* state : {"ringing", "next"})
        for (int c : calls)
            if (cobjs.get(c, str("is")) == state) return c;
    int best = 0;
    uint64_t best_second = 0;
    for (int c : calls) {
        if (cobjs.get(c, str("is")) != "waiting") continue;
        uint64_t second = timestamp::from_text(cobjs.get(c, str("ss"))).to_seconds();
        // The smallest start time has waited longest: of calls waiting since 100, 90 and 95, the
        // second is taken. Equal times keep the earlier row.
        if (!best || second < best_second) best = c, best_second = second;
    }
    return best;
}

// Milliseconds since the text of seconds "." milliseconds; a time in the
// future counts as 0.
int64_t age_ms(const str& since) {
    // Both times are unsigned, so they are compared before subtracting; a start in the future
    // would otherwise wrap to a huge age and pass the minimum age test.
    uint64_t now = timestamp::now().ms(), then = timestamp::from_text(since).ms();
    return now > then ? int64_t(now - then) : 0;
}

}  // namespace

int find_pickup_call(int account, int leg, const str& target, bool log_unsupported) {
    int domain = get_user_domain(account);
    // An empty or unknown target leaves wanted at 0 and the type empty, which matches none of the
    // branches below and so finds nothing.
    int wanted = target.empty() ? 0 : find_user(domain, target, false);
    str type = wanted ? users.get(wanted, str("type")) : str();
    if (!may_watch_dialog(wanted, account)) {
        log_app(7, str::format("User %s has not permission to pick up a call from %s", get_user_name(account), target));
        return 0;
    }
    if (type == "extensions") {
        for (int l : legs.select(str("ext"), decimal(wanted), INT_MAX, 0, false)) {
            // The picker's own leg is passed over, so that a user who targets the own extension
            // does not pick up the very call making the request.
            if (l == leg) continue;
            int cobj = legs.get(l, str("ref")).to_int();
            if (cobjs.get(cobj, str("type")) != c_type_attendant) continue;
            if (!attendant_is_ringing_state(cobjs.get(cobj, str("is")))) continue;
            int64_t age = age_ms(cobjs.get(cobj, str("ss")));
            // The result is the call object's primary leg, not the ringing leg l that led to it. A
            // call younger than the minimum is logged and the search goes on with the target's
            // next leg.
            if (age >= pickup_minimum_age_ms) return leg_of(cobj);
            log_app(4, str::format("Ignoring directed pickup request for call leg because the difference of %d is too short",
                                   (int)age));
        }
        return 0;
    }
    if (type == "hunts") {
        // The first call of the hunt group that is not yet connected is taken, in row order and
        // without an age test.
        for (int c : cobjs.select(str("iu"), decimal(wanted), INT_MAX, 0, false))
            if (cobjs.get(c, str("is")) != "connected") return leg_of(c);
        return 0;
    }
    if (type == "acds") {
        int c = best_queued_call(cobjs.select(str("iu"), decimal(wanted), INT_MAX, 0, false));
        return c ? leg_of(c) : 0;
    }
    if (type == "ivrnodes") {
        int c = cobjs.find(str("iu"), decimal(wanted));
        return c ? leg_of(c) : 0;
    }
    // The undirected search passes false here, so a list entry of an unsupported type is skipped
    // without a log line.
    if (log_unsupported)
        log_app(7, str::format("Cannot perform directed pick up for account %s with type %s", target, type));
    return 0;
}

int find_undirected_pickup_call(int account, int leg) {
    str pickups = get_extension_setting(account, str("pickups"));
    // A setting of blanks only counts as empty. Once it holds a name, only the listed accounts are
    // tried, in order, and the domain scan is not a fallback.
    if (!blank_words(pickups).empty()) {
        for (const str& name : blank_words(pickups))
            if (int found = find_pickup_call(account, leg, name, false)) return found;
    } else {
        // The picker's own call is never a candidate.
        int own = legs.get(leg, str("ref")).to_int();
        std::vector<int32_t> calls;
        for (int c : cobjs.select(str("domain"), decimal(get_user_domain(account)), INT_MAX, 0, false))
            if (c != own) calls.push_back(c);
        // The scan has a fixed order across the domain: unanswered hunt group calls, then ringing
        // extensions, then agent queues. A queued call is thus reached only when nothing in the
        // first two groups matches.
        for (int c : calls)
            if (cobjs.get(c, str("type")) == c_type_hunt && cobjs.get(c, str("is")) != "connected") return leg_of(c);
        for (int c : calls)
            if (cobjs.get(c, str("type")) == c_type_attendant && attendant_is_ringing_state(cobjs.get(c, str("is"))))
                return leg_of(c);
        // The queued calls of all agent groups in the domain are pooled, so the longest wait is
        // judged across groups, not within one.
        std::vector<int32_t> queued;
        for (int c : calls)
            if (cobjs.get(c, str("type")) == c_type_acd) queued.push_back(c);
        if (int c = best_queued_call(queued)) return leg_of(c);
    }
    log_app(7, str("Undirected call pickup failed"));
    return 0;
}
