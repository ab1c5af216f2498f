// Stand-in until the relay links are built: slots, destinations and listeners are linked as asked, without log lines; the batch timer starts through the send path.
#include "media/call_port.h"
#include "media/leg_media.h"

namespace {
bool valid_leg(int leg) { return leg >= 0 && leg < call_port_count; }
}  // namespace

// Takes the first free slot; when none is free it returns without a claim and the caller is not
// told.
void call_port::claim_media_slot(int source, int kind) {
    for (media_slot& slot : media_slots)
        if (slot.source < 0) {
            // Must precede the assignments, since reset writes -1 to source and kind.
            slot.reset();
            slot.source = source;
            slot.kind = kind;
            return;
        }
}

// Source and kind must both match, so freeing a leg's relay slot leaves its listener slot alone.
void call_port::free_media_slot(int source, int kind) {
    for (media_slot& slot : media_slots)
        if (slot.source == source && slot.kind == kind) {
            slot.reset();
            return;
        }
}

void connect_call_ports(int leg, const std::set<int>& legs) {
    if (!valid_leg(leg)) return;
    // All numbers are checked before anything changes, so one bad number leaves the old links
    // whole.
    for (int n : legs)
        if (!valid_leg(n)) return;
    call_port& p = call_ports[leg];
    // Only differences touch the slots: going from 2, 3 to 3, 4 frees the slot on leg 2 and claims
    // one on leg 4, while leg 3 keeps its slot and queued frames. The old set must stay in place
    // until both loops are done.
    for (int d : p.rtp_destinations)
        if (!legs.count(d)) call_ports[d].free_media_slot(leg, media_slot_rtp);
    for (int n : legs)
        if (!p.rtp_destinations.count(n)) call_ports[n].claim_media_slot(leg, media_slot_rtp);
    p.rtp_destinations = legs;
}

void call_port::add_rtp_destination(int leg) {
    // A second claim for the same destination would take up another of its slots.
    if (!valid_leg(leg) || rtp_destinations.count(leg)) return;
    call_ports[leg].claim_media_slot(index, media_slot_rtp);
    rtp_destinations.insert(leg);
}

void call_port::remove_rtp_destination(int leg) {
    if (!valid_leg(leg) || !rtp_destinations.count(leg)) return;
    call_ports[leg].free_media_slot(index, media_slot_rtp);
    rtp_destinations.erase(leg);
}

// The slot is claimed on the listening leg, with this leg as its source.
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

// An only destination that is out of range leaves other_side as it was; none or several set it to
// -1.
void call_port::find_other_side() {
    if (rtp_destinations.size() == 1 && valid_leg(*rtp_destinations.begin()))
        other_side = *rtp_destinations.begin();
    else if (rtp_destinations.size() != 1)
        other_side = -1;
}

// A running timer keeps its due time, so repeated calls cannot push the batch back.
void start_rtp_batch_timer() {
    if (rtp_batch_timer.is_running()) return;
    rtp_batch_due = rtimestamp::now() + rtimestamp::ticks10;
    rtp_batch_timer.start_at(rtp_thread_queue, rtp_batch_due, callback(&call_port::next_rtp_batch));
}
