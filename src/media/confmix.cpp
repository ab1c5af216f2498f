// The conference mixer and the legs' way into it (call_port::set_conference
// and the receive path's feed).
#include "media/confmix.h"

#include <cstring>

#include "codecs/codec_table.h"
#include "config/settings.h"
#include "core/log.h"
#include "media/call_port.h"
#include "media/conference_feed.h"
#include "media/leg_media.h"
#include "media/media_slot.h"

// Never destroyed: legs leave their conference from their destructors,
// which may run after this file's statics at exit.
std::map<int, confmix*>& confmixs = *new std::map<int, confmix*>();

namespace {

// 10 ms at 8000 samples a second is 80 samples, or 160 bytes at 16 bits; a 20 ms tick covers two
// steps.
const int step_samples = 80;
const int step_bytes = 160;
const int tick_ms = 20;

bool valid_leg(int index) { return index >= 0 && index < call_port_count; }

// A piece as samples (host byte order, as all PCM inside the legs).
void load_samples(const str& pcm, int16_t* out) { memcpy(out, pcm.data(), step_bytes); }

int32_t clip16(int32_t v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : v; }

// The first word of a blank-separated list; the list keeps the rest.
str take_first_word(str& list) {
    // For "a.wav b.wav" the result is a.wav and the list becomes b.wav; an empty list gives an
    // empty word.
    str rest = list.trim(str::lws);
    int blank = rest.find(" ");
    str first = blank < 0 ? rest : rest.left(blank);
    list = blank < 0 ? str() : rest.substr(blank + 1).trim(str::lws);
    return first;
}

int conference_timeout_seconds() {
    str text = get_setting(s_timeout_conference);
    int seconds = text.is_integer() ? text.to_int() : 0;
    return seconds < 10 ? 10 : seconds;
}

}  // namespace

int confmix_peak(const str& pcm) {
    int16_t samples[step_samples];
    int n = pcm.length() / 2;
    if (n > step_samples) n = step_samples;
    memcpy(samples, pcm.data(), (size_t)n * 2);
    int peak = 0;
    for (int i = 0; i < n; i++) peak = samples[i] > peak ? samples[i] : peak;
    return peak;
}

// A rise takes in an eighth of the new peak and a fall 1/128, so speech opens the gate quickly and
// short pauses do not close it. From level 0, a peak of 8000 gives 1000 and a second one 1875,
// past the starting threshold of 1024.
bool confmix_gate(confmix_member& m, int p) {
    if (p > m.input_level)
        m.input_level = (7 * m.input_level + p) / 8;
    else
        m.input_level = (127 * m.input_level + p) / 128;
    if (m.input_level >= m.gate_threshold) {
        // The threshold only creeps up for a member far above it.
        if (m.input_level > 4 * m.gate_threshold) m.gate_threshold = (256 * m.gate_threshold) / 255;
        return true;
    }
    // Below the threshold a piece still passes if its peak or level exceeds half of what the
    // member hears, or if the conference is quiet. With threshold 1024, level 900 and heard level
    // 4000, a peak of 1500 lifts the level to 975 and the piece is held back.
    if (p > m.heard_level / 2 || m.input_level > m.heard_level / 2 || m.heard_level <= 1023) return true;
    // Quiet input under a loud conference is its echo.
    if (m.gate_threshold > 1024) m.gate_threshold = (2047 * m.gate_threshold) / 2048;
    return false;
}

confmix::~confmix() {
    tick_timer.cancel();
    announcer.release();
}

void confmix::add_member(int index) {
    if (!valid_leg(index)) return;
    // Taken before the insert makes the map non-empty; only the first member may start the timer.
    bool first = members.empty();
    members[index] = confmix_member();
    call_ports[index].claim_media_slot(index, media_slot_conference);
    if (first) {
        rtimestamp now = rtimestamp::now();
        next_tick = now + rtimestamp::from_ms(tick_ms);
        tick_timer.start_at(rtp_thread_queue, next_tick, callback(&confmix::next_sample, id));
    }
}

