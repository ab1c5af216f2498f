// Media relay links between legs: the legs a leg's media goes to, the legs
// that monitor it, the remembered other side, the media slots those links
// hold on the receiving legs, and the choice between RTP pass-through and
// the media-aware mode.
#include "config/settings.h"
#include "core/log.h"
#include "core/timer.h"
#include "media/call_port.h"
#include "media/rtp_send_hooks.h"

// Leg numbers index call_ports directly, so they are checked against 0 to call_port_count - 1
// before use.
static bool valid_leg(int leg) { return leg >= 0 && leg < call_port_count; }

void call_port::claim_media_slot(int source, int kind) {
    for (media_slot& slot : media_slots) {
        if (slot.source >= 0) continue;
        // Empties the queue and sets source and kind to -1, so it has to come before the new owner
        // is written.
        slot.reset();
        slot.source = source;
        slot.kind = kind;
        return;
    }
}

// Frees at most one slot, the first that matches both source and kind; without a match nothing
// happens.
void call_port::free_media_slot(int source, int kind) {
    for (media_slot& slot : media_slots) {
        if (slot.source != source || slot.kind != kind) continue;
        slot.reset();
        return;
    }
}

void connect_call_ports(int leg, const std::set<int>& legs) {
    if (!valid_leg(leg)) return;
    // One bad number refuses the whole set.
    for (int n : legs) {
        if (valid_leg(n)) continue;
        if (log_enabled(LOG_GENERAL, 1))
            write_log(LOG_GENERAL, 1, str::format("Attempt to send to port %s failed", str(n, 0)), str::null);
        return;
    }
    call_port& port = call_ports[leg];
    // Legs in both the old and the new set are skipped by both loops, so their slots keep the
    // queued frames. Freeing comes before claiming, and the stored set is replaced last because
    // both loops compare against it.
    for (int d : port.rtp_destinations)
        if (!legs.count(d) && valid_leg(d)) call_ports[d].free_media_slot(leg, media_slot_rtp);
    for (int n : legs)
        if (!port.rtp_destinations.count(n)) call_ports[n].claim_media_slot(leg, media_slot_rtp);
    port.rtp_destinations = legs;
}

void call_port::add_rtp_destination(int leg) {
    if (!valid_leg(leg) || rtp_destinations.count(leg)) return;
    // Without a free slot on the destination the link is still recorded.
    call_ports[leg].claim_media_slot(index, media_slot_rtp);
    rtp_destinations.insert(leg);
}

// Leaves the pass-through mode alone, unlike the listener functions; callers that change
// destinations refresh it themselves.
void call_port::remove_rtp_destination(int leg) {
    if (!valid_leg(leg) || !rtp_destinations.count(leg)) return;
    call_ports[leg].free_media_slot(index, media_slot_rtp);
    rtp_destinations.erase(leg);
}

// The listening leg holds the slot and this leg holds the set entry, so both must change together.
// The mode is refreshed because a leg with listeners cannot pass through.
void call_port::add_listener(int leg) {
    if (!valid_leg(leg) || listeners.count(leg)) return;
    call_ports[leg].claim_media_slot(index, media_slot_listener);
    listeners.insert(leg);
    update_passthrough_mode();
}

void call_port::remove_listener(int leg) {
    if (!valid_leg(leg) || !listeners.count(leg)) return;
    call_ports[leg].free_media_slot(index, media_slot_listener);
    listeners.erase(leg);
    update_passthrough_mode();
}

// Remembers the peer only while there is exactly one destination; with none or several it becomes
// -1.
void call_port::find_other_side() {
    if (rtp_destinations.size() != 1) {
        other_side = -1;
        return;
    }
    int only = *rtp_destinations.begin();
    if (valid_leg(only)) other_side = only;
}

// Chooses the mode from the leg's current state, so it has to run after that state has changed.
// With the setting at "false" it returns early and the present mode stays.
void call_port::update_passthrough_mode() {
    if (get_setting(s_allow_pass_through) == "false") return;
    // Playing, music on hold, recording, monitoring, hold, a conference or a second destination
    // each rule out pass-through.
    bool candidate = play_text.empty() && moh_file.empty() && recordings.empty() && listeners.empty() &&
                     !on_hold && conference_id == 0 && rtp_destinations.size() <= 1;
    // Slots of every kind count: one relay source gives 1 and allows pass-through, while a relay
    // plus a monitored leg gives 2 and forces mode 0.
    int claimed = 0;
    for (const media_slot& slot : media_slots)
        if (slot.source >= 0) claimed++;
    unsigned mode = candidate && claimed == 1 ? 1 : 0;
    // An unchanged mode ends here, so the log line and the timer start happen only on a real
    // switch.
    if (mode == passthrough) return;
    passthrough = mode;
    if (mode == 0) {
        if (log_enabled(LOG_MEDIA, 7))
            write_log(LOG_MEDIA, 7, str::format("%s: Media-aware pass-through mode", call_id), str::null);
        // Leaving pass-through needs a batch queued, as the leg may have been relaying without
        // one.
        start_rtp_batch_timer();
    } else {
        if (log_enabled(LOG_MEDIA, 7))
            write_log(LOG_MEDIA, 7, str::format("%s: RTP pass-through mode", call_id), str::null);
    }
}

// A batch already queued keeps its due time; otherwise one is queued ticks10 from now.
void start_rtp_batch_timer() {
    if (rtp_batch_queued()) return;
    queue_rtp_batch(rtimestamp::now() + rtimestamp::ticks10);
}
