// The SIP trace of one leg: every message of the leg, with a time stamp in
// the zone of setting timezone, up to 64 KiB, then one marker line. The
// trace travels as the attachment of the administrator e-mails about calls
// that lost their media, so SDES keys are masked on the way in.
#include "config/settings.h"
#include "core/log.h"
#include "core/time.h"
#include "media/call_port.h"
#include "media/sip_trace.h"
#include "config/time_zones.h"

namespace {

const str trace_marker("[...]\r\n");
constexpr int trace_limit = 65536;

}  // namespace

str sip_trace_stamp(uint64_t utc_seconds) {
    local_time t = utc_to_local_time((uint32_t)utc_seconds, get_setting(s_timezone));
    return str::format("%d/%d/%d %s:%s:%s", t.year, t.month, t.day, str(t.hour, 2), str(t.minute, 2),
                       str(t.second, 2));
}

void call_port::trace_sip_packet(const str& text, const str& direction, const str& address) {
    str shown = mask_sdes_keys(text);
    if (get_setting(s_sip_log_collection) != "false") {
        if (sip_trace.length() < trace_limit && !shown.empty()) {
            str stamp = sip_trace_stamp(timestamp::now().to_seconds());
            sip_trace += str::format("%s %s: %s (%d bytes)\r\n", stamp, direction, address, shown.length());
            sip_trace += shown;
        } else if (sip_trace.right(trace_marker.length()) != trace_marker) {
            sip_trace += trace_marker;
        }
    }
    if (get_setting(s_log_sip_dialog) == "false" && !is_on_sip_watchlist(address)) return;
    if (log_enabled(LOG_SIP, 5)) write_log(LOG_SIP, 5, str::format("SIP %s %s:", direction, address), shown);
}
