// The timers of a leg: the call-control half's dialog timers, the maximum
// call duration and the media time-out with its supervision (no media, a
// one-way call, a hang-up tone). All of them run on sip_thread_queue, whose
// worker holds srv_run_mutex, and carry the leg number, never a pointer;
// call_port::reset cancels them all, so no callback meets a reused slot.
#include "config/settings.h"
#include "config/settings_catalogue.h"
#include "core/ip.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/timer.h"
#include "link/admin_notices.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "sip/constants.h"
#include "core/server_lock.h"

namespace {

const str reason_duration("Preemption;cause=3;text=\"Maximum Call Duration\"");
const str reason_busy_tone("Preemption;cause=3;text=\"Busy Tone\"");
const str reason_no_media("Preemption;cause=3;text=\"No Media\"");
const str reason_media_timeout("Preemption;cause=3;text=\"Media Timeout\"");

}  // namespace


// --- dialog timers -------------------------------------------------------------------

void call_port::set_dialog_timeout(int32_t delay_ms, const str& id, const str& arg2) {
    timeout& t = dialog_timers[id];
    t.start(sip_thread_queue, rtimestamp::from_ms(delay_ms > 0 ? delay_ms : 0),
            callback(on_timeout, str(index, 1), id, arg2));
}

void call_port::cancel_dialog_timeout(const str& id) {
    auto it = dialog_timers.find(id);
    if (it == dialog_timers.end()) return;
    it->second.cancel();
    dialog_timers.erase(it);
}

void call_port::clear_dialog_timeouts() {
    for (auto& entry : dialog_timers) entry.second.cancel();
    dialog_timers.clear();
}

void call_port::on_timeout(const str& slot_text, const str& id, const str& arg2) {
    if (!slot_text.is_integer()) return;
    int slot = slot_text.to_int();
    call_port* leg = used_call_port(slot);
    if (!leg) return;
    auto it = leg->dialog_timers.find(id);
    if (it == leg->dialog_timers.end()) return;
    ctrl_dialog_timout_report(slot, id, arg2);
    leg->dialog_timers.erase(it);
}

// --- maximum call duration --------------------------------------------------------------

void call_port::set_duration_timeout(int seconds, const str& label) {
    duration_label = label;
    duration_timer.start(sip_thread_queue, rtimestamp::from_seconds(seconds), callback(abs_hangup, index));
}

void call_port::abs_hangup(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg) {
        log_media(2, str::format("Maximum call duration: Call %d not found", slot));
        return;
    }
    log_media(5, str::format("%s on %s", leg->duration_label, leg->call_id));
    leg->bye_reason = reason_duration;
    leg->disconnect(hangup_reason_callduration);
}

// --- media time-out -------------------------------------------------------------------------

void call_port::set_rtp_timeout(uint32_t seconds) {
    assert_locked(srv_run_mutex, "set_rtp_timeout");
    // A pending busy-tone hang-up cannot be postponed.
    if (tone_detector.hangup_tone) return;
    media_timeout = seconds;
    media_timer.start(sip_thread_queue, rtimestamp::from_seconds((int)seconds), callback(rtp_hangup, index));
}

void call_port::rtp_hangup(int slot) {
    call_port* leg = used_call_port(slot);
    if (!leg) {
        log_media(2, str::format("RTP Timeout: Call %d not found", slot));
        return;
    }
    // Armed once per period: when media came since, wait for the rest of
    // the period counted from the last datagram.
    if (leg->last_media_time != rtimestamp()) {
        rtimestamp deadline = leg->last_media_time + rtimestamp::from_seconds((int)leg->media_timeout);
        rtimestamp now = rtimestamp::now();
        if (deadline > now) {
            leg->media_timer.start(sip_thread_queue, deadline - now, callback(rtp_hangup, slot));
            return;
        }
    }
    if (leg->disconnecting) {
        // Its BYE or CANCEL went unanswered: the leg ends here, with the
        // reason it was given when it began to end.
        str report = leg->build_vq_report();
        ctrl_dialog_hangup(slot, leg->hangup_reason, report);
        release_call_port(slot);
        return;
    }
    str reason;
    if (leg->tone_detector.hangup_tone) {
        leg->bye_reason = reason_busy_tone;
        reason = hangup_reason_busydetected;
        if (log_enabled(LOG_MEDIA, 8))
            write_log(LOG_MEDIA, 8,
                      str::format("Tone: Hangup tone detected on call from %s to %s", leg->local_party.uri().get_user(),
                                  leg->remote_party.uri().get_user()),
                      str::null);
    } else if (leg->media_watch == 1 && leg->connected_time != rtimestamp()) {
        str local = leg->local_party.uri().print();
        str remote = leg->remote_party.uri().print();
        if (leg->tx_packets != 0) {
            leg->bye_reason = reason_no_media;
            reason = hangup_reason_nomedia;
            str subject("RTP timeout");
            log_media(5, subject);
            str body = str::format(
                "The call between %s and %s has been disconnected because of media timeout (%d seconds), %d/%d "
                "packets have been received/sent\r\n",
                local, remote, leg->media_timeout, leg->rx_packets, leg->tx_packets);
            ctrl_admin_email(get_setting_name(s_email_rtp_timeout), subject, body, leg->sip_trace);
        } else {
            leg->bye_reason = reason_media_timeout;
            reason = hangup_reason_oneway;
            str subject("Unconnected call");
            log_media(5, subject);
            str body = str::format(
                "The call between %s and %s has been disconnected because media session was not established "
                "(source=%s).\r\n\r\n",
                local, remote, address_to_text(leg->request_source));
            ctrl_admin_email(get_setting_name(s_email_call_timeout), subject, body, leg->sip_trace);
        }
    }
    leg->disconnect(reason);
    leg->sending_active = 0;
}
