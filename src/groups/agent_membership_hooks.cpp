// Stand-in for the agents of a single agent group until the queues are built: nobody is an agent yet, a login or logout of an agent group is written down in groups_requests and counts as done.
#include "config/table.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"

namespace {

bool is_agent_group(int group) { return group > 0 && users.get(group, str("type")) == "acds"; }

void note(const char* what, int account, int group) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("%S %d %d", what, account, group));
}

}  // namespace

bool is_acd_agent(int) { return false; }
bool acd_has_agent(int, int) { return false; }

bool acd_agent_login(int account, int group) {
    if (!is_agent_group(group)) return false;
    note("acd_agent_login", account, group);
    return true;
}

bool acd_agent_logout(int account, int group) {
    if (!is_agent_group(group)) return false;
    note("acd_agent_logout", account, group);
    return true;
}
