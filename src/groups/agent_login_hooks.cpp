// Stand-in until agent groups are built: the login and logout of one agent group are only written down in groups_requests and count as done.
#include "config/identity.h"
#include "config/lookup.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"

namespace {

void note(const char* what, int agent, int queue) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("%S %d %d", what, agent, queue));
}

}  // namespace

bool acd_agent_login(int agent, int queue) {
    if (!is_acd(queue)) return false;
    note("acd_agent_login", agent, queue);
    return true;
}

bool acd_agent_logout(int agent, int queue) {
    if (!is_acd(queue)) return false;
    note("acd_agent_logout", agent, queue);
    return true;
}
