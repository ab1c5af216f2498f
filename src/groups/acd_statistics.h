// The statistics of an agent group for one local calendar day, drawn from
// the call records in `cdri` and the login journal in `login`: counts by
// outcome, total and average times, one HTML row per call and per agent.
// Consumers: the queue report mail, the queue's page and the web client.
//
// Caller holds main_mutex; only reads tables.
#pragma once

#include <cstdint>

#include "messaging/email_templates.h"

// Fills date ("%s/%s/%s"), the call counts, the total and average times and
// "agents"; with call_rows also "calls". With previous_day the day is that
// of 30 minutes ago (the day just ended, shortly after midnight), else
// today. Scans the queue's records newest first and stops at the first one
// of an earlier day.
void acd_compute_statistics(int queue, email_variables& result, bool previous_day, bool call_rows);

// The agent's login periods in the queue on the local day beginning at
// day_start_ms: "08:02-12:00 12:31-17:05 (08:32 / 09:03)" (time logged in /
// span from the first login to the last logout); empty without a period.
str acd_agent_work_times(int agent, int queue, uint64_t day_start_ms);

// Seconds as "MM:SS", from one hour on "H:MM:SS"; 0 (or less) is empty.
str acd_format_duration(int64_t seconds);

// What one `cdri` row says, shared with the call lists.
struct acd_record_times {
    int64_t waiting = 0, ringing = 0, talking = 0, hold = 0;   // rounded seconds
    uint32_t record_time = 0;   // whole seconds of `s` plus waiting, ringing and talking
};
acd_record_times acd_read_record_times(int cdri_row);
