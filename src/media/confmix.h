// The conference mixer: one confmix per conference, kept in confmixs by
// conference id. Members' decoded audio comes from the receive path in
// 10 ms pieces; a 20 ms tick on the media thread mixes two 10 ms steps and
// gives every member the sum of the others (plus a playing announcement)
// as linear PCM in its media slot of kind 2, which the member's own sender
// encodes. A speech gate keeps a member whose input is only the echo of
// what it hears out of the sum.
//
// Everything here runs under srv_run_mutex: ticks on the media thread
// (rtp_thread_queue), joins, leaves, mutes and announcements on the
// sip_thread_queue worker.
#pragma once

#include <cstdint>
#include <map>

#include "codecs/wav_reader.h"
#include "core/str.h"
#include "core/time.h"
#include "core/timer.h"

struct confmix_member {
    static constexpr int queue_size = 8;
    static constexpr int max_queued = 6;

    int32_t read = 0;                // positions in queue; queued = (write - read) mod 8
    int32_t write = 0;
    str queue[queue_size];           // 160-byte pieces waiting to be mixed
    str current;                     // the piece mixed in the current step, or empty
    int32_t input_level = 0;         // smoothed peak of the member's audio
    int32_t heard_level = 0;         // smoothed peak of what the member hears
    int32_t gate_threshold = 1024;   // adaptive speech threshold

    int queued() const { return ((write - read) % queue_size + queue_size) % queue_size; }
};

class confmix {
public:
    int32_t id = 0;
    timeout tick_timer;
    rtimestamp next_tick;            // due time of the next tick; 0 before the first
    wav_reader announcer;
    str announcements;               // further files, separated by spaces
    uint8_t muted = 0;               // only moderators are heard
    std::map<int, confmix_member> members;   // by leg index

    explicit confmix(int conference_id) : id(conference_id) {}
    confmix(const confmix&) = delete;
    confmix& operator=(const confmix&) = delete;
    ~confmix();

    // For an index 0 to 511 only. The member leg claims (or frees) its media
    // slot (its own index, kind 2); the first member starts the ticks, the
    // last one leaving stops them.
    void add_member(int index);
    void remove_member(int index);
    // 160 bytes of member audio; other sizes and non-members are ignored.
    void add_samples(int index, const str& pcm);
    // Empties the member's queue and both its levels (end of a telephone
    // event the member sent).
    void reset_member(int index);
    // Plays the files (separated by spaces) after the one playing.
    void add_announcement(const str& files);
    // One 10 ms mixing step.
    void mix_step();
    // Arms the next tick after one ran at now.
    void schedule_next(rtimestamp now);
    // Timer callback: two steps and the next tick; nothing for a removed id.
    static void next_sample(int conference_id);
};

// The mixers by conference id.
extern std::map<int, confmix*>& confmixs;

// The mixer of that id, or null.
confmix* find_confmix(int conference_id);
// Number of mixers, for the status dump.
int count_confmixs();
// Removes every mixer (Reset); the member legs forget their conference.
void clear_confmixs();

// The speech gate on one piece's peak: updates the member's levels and
// threshold and says whether the piece goes into the mix.
bool confmix_gate(confmix_member& member, int peak);
// The largest signed sample of a 16-bit PCM piece, 0 when all are negative.
int confmix_peak(const str& pcm);