void confmix::remove_member(int index) {
    if (!valid_leg(index)) return;
    call_ports[index].free_media_slot(index, media_slot_conference);
    members.erase(index);
    if (members.empty()) {
        tick_timer.cancel();
        next_tick = rtimestamp();
    }
}

void confmix::add_samples(int index, const str& pcm) {
    auto it = members.find(index);
    if (it == members.end() || pcm.length() != step_bytes) return;
    confmix_member& m = it->second;
    // The gate runs before the queue is checked, so the levels follow the input even when the
    // piece is dropped.
    bool passes = confmix_gate(m, confmix_peak(pcm));
    // At most 6 of the 8 places fill: with all 8 full, read and write would be equal and the queue
    // would count as empty.
    if (!passes || m.queued() >= confmix_member::max_queued) return;
    m.queue[m.write] = pcm;
    m.write = (m.write + 1) % confmix_member::queue_size;
}

void confmix::reset_member(int index) {
    auto it = members.find(index);
    if (it == members.end()) return;
    confmix_member& m = it->second;
    for (str& piece : m.queue) piece = str();
    m.read = m.write = 0;
    m.current = str();
    // The threshold stays. With heard_level at 0 the gate lets all input through until that level
    // passes 1023 again.
    m.input_level = m.heard_level = 0;
}

void confmix::add_announcement(const str& files) {
    str rest = files.trim(str::lws);
    if (rest.empty()) return;
    if (announcer.is_open()) {
        if (!announcements.empty()) announcements += ' ';
        announcements += rest;
        return;
    }
    str first = take_first_word(rest);
    announcements = rest;
    announcer.open(first, false);
}

void confmix::mix_step() {
    // Sums stay unclipped in 32 bits until a member's own piece is taken out. With samples 30000
    // and 10000 the sum is 40000 and the first member hears 10000; clipping the sum first would
    // leave 2767.
    int32_t sum[step_samples] = {};
    int16_t piece[step_samples];
    for (auto& entry : members) {
        confmix_member& m = entry.second;
        if (m.queued() == 0) {
            // An empty current keeps the piece of an earlier step from being subtracted below.
            m.current = str();
            continue;
        }
        m.current = m.queue[m.read];
        m.queue[m.read] = str();
        m.read = (m.read + 1) % confmix_member::queue_size;
        load_samples(m.current, piece);
        for (int i = 0; i < step_samples; i++) sum[i] += piece[i];
    }

    if (announcer.is_open()) {
        str audio = announcer.read(step_bytes);
        // A read shorter than a step ends the file, and those last samples are not mixed.
        if (audio.length() == step_bytes) {
            load_samples(audio, piece);
            for (int i = 0; i < step_samples; i++) sum[i] += piece[i];
        } else {
            // The next file starts with the next step.
            announcer.release();
            str first = take_first_word(announcements);
            if (!first.empty()) announcer.open(first, false);
        }
    }

    int16_t out[step_samples];
    for (auto& entry : members) {
        if (!valid_leg(entry.first)) continue;
        confmix_member& m = entry.second;
        // A member does not hear itself.
        if (m.current.length() == step_bytes)
            load_samples(m.current, piece);
        else
            memset(piece, 0, sizeof piece);
        int q = 0;
        for (int i = 0; i < step_samples; i++) {
            int32_t v = clip16(sum[i] - piece[i]);
            out[i] = (int16_t)v;
            q = v > q ? v : q;
        }
        // A rise weighs a quarter and a fall 1/64: from 1000, a peak of 5000 gives 2000, while
        // silence gives 984.
        if (q > m.heard_level)
            m.heard_level = (3 * m.heard_level + q) / 4;
        else
            m.heard_level = (63 * m.heard_level + q) / 64;
        call_port* leg = used_call_port(entry.first);
        if (leg) media_slot_append(*leg, entry.first, media_slot_conference, codec_linear, str(out, step_bytes));
    }
}

