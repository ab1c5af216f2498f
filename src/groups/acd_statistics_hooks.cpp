// Stand-in until agent groups are built: written down in groups_requests, the date of the day and zero counts.
#include "groups/acd_statistics.h"

#include "config/identity.h"
#include "core/time.h"
#include "groups/agent_groups.h"
#include "provisioning/time_zones.h"

// Has the same signature as the function in acd_statistics.cpp, so only one of the two files can
// be linked into a program.
void acd_compute_statistics(int account, email_variables& variables, bool day_end, bool html) {
    // The oldest 512 entries go when 1024 are held, so repeated calls do not let the list grow
    // without end.
    if (groups_requests.size() >= 1024) groups_requests.erase(groups_requests.begin(), groups_requests.begin() + 512);
    groups_requests.push_back(str::format("acd_compute_statistics %d %d %d", account, (int)day_end, (int)html));
    uint32_t now = (uint32_t)timestamp::now().to_seconds();
    str stamp = format_local_timestamp(day_end ? now - 1800 : now, get_domain_time_zone(get_user_domain(account)));
    // The first three words of the local time stamp become the parts of the date.
    variables[str("date")] = str::format("%s/%s/%s", stamp.word(0, ' '), stamp.word(1, ' '), stamp.word(2, ' '));
    for (const char* name : {"total_calls", "total_completed", "redirect_waiting", "redirect_ringing", "hangup_waiting",
                             "hangup_ringing", "user_interaction", "reason_soap"})
        variables[str(name)] = str("0");
    for (const char* name : {"total_ivr", "total_ring", "total_talk", "total_hold", "avg_ivr", "avg_ring", "avg_talk",
                             "avg_hold"})
        variables[str(name)] = str("00:00");
    // Without html neither key is set here, so a reader of the variables must cope with both
    // missing.
    if (html) {
        variables[str("calls")] = str();
        variables[str("agents")] = str();
    }
}
