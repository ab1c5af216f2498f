/*
 * Logs an agent in to or out of the agent groups of the account's domain and keeps a journal of
 * login periods in `login`. The functions for all groups walk the domain's groups and call the
 * single-group function for each one. A journal row holds agent `e`, group `g`, start `s`, end `n`
 * and logout reason `r`; a row without `n` is an open period. Changing the login state and writing
 * the journal are separate paths here, and each journal entry ends by pruning the agent's old
 * periods in that group.
 */
#include "groups/agent_groups.h"

#include <climits>

#include "config/identity.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "groups/agent_membership.h"
#include "provisioning/local_day.h"
#include "config/time_zones.h"
#include "sip/constants.h"

namespace {

// The agent groups of the account's domain, ascending account id.
std::vector<int32_t> domain_queues(int account) {
    // An id below 1 gives no groups, so the functions for all groups then do nothing.
    if (account <= 0) return {};
    str domain = str::format("%d", get_user_domain(account));
    return users.select2(str("domain"), domain, str("type"), str("acds"), INT_MAX, 0, false);
}

// Periods of the agent in the queue that ended before the local day began
// go; the first open period ends the pass, so it and all after it stay.
void prune_journal(int agent, const str& e, const str& g, timestamp now) {
    str zone = get_domain_time_zone(get_user_domain(agent));
    uint64_t day_start = local_day_start((uint32_t)now.to_seconds(), zone).start_ms;
    for (int32_t row : login.select2(str("e"), e, str("g"), g, INT_MAX, 0, false)) {
        str end = login.get(row, str("n"));
        if (end.empty()) return;
        if (timestamp::from_text(end).ms() <= day_start) login.delete_row(row);
    }
}

}  // namespace

bool acd_agent_login_all(int account) {
    bool any = false;
    // There is no early exit: the remaining groups are tried after one has succeeded, and the
    // result says only that at least one did.
    for (int queue : domain_queues(account))
        if (acd_agent_login(account, queue)) any = true;
    return any;
}

bool acd_agent_logout_all(int account) {
    bool any = false;
    for (int queue : domain_queues(account))
        if (acd_agent_logout(account, queue)) any = true;
    return any;
}

void acd_record_login_action(int agent, int queue, const str& reason, const str& action) {
    timestamp now = timestamp::now();
    str now_text = now.to_text();
    str e = str::format("%d", agent), g = str::format("%d", queue);
    int newest = login.find_last2(str("e"), e, str("g"), g);
    // Only the newest row is tested. A login while it is still open writes nothing, so the running
    // period keeps its start.
    bool open = newest && login.get(newest, str("n")).empty();
    if (action == login_action_login) {
        if (!open) {
            int row = login.create_row(false);
            login.set(row, str("e"), e, false, false);
            login.set(row, str("g"), g, false, false);
            login.set(row, str("s"), now_text, false, false);
            login.save_row(row, false);
        }
    } else if (open) {
        login.set(newest, str("n"), now_text, false, false);
        login.set(newest, str("r"), reason, false, false);
        login.save_row(newest, false);
    } else if (!newest) {
        // A first logout without any row still gets one, with no `s`; acd_agent_work_times counts
        // it from midnight. If the newest row is already closed, a logout writes nothing.
        int row = login.create_row(false);
        login.set(row, str("e"), e, false, false);
        login.set(row, str("g"), g, false, false);
        login.set(row, str("n"), now_text, false, false);
        login.set(row, str("r"), reason, false, false);
        login.save_row(row, false);
    }
    prune_journal(agent, e, g, now);
}

void acd_record_login_action_all(int account, const str& reason, const str& action) {
    for (int queue : domain_queues(account)) acd_record_login_action(account, queue, reason, action);
}

void acd_logout_unanswering_agents(int cobj, int queue) {
    int record = users.get(queue, str("id")).to_int();
    // Only the exact text "false" turns this off; an empty column leaves it on.
    if (acds.get(record, str("logout")) == "false") return;
    int caller_leg = cobjs.get(cobj, str("leg")).to_int();
    for (int32_t leg : legs.select(str("ref"), str::format("%d", cobj), INT_MAX, 0, false)) {
        if (leg == caller_leg) continue;
        int agent = legs.get(leg, str("ext")).to_int();
        if (agent <= 0) continue;
        str name = get_user_name(agent);
        // Not answering in one queue logs the agent out across the groups of the domain, not just
        // this one.
        if (acd_agent_logout_all(agent))
            log_app(5, str::format("Logout Agent %s who did not answer the call", name));
        else
            log_app(5, str::format("Could not logout Agent %s. Check agent group settings", name));
    }
}

// Inside this function the parameter hides the `login` table.
void acd_agent_set_login_all(int account, bool login) {
    if (login)
        acd_agent_login_all(account);
    else
        acd_agent_logout_all(account);
}

void acd_record_dnd_change(int account, const str& column, const str& value) {
    if (column != "dnd") return;
    // This writes the journal only and does not call the login or logout functions. Any value
    // other than "false" is passed on as a logout.
    acd_record_login_action_all(account, str("dnd"), value == "false" ? str("login") : str("logout"));
}
