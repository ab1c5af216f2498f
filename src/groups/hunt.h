// Hunt groups ("hunt"): a call to a group of type "hunts" rings its members
// in up to three timed stages, then goes to the group's final destination
// or is refused. Built for one event from the call object's row (leg 0: the
// call object's primary leg); the destructor writes back the changed `is`,
// `if` and `i1` once. A handler that hands its call on sets cobj_ to 0.
//
// The progress is the call object's `is`: empty, "stage0" .. "stage3",
// "connected" (call pickup reads it). Stage timers are dialog timers of
// kind "next_hunt" on the caller's leg.
//
// Caller holds main_mutex.
#pragma once

#include <cstdint>

#include "core/str.h"

class hunt {
public:
    hunt(int cobj, int leg);
    ~hunt();
    hunt(const hunt&) = delete;
    hunt& operator=(const hunt&) = delete;

    // --- Events (hunt.cpp) ---------------------------------------------------
    // Black list, night service, else the first stage.
    void on_new_call();
    // A member rings: the caller hears the group's ringback.
    void on_ringing();
    // A member answered (its Call-ID); true when this answer connects.
    bool on_connected(const str& call_id);
    // A member's leg failed with the code (300 and above).
    void on_member_failure(int code, const str& call_id);
    // Only "next_hunt" moves the group on.
    void on_timeout(const str& kind);
    // True when a hold is carried out (the call is connected).
    bool on_hold();
    // The music the other side hears on hold.
    str hold_music();
    // The caller hung up (true), or a member did.
    void on_hangup(bool caller_side);
    // The file in a loop on the caller's leg with a ringing state.
    void play_ringback(const str& file);

    // --- Stages (hunt_stages.cpp) --------------------------------------------
    void next_stage();
    // True when a call was started or a member leg of an earlier stage
    // still lives.
    bool start_stage(const str& members, const str& previous, const str& duration, const str& melody);
    void give_up();
    bool member_ready(int member);

    const str& state() const { return state_; }

private:
    int hunts_row() const;

    str call_id_;
    uint32_t cobj_ = 0;
    uint32_t leg_ = 0;
    uint32_t account_ = 0;
    uint32_t domain_ = 0;
    str state_, if_, i1_;
    str loaded_is_, loaded_if_, loaded_i1_;
};

// The stage time as the timer takes it: an integer text as it is, empty
// stays empty (no timer), anything else "10".
str hunt_stage_duration(const str& text);
