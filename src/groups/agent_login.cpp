// Logging one agent into or out of one agent group: the queue's jump
// patterns decide who may, ipos where a new agent goes, minstaff how many
// must stay. Every change is journalled in table login.
#include <vector>

#include "config/identity.h"
#include "config/lookup.h"
#include "config/pattern.h"
#include "config/table.h"
#include "core/log.h"
#include "core/text.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"
#include "messaging/account_events.h"
#include "sip/constants.h"

namespace {

// The words of a queue's agents list.
std::vector<str> agent_words(int record) { return split_to_list(acds.get(record, str("agents")), " \t"); }

// The agent's name matches one of the queue's jump patterns; an empty list
// lets nobody in or out.
bool may_change(int record, const str& agent_name) {
    for (const str& pattern : split_to_list(acds.get(record, str("jump")), " \t"))
        if (match_number_pattern(agent_name, pattern)) return true;
    return false;
}

int queue_record(int queue) { return is_acd(queue) ? users.get(queue, str("id")).to_int() : 0; }

}  // namespace

bool acd_agent_login(int agent, int queue) {
    int record = queue_record(queue);
    str agent_name = get_user_name(agent);
    str queue_name = get_user_name(queue);
    if (!may_change(record, agent_name)) {
        log_app(8, str::format("Agent %s is not allowed to login %s", agent_name, queue_name));
        return false;
    }
    int domain = get_user_domain(agent);
    str list;
    bool already = false;
    for (const str& word : agent_words(record)) {
        if (find_user(domain, word, false) == agent) {
            already = true;
            break;
        }
        if (!list.empty()) list += " ";
        list += word;
    }
    acd_record_login_action(agent, queue, str(), login_action_login);
    if (already) return true;
    if (acds.get(record, str("ipos")) == "false") {
        if (!list.empty()) list += " ";
        list += agent_name;
    } else {
        list = list.empty() ? agent_name : agent_name + " " + list;
    }
    acds.set(record, str("agents"), list, true, true);
    refresh_button_states(agent);
    log_app(8, str::format("Agent %s is logged into %s", agent_name, queue_name));
    return true;
}

bool acd_agent_logout(int agent, int queue) {
    int record = queue_record(queue);
    str agent_name = get_user_name(agent);
    str queue_name = get_user_name(queue);
    if (!may_change(record, agent_name)) {
        log_app(8, str::format("Agent %s is not allowed to logout from %s", agent_name, queue_name));
        return false;
    }
    int domain = get_user_domain(agent);
    str list;
    int remaining = 0;
    bool found = false;
    for (const str& word : agent_words(record)) {
        // Every word naming the agent goes; words naming no account stay
        // and count as staff.
        if (find_user(domain, word, false) == agent) {
            found = true;
            continue;
        }
        if (!list.empty()) list += " ";
        list += word;
        remaining++;
    }
    if (!found) {
        log_app(8, str::format("Agent %s is not logged out of %s (was not logged in)", agent_name, queue_name));
        return false;
    }
    int minstaff = acds.get(record, str("minstaff")).to_int();
    if (remaining < minstaff) {
        log_app(5, str::format("Agent %s attempted to to log out from %s, but the minimum number of %d agents in the "
                               "queue does not allow that",
                               agent_name, queue_name, minstaff));
        return false;
    }
    acd_record_login_action(agent, queue, login_action_logout, login_action_logout);
    acds.set(record, str("agents"), list, true, true);
    refresh_button_states(agent);
    log_app(8, str::format("Agent %s is logged out of %s", agent_name, queue_name));
    return true;
}
