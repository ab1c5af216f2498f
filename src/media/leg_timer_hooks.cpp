// Stand-in until the leg timers end legs: the timers are armed, their expiry is only logged.
#include "core/log.h"
#include "media/call_port.h"

// The callback is given the slot number rather than a pointer to the leg, and the period stays
// readable in media_timeout.
void call_port::set_rtp_timeout(uint32_t seconds) {
    media_timeout = seconds;
    media_timer.start(sip_thread_queue, rtimestamp::from_seconds((int)seconds), callback(&call_port::rtp_hangup, index));
}

void call_port::set_duration_timeout(int seconds, const str& label) {
    duration_label = label;
    duration_timer.start(sip_thread_queue, rtimestamp::from_seconds(seconds), callback(&call_port::abs_hangup, index));
}

// The slot number is range checked before use. Expiry neither arms the timer again nor changes the
// leg.
void call_port::rtp_hangup(int slot) {
    if (slot < 0 || slot >= call_port_count) return;
    if (log_enabled(LOG_MEDIA, 5))
        write_log(LOG_MEDIA, 5, str::format("Leg %d: media time-out, leg not ended yet", slot), str::null);
}

// Works like rtp_hangup; duration_label is stored when arming but does not appear in this log
// line.
void call_port::abs_hangup(int slot) {
    if (slot < 0 || slot >= call_port_count) return;
    if (log_enabled(LOG_MEDIA, 5))
        write_log(LOG_MEDIA, 5, str::format("Leg %d: maximum call duration, leg not ended yet", slot), str::null);
}
