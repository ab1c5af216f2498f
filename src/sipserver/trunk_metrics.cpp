#include "sipserver/trunk.h"

void trunk_metrics::request_sent_to(const str& host, rtimestamp now) {
    request_sent = now;
    registrar_host = host;
}

str trunk_metrics::response(int status, int refresh, rtimestamp now) {
    if (request_sent == rtimestamp() || status < 200) return str();
    int64_t delay = now.ms_since(request_sent);
    // A clock that jumps, or a registrar that never answered for weeks,
    // must not wrap the sums.
    if (delay < 0) delay = 0;
    if (delay > 3600000) delay = 3600000;
    last_delay_ms = (int)delay;
    request_sent = rtimestamp();
    last_status = status;
    if (status > 299) {
        failure_count++;
        if (status == 408) timeout_count++;
        if (status == 401 || status == 407) auth_failure_count++;
    } else {
        // Kept below INT_MAX: a sum of at most 500 hours of delays.
        if (delay_sum_ms < 1800000000 - last_delay_ms) {
            delay_sum_ms += last_delay_ms;
            delay_count++;
        }
        success_count++;
    }
    str report;
    if (interval <= refresh)
        report = format(true);
    else if (period_start != rtimestamp() && now.seconds_since(period_start) >= interval)
        report = format(false);
    else if (period_start == rtimestamp())
        period_start = now;
    if (!report.empty()) {
        period_start = now;
        delay_sum_ms = delay_count = success_count = failure_count = timeout_count = auth_failure_count = 0;
    }
    return report;
}

str trunk_metrics::format(bool per_registration) const {
    str out("x-RegData: RPN=");
    out += registrar_host;
    out += "\r\n";
    if (per_registration) {
        out += "x-RegMetrics:";
        out += str::format(" RRD=%d RRS=%d\r\n", last_delay_ms, last_status);
        return out;
    }
    int mean = delay_count == 0 ? 0 : (delay_sum_ms + delay_count / 2) / delay_count;
    out += str::format("x-RegIntMetrics: RMD=%d RSC=%d", mean, success_count);
    if (failure_count > 0) out += str::format(" RFC=%d", failure_count);
    if (timeout_count > 0) out += str::format(" RFT=%d", timeout_count);
    if (auth_failure_count > 0) out += str::format(" RFU=%d", auth_failure_count);
    out += str::format(" RDU=%d\r\n", 0);
    return out;
}
