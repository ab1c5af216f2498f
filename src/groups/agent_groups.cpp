#include "groups/agent_groups.h"

#include "config/table.h"

std::vector<str> groups_requests;

namespace {

// Nothing reads these in a running process yet: keep only the newest.
void keep_recent(std::vector<str>& v, const str& line) {
    if (v.size() >= 1024) v.erase(v.begin(), v.begin() + 512);
    v.push_back(line);
}

}  // namespace

bool acd_agent_login_all(int account) {
    keep_recent(groups_requests, str::format("acd_agent_login_all %d", account));
    return false;
}

bool acd_agent_logout_all(int account) {
    keep_recent(groups_requests, str::format("acd_agent_logout_all %d", account));
    return false;
}

void acd_record_login_action_all(int account, const str& reason, const str& action) {
    keep_recent(groups_requests, str::format("acd_record_login_action_all %d %s %s", account, reason, action));
}
