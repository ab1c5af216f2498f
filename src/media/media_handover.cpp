// Handing what one leg hears over to another (MoveIVR): the play list with
// its shared reader, the music on hold with its ramp, the recordings with
// their shared writers, the conference, and the dialog and ring timers,
// which from then on name the new leg.
//
// Runs on the sip_thread_queue worker under srv_run_mutex.
#include "media/call_port.h"

void call_port::copy_media_state(call_port& other) {
    if (&other == this) return;
    play_text = other.play_text;
    play_queue = other.play_queue;
    player = other.player;
    play_loop = other.play_loop;
    play_alert = other.play_alert;
    play_open_failed = other.play_open_failed;
    analyse_dtmf = other.analyse_dtmf;
    moh_source = other.moh_source;
    moh_gain = other.moh_gain;
    moh_step = other.moh_step;
    moh_target = other.moh_target;
    moh_file = other.moh_file;
    recordings = other.recordings;

    // What this leg relayed so far no longer goes anywhere.
    for (int d : rtp_destinations)
        if (d >= 0 && d < call_port_count) call_ports[d].free_media_slot(index, media_slot_rtp);
    rtp_destinations.clear();

    set_conference(other.conference_id);

    // The timers keep their due times but report this leg.
    clear_dialog_timeouts();
    for (const auto& entry : other.dialog_timers) {
        rtimestamp due = entry.second.due_time();
        callback cb = entry.second.pending_callback();
        if (due == rtimestamp() || cb.kind != callback::k_text3) continue;
        cb.text1 = str(index, 1);
        dialog_timers[entry.first].start_at(sip_thread_queue, due, cb);
    }
    ring_timer.cancel();
    rtimestamp ring_due = other.ring_timer.due_time();
    if (ring_due != rtimestamp())
        ring_timer.start_at(sip_thread_queue, ring_due, callback(&call_port::cancel_timeout_proc, index));

    update_passthrough_mode();
}
