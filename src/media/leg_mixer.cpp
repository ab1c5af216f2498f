// The leg's mixer and play-out: the media slots that other legs fill, the
// composition of the leg's own stream 10 ms at a time (a single source's
// frames forwarded as they are, or decoded, mixed with the play file and
// the music on hold, and encoded), the recordings and listeners, and the
// setters the link commands use.
//
// next_media_block runs on the media thread, the setters on the
// sip_thread_queue worker; both under srv_run_mutex.
#include "codecs/codec_state.h"
#include "codecs/codec_table.h"
#include "core/log.h"
#include "core/text.h"
#include "link/dialog_events.h"
#include "media/call_port.h"
#include "media/leg_media.h"
#include "media/pcm_mix.h"

namespace {

// One place stays unused, so that head equal to tail can only mean an empty queue; the most a slot
// holds is slot_ring - 1 entries.
const int slot_ring = media_slot::capacity;
const int block_bytes = 160;   // 10 ms of 16-bit PCM

// The remainder of a negative number is negative in C++, hence the second addition. With 16
// places, head 14 and tail 2: -12 % 16 is -12, plus 16 gives 4 entries.
int slot_entries(const media_slot& s) { return ((s.tail - s.head) % slot_ring + slot_ring) % slot_ring; }

// A negative source marks an unclaimed slot. It is tested separately so that a caller passing a
// negative source never matches a free slot.
media_slot* find_slot(call_port& d, int source, int kind) {
    for (media_slot& s : d.media_slots)
        if (s.source >= 0 && s.source == source && s.kind == kind) return &s;
    return nullptr;
}

std::list<str> split_play_list(const str& list) {
    std::list<str> names;
    for (const str& w : split_to_list(list, ' '))
        if (!w.empty()) names.push_back(w);
    return names;
}

}  // namespace

void media_slot_insert(call_port& d, int source, int kind, int codec, uint32_t timestamp, const str& frame) {
    media_slot* s = find_slot(d, source, kind);
    // The unused place matters here as well: the shifting below writes into the place at tail
    // first, which would overwrite the head entry of a completely full ring.
    if (!s || slot_entries(*s) >= slot_ring - 1) return;
    int place = s->tail;
    // Going back from the newest entry, every entry that is not older than
    // the new one moves up one place.
    while (place != s->head) {
        int before = (place + slot_ring - 1) % slot_ring;
        // The signed difference keeps the order right when the 32-bit timestamp wraps: 0xFFFFFFF0
        // against a new 0x10 gives -0x20, so the queued entry counts as older. An equal timestamp
        // gives 0 and is moved up.
        if ((int32_t)(s->timestamps[before] - timestamp) < 0) break;
        s->frames[place] = s->frames[before];
        s->codecs[place] = s->codecs[before];
        s->timestamps[place] = s->timestamps[before];
        place = before;
    }
    s->frames[place] = frame;
    s->codecs[place] = codec;
    s->timestamps[place] = timestamp;
    s->tail = (s->tail + 1) % slot_ring;
}

void media_slot_append(call_port& d, int source, int kind, int codec, const str& frame) {
    media_slot* s = find_slot(d, source, kind);
    if (!s || slot_entries(*s) >= slot_ring - 1) return;
    // Taking an entry out leaves its timestamp in place, so after the queue has been played empty
    // the count goes on from the last frame taken.
    int last = (s->tail + slot_ring - 1) % slot_ring;
    s->frames[s->tail] = frame;
    s->codecs[s->tail] = codec;
    s->timestamps[s->tail] = s->timestamps[last] + 80;
    s->tail = (s->tail + 1) % slot_ring;
}

void media_slot_put_event(call_port& d, int source, int kind, uint32_t timestamp, const str& timestamp_bytes,
                          int event) {
    media_slot* s = find_slot(d, source, kind);
    if (!s) return;
    str entry = timestamp_bytes.left(4);
    entry += (char)event;
    // Resetting both indices drops whatever was queued, so the event is the next entry taken from
    // this slot.
    s->head = 0;
    s->tail = 1;
    s->frames[0] = entry;
    s->codecs[0] = codec_dtmf;
    s->timestamps[0] = timestamp;
}

