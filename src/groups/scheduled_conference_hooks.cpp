// Stand-in for the removal of a scheduled conference until scheduled conferences are built: only the schedules row is deleted.
#include "config/table.h"
#include "groups/agent_groups.h"

void delete_scheduled_conference(int schedule) {
    if (schedule > 0) schedules.delete_row(schedule);
}
