// Stand-in for tapping calls until the conference mixer's taps are built: each request is written down in groups_requests, nothing is tapped (false).
#include "groups/agent_groups.h"
#include "groups/call_tap.h"

bool tap_call(int tapped_leg, int tapping_leg, const str& mode) {
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("tap_call %d %d %s", tapped_leg, tapping_leg, mode));
    return false;
}
