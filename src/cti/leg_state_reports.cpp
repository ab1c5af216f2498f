// Stand-in for the CSTA and TAPI leg reports until those servers are built: written down and logged.
#include "cti/leg_state_reports.h"

#include "config/table.h"
#include "core/log.h"
#include "cti/device_events.h"

namespace {

void write_down(const str& line) {
    if (cti_requests.size() >= 1024) cti_requests.erase(cti_requests.begin(), cti_requests.begin() + 512);
    cti_requests.push_back(line);
    if (log_enabled(LOG_APP, 9)) write_log(LOG_APP, 9, line, str::null);
}

}  // namespace

void csta_report_leg_state(int leg, const str& from, const str& extra, const str& cause) {
    write_down(str::format("csta_report_leg_state %d %s %s", leg, cause, legs.get(leg, str("state"))));
}

void tapi_send_call_state(int leg, const str& tapi_reference) {
    write_down(str::format("tapi_send_call_state %d %s %s", leg, tapi_reference, legs.get(leg, str("state"))));
}