void media_slot_clear(call_port& d, int source, int kind) {
    media_slot* s = find_slot(d, source, kind);
    if (s) s->head = s->tail = 0;
}

// When the ring is full the new block is dropped and the queued ones stay. An empty string from
// pop_received_audio means that nothing was waiting.
void call_port::push_received_audio(const str& pcm) {
    received_audio_ring& r = received_audio;
    int held = ((r.write_position - r.read_position) % received_audio_ring::capacity + received_audio_ring::capacity) %
               received_audio_ring::capacity;
    if (held >= received_audio_ring::capacity - 1) return;
    r.frames[r.write_position] = pcm;
    r.write_position = (r.write_position + 1) % received_audio_ring::capacity;
}

str call_port::pop_received_audio() {
    received_audio_ring& r = received_audio;
    if (r.read_position == r.write_position) return str();
    str out = r.frames[r.read_position];
    r.frames[r.read_position] = str();
    r.read_position = (r.read_position + 1) % received_audio_ring::capacity;
    return out;
}

// The ramp is kept in the leg between calls, so that a gain change can continue from one 10 ms
// block to the next.
void call_port::mix_moh(str& out, const str& in) {
    moh_ramp ramp;
    ramp.gain = moh_gain;
    ramp.step = moh_step;
    ramp.target = moh_target;
    pcm_add_moh(out, in, ramp);
    moh_gain = ramp.gain;
    moh_step = ramp.step;
    moh_target = ramp.target;
}

// The queue must not be empty, since front() on an empty list is undefined; both callers check
// this first.
void call_port::open_next_play_file() {
    str name = play_queue.front();
    play_queue.pop_front();
    player.open(name, play_cache != 0);
}

// Each call uses up 10 ms of input: at most one entry per slot, and one block each of the play
// file and the music. It must therefore be called once per block sent.
str call_port::next_media_block(int codec) {
    // 1. A single source: exactly one slot has one.
    media_slot* single = nullptr;
    int sources = 0;
    for (media_slot& s : media_slots)
        if (s.source >= 0) {
            sources++;
            single = &s;
        }
    if (sources != 1) single = nullptr;

    // 2. Forwarding the single source's frames as they are.
    if (single && !player.is_open() && moh_source.name.empty() && recordings.empty() && listeners.empty()) {
        // 80 samples of 16 bits are the 160 bytes of block_bytes. Only this branch counts
        // silent_frames.
        if (slot_entries(*single) == 0) {
            silent_frames++;
            return codec_encode(tx_codec_state, codec, pcm_silence(80));
        }
        // With another codec at the head nothing is taken here; the entry stays queued and the
        // mixing below decodes it and encodes it again.
        if (single->codecs[single->head] == codec) {
            str frame = single->frames[single->head];
            single->frames[single->head] = str();
            single->head = (single->head + 1) % slot_ring;
            return frame;
        }
    }

    // 3. Mixing every slot's head entry.
    str block = pcm_silence(80);
    for (media_slot& s : media_slots) {
        if (s.source < 0 || slot_entries(s) == 0) continue;
        str frame = s.frames[s.head];
        int frame_codec = s.codecs[s.head];
        s.frames[s.head] = str();
        s.head = (s.head + 1) % slot_ring;
        // The telephone event has already been taken off the queue, so it adds no sound and does
        // not hold up the frames behind it.
        if (frame_codec == codec_dtmf) continue;
        pcm_add(block, codec_decode(tx_codec_state, frame_codec, frame, false));
    }

    // 4. The play file.
    if (!player.is_open()) {
        // Set by set_playfile when the first file did not open. The flag is cleared first, so the
        // end of play is reported once.
        if (play_open_failed) {
            play_open_failed = 0;
            if (play_alert) ctrl_dialog_eof(index, play_text);
        }
    } else if (!media_started) {
        // Early media plays at once; an answered call waits for the first
        // packet from the remote side, or for 51 packets of its own.
        if (state_code < 200 || tx_packets > 50) media_started = 1;
    } else {
        str audio = player.read(block_bytes);
        // A short read is taken as the end of the file, and its remaining bytes are not played.
        if (audio.length() == block_bytes) {
            pcm_add(block, audio);
        } else {
            player.release();
            if (play_queue.empty()) {
                // Reported after the last file of the list, and with play_loop once per pass.
                if (play_alert) ctrl_dialog_eof(index, play_text);
                if (!play_loop) {
                    play_text = str();
                    play_queue.clear();
                } else {
                    // play_text still holds the whole list, so "a b" is queued again as a, b once
                    // b has ended.
                    play_queue = split_play_list(play_text);
                }
            }
            if (!play_queue.empty()) {
                open_next_play_file();
                // The next file is read within the same call, so no silent block falls between two
                // files.
                str next = player.read(block_bytes);
                if (next.length() == block_bytes) pcm_add(block, next);
            }
        }
    }

    // 5. Music on hold.
    if (!moh_source.name.empty()) {
        str music = moh_source.read(block_bytes);
        if (music.length() == block_bytes) mix_moh(block, music);
    }

    // 6. Recordings and listeners hear both directions.
    if (!recordings.empty() || !listeners.empty()) {
        // A separate copy, because the received audio is added to it; added to block, it would
        // send the remote side its own voice.
        str record = str(block.data(), block.length());
        str heard = pop_received_audio();
        if (!heard.empty()) pcm_add(record, heard);
        write_record_block(record);
    }

    // 7. Encoded in the leg's codec.
    return codec_encode(tx_codec_state, codec, block);
}

