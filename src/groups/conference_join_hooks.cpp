// Stand-in for adding a caller to a conference room until the conference handler is built: written down in groups_requests.
#include "groups/agent_groups.h"
#include "groups/conference.h"

void conference::add_caller(int account) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("conference add_caller %d %d", cobj_, account));
}
