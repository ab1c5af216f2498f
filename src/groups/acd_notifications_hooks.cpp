// Stand-in for the notifications of queue events and the connect e-mail until they are built: written down in groups_requests.
#include "groups/acd.h"
#include "groups/acd_notifications.h"
#include "groups/agent_groups.h"

void acd::post_welcome(int queue, int cobj, const str& state, const str& reason) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("acd post_welcome %d %d %s %s", queue, cobj, state, reason));
}

void acd_send_connect_email(int cobj, int queue, int agent) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("acd connect_email %d %d %d", cobj, queue, agent));
}
