// Stand-in until agent groups are built: the login and logout of one queue are only written down in groups_requests.
#include "config/identity.h"
#include "groups/agent_groups.h"
#include "groups/agent_membership.h"

namespace {

void note(const char* what, int agent, int queue) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("%S %d %d", what, agent, queue));
}

}  // namespace

bool acd_agent_login(int agent, int queue) {
    note("acd_agent_login", agent, queue);
    return false;
}

bool acd_agent_logout(int agent, int queue) {
    note("acd_agent_logout", agent, queue);
    return false;
}