void call_port::write_record_block(const str& record) {
    for (auto& entry : recordings) {
        leg_recording& r = entry.second;
        if (!r.name.empty() && r.writer.is_open()) r.writer.write(record);
    }
    for (int l : listeners) {
        call_port* listener = used_call_port(l);
        // The listener gets the block as linear PCM in the slot claimed for this leg's index, and
        // its own next_media_block mixes it in. Without such a slot, or with a full one, the block
        // is dropped.
        if (listener) media_slot_append(*listener, index, media_slot_listener, codec_linear, record);
    }
}

void call_port::set_playfile(const str& list, bool cache) {
    // Repeating the current list does not restart it. An empty list stops the play-out, as the
    // player is released and nothing is queued.
    if (list == play_text) return;
    player.release();
    play_queue = split_play_list(list);
    play_cache = cache ? 1 : 0;
    if (!play_queue.empty()) {
        open_next_play_file();
        play_open_failed = player.is_open() ? 0 : 1;
    }
    play_text = list;
    update_passthrough_mode();
}

void call_port::set_moh_file(const str& name) {
    if (name == moh_file) return;
    moh_file = name;
    if (name.empty())
        moh_source.clear();
    else
        moh_source.set(name);
    update_passthrough_mode();
    start_rtp();
}

// An empty name ends the recording of that id; an id that is not known is then ignored.
void call_port::set_recording(const str& id, const str& name, bool compress, int duration, bool append) {
    if (!name.empty()) {
        leg_recording& r = recordings[id];
        r.name = name;
        r.compress = compress ? 1 : 0;
        r.duration = duration;
        r.append = append ? 1 : 0;
        r.writer.open(name, compress ? 49 : 7, duration, append);
    } else {
        auto it = recordings.find(id);
        if (it != recordings.end()) {
            it->second.writer.release();
            // The entry has to go, not just its writer: next_media_block forwards frames unchanged
            // only while recordings is empty.
            recordings.erase(it);
        }
    }
    update_passthrough_mode();
}

void call_port::change_record_filename(const str& id, const str& name) {
    // Looked up with find because operator[] would add an entry for an unknown id.
    auto it = recordings.find(id);
    if (it != recordings.end()) it->second.writer.rename(name);
}
