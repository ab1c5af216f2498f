/*
 * Decides membership by comparing account ids, not texts, so an agent matches under whichever of
 * its names the list holds.
 */
#include "config/agent_membership.h"

#include <climits>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/table.h"
#include "core/text.h"

bool acd_has_agent(int agent, int queue) {
    if (agent <= 0 || !is_acd(queue)) return false;
    // The id cell of the queue's users row is the row number of its record in acds.
    int record = users.get(queue, str("id")).to_int();
    int domain = get_user_domain(agent);
    for (const str& word : split_to_list(acds.get(record, str("agents")), " \t"))
        if (find_user(domain, word, false) == agent) return true;
    return false;
}

bool is_acd_agent(int agent) {
    if (agent <= 0) return false;
    str domain = str::format("%d", get_user_domain(agent));
    for (int queue : users.select2(str("domain"), domain, str("type"), str("acds"), INT_MAX, 0, false))
        if (acd_has_agent(agent, queue)) return true;
    return false;
}