void confmix::schedule_next(rtimestamp now) {
    // Counting from the last due time keeps small delays from adding up: a tick due at 100 ms and
    // run at 103 is followed by one due at 120. Had it run at 150, the next would be due at 150
    // and the lost steps are not made up.
    if (next_tick != rtimestamp())
        next_tick += rtimestamp::from_ms(tick_ms);
    else
        next_tick = now + rtimestamp::from_ms(10);
    // After a stall the schedule starts again from now.
    if (next_tick < now) next_tick = now;
    tick_timer.start_at(rtp_thread_queue, next_tick, callback(&confmix::next_sample, id));
}

// The timer carries the id and not a pointer, so a tick that fires after the mixer was deleted
// finds nothing and arms no further one.
void confmix::next_sample(int conference_id) {
    confmix* mixer = find_confmix(conference_id);
    if (!mixer || mixer->members.empty()) return;
    mixer->mix_step();
    mixer->mix_step();
    mixer->schedule_next(rtimestamp::now());
}

confmix* find_confmix(int conference_id) {
    auto it = confmixs.find(conference_id);
    return it == confmixs.end() ? nullptr : it->second;
}

int count_confmixs() { return (int)confmixs.size(); }

void clear_confmixs() {
    for (auto& entry : confmixs) {
        for (auto& member : entry.second->members)
            if (valid_leg(member.first)) {
                call_ports[member.first].free_media_slot(member.first, media_slot_conference);
                // Cleared directly, since set_conference would erase from the map this loop walks.
                // With 0 here, a later set_conference(0) returns at once.
                call_ports[member.first].conference_id = 0;
            }
        delete entry.second;
    }
    confmixs.clear();
}

void call_port::set_conference(int id) {
    if (id == conference_id) return;
    // The old conference is left before the new one is joined, because both use the same media
    // slot of the leg. The last member to leave also deletes the mixer.
    if (conference_id != 0) {
        auto it = confmixs.find(conference_id);
        if (it != confmixs.end()) {
            it->second->remove_member(index);
            if (it->second->members.empty()) {
                delete it->second;
                confmixs.erase(it);
            }
        }
    }
    conference_id = id;
    if (id != 0 && valid_leg(index)) {
        confmix*& mixer = confmixs[id];
        if (!mixer) mixer = new confmix(id);
        mixer->add_member(index);
    }
    if (!valid_leg(index)) return;
    set_rtp_timeout((uint32_t)conference_timeout_seconds());
    update_passthrough_mode();
    // A member hears the conference through its own sender.
    if (id != 0) start_rtp();
}

// --- the receive path's feed ----------------------------------------------------------

bool conference_wants_audio(const call_port& leg) {
    if (leg.conference_id == 0) return false;
    if (leg.conference_mute) return false;
    confmix* mixer = find_confmix(leg.conference_id);
    return mixer && !(mixer->muted && !leg.moderator);
}

void conference_receive(call_port& leg, const relay_packet& packet, const str& pcm) {
    if (leg.conference_id == 0) return;
    confmix* mixer = find_confmix(leg.conference_id);
    if (!mixer) return;
    // Event packets are handled ahead of the mute tests, so a muted member's levels are reset too,
    // and their payload is never mixed.
    if (packet.codec == codec_dtmf) {
        // The end of an event the member sent starts its levels afresh.
        if (packet.payload.length() >= 2 && (packet.payload.data()[1] & 0x80)) mixer->reset_member(leg.index);
        return;
    }
    if (leg.conference_mute || (mixer->muted && !leg.moderator)) return;
    // 400 bytes give pieces at 0 and 160; the last 80 bytes are dropped.
    for (int at = 0; at + step_bytes <= pcm.length(); at += step_bytes) mixer->add_samples(leg.index, pcm.substr(at, step_bytes));
}
