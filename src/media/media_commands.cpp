/*
 * Carries out media commands that arrive as XML text: playing files, playback speed, hold music,
 * recording and deleting audio files. Commands for a call turn its reference into a leg slot and
 * do nothing when no used leg matches. Values are read either as a full child list, where
 * repetition or absence matters, or straight into variables that hold defaults. File names are
 * checked before they reach the leg or the disk, while play lists are only logged and passed on. A
 * recording aimed at a SIP address becomes a new outgoing leg that is added as a listener to the
 * recorded one.
 */
#include "media/media_commands.h"

#include "codecs/wav_cache.h"
#include "codecs/wav_format.h"
#include "config/call_columns.h"
#include "config/call_ids.h"
#include "config/ringtone_entries.h"
#include "config/settings.h"
#include "config/table.h"
#include "core/file.h"
#include "core/log.h"
#include "core/random.h"
#include "core/xml.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "sip/address.h"

namespace {

// Anything but "true" in any letter case is false, including "1" and the empty value of an absent
// element.
bool read_flag(const str& text) { return text.equals_nocase("true"); }

// One child value with its presence: the last occurrence counts.
struct present_value {
    str value;
    bool present = false;
};

// Every child value in document order, by local name.
std::vector<std::pair<str, str>> read_children(const str& content) {
    std::vector<std::pair<str, str>> out;
    str rest = content;
    while (!rest.empty()) {
        str element = xml_take_element(rest);
        // An empty element ends the loop even if text is left over, since rest would otherwise
        // never run out.
        if (element.empty()) break;
        xml_node node = xml_node::parse(element, false);
        out.emplace_back(strip_xml_prefix(node.name()), node.value());
    }
    return out;
}

// An absent name gives an empty value with present false, so a caller can tell "set to nothing"
// from "not mentioned".
present_value last_value(const std::vector<std::pair<str, str>>& children, const char* name) {
    present_value v;
    for (const auto& c : children)
        if (c.first == name) {
            v.value = c.second;
            v.present = true;
        }
    return v;
}

// The result is null when the reference leads to no used leg, so each caller checks it before use.
call_port* resolve_leg(const str& reference) { return used_call_port(find_call_port(reference)); }

// A name from the link may only name a file below the working directory.
bool allowed_name(const char* element, const str& name) {
    if (audio_name_allowed(name)) return true;
    if (log_enabled(LOG_MEDIA, 2))
        write_log(LOG_MEDIA, 2, str::format("%s: Refusing file name %s", element, name), str::null);
    return false;
}

// Logs every word of a play list that names a file outside the working
// directory. The words stay in the list: the file reader refuses them and
// plays each as an empty file, so the end of the list (DialogEOF) still
// comes where the call-control half waits for it.
void check_play_list(const char* element, const str& list) {
    for (const str& word : split_audio_words(list)) allowed_name(element, word);
}

}  // namespace

void soap_set_playfile(const str& content) {
    std::vector<std::pair<str, str>> children = read_children(content);
    // CallID may occur several times; the same play settings are then applied to every leg found,
    // and unknown references are skipped.
    std::vector<str> references;
    for (const auto& c : children)
        if (c.first == "CallID") references.push_back(c.second);
    bool loop = read_flag(last_value(children, "PlayLoop").value);
    bool alert = read_flag(last_value(children, "PlayAlert").value);
    bool cache = read_flag(last_value(children, "Cache").value);
    str files = last_value(children, "PlayFile").value;
    check_play_list("PlayFile", files);
    present_value speed = last_value(children, "Speed");
    for (const str& reference : references) {
        call_port* leg = resolve_leg(reference);
        if (!leg) continue;
        // Both flags are written on each command, so leaving out PlayLoop or PlayAlert switches it
        // off rather than keeping the former value.
        leg->play_loop = loop ? 1 : 0;
        leg->play_alert = alert ? 1 : 0;
        leg->set_playfile(files, cache);
        // Without a Speed value the player's speed is not touched here, unlike in
        // soap_set_playback_speed, which starts from a default of 1.
        if (speed.present && !speed.value.empty()) leg->player.set_speed(speed.value.to_int());
    }
}

void soap_set_playback_speed(const str& content) {
    str reference;
    str speed("1");
    read_link_values(content, {{"CallID", &reference}, {"Speed", &speed}});
    call_port* leg = resolve_leg(reference);
    if (leg) leg->player.set_speed(speed.to_int());
}

void soap_set_moh_file(const str& content) {
    std::vector<std::pair<str, str>> children = read_children(content);
    call_port* leg = resolve_leg(last_value(children, "CallID").value);
    if (!leg) return;
    present_value file = last_value(children, "MOHFile");
    present_value step = last_value(children, "MOHDelta");
    present_value target = last_value(children, "MOHDestination");
    // An empty name is let through without the check because it clears the hold music. A refused
    // name leaves the current file alone, yet the step and target below still apply.
    if (file.present && (file.value.empty() || allowed_name("MOHFile", file.value))) {
        leg->set_moh_file(file.value);
        if (file.value.empty()) leg->moh_gain = 0;
    }
    // Step and target change only when their element is present, so one command can adjust the
    // volume and leave the file as it is.
    if (step.present) leg->moh_step = step.value.to_int();
    if (target.present) leg->moh_target = target.value.to_int();
}

namespace {

// SetRecording to a "sip:"/"sips:" target: a new outgoing leg that calls the
// recorder with the auto-answer ring tone and listens to the recorded leg.
void start_recording_leg(call_port& recorded, const str& target) {
    str call_id = make_call_id();
    // The same tag is used to allocate the slot and in the From address below; the two must stay
    // equal.
    str local_tag = str::format("%u", (unsigned)random_number());
    int slot = allocate_call_port(call_id, local_tag);
    if (slot < 0 || slot >= call_port_count) {
        if (log_enabled(LOG_GENERAL, 5))
            write_log(LOG_GENERAL, 5, str::format("Cannot allocate Call-ID %s", call_id), str::null);
        return;
    }
    call_port& leg = call_ports[slot];
    leg.init(call_id);
    leg.dialog_known = 1;
    leg.set_playfile(str(), false);
    leg.set_conference(0);
    leg.analyse_dtmf = 0;
    leg.play_loop = 0;
    leg.play_alert = 0;
    leg.set_trunk(str());
    leg.set_srtp(0);
    leg.alert_info = call_info_auto_answer;
    leg.diversion = str();
    leg.identity = str();
    leg.privacy = 0;
    leg.privacy_style = str();

    // The recorder sees the call from the recorded leg's peer to it.
    sip_address from;
    // Only URI and display name are copied, not the whole address, so the recorded call's tags
    // stay out of this new dialog. If the recorded leg is local alice and remote bob, the recorder
    // sees a call from bob to alice.
    from.set_uri(recorded.remote_party.uri());
    if (!recorded.remote_party.display_name().empty()) from.set_display_name(recorded.remote_party.display_name());
    from.set_tag(local_tag);
    sip_address to;
    to.set_uri(recorded.local_party.uri());
    if (!recorded.local_party.display_name().empty()) to.set_display_name(recorded.local_party.display_name());
    leg.local_party = from;
    leg.remote_party = to;

    std::vector<sip_address> route;
    // The recorder's address travels as the route, because To already names the recorded party.
    route.push_back(sip_address(target));
    leg.set_route(route, str(), str());
    // The slot number is noted before the INVITE goes out, so the recorded leg can be looked up
    // afresh afterwards.
    int recorded_slot = recorded.index;
    leg.set_state_code(100, str("Trying"));
    // Sending the INVITE may have ended the leg (no route).
    if (leg.is_free() || leg.call_id != call_id) return;
    leg.start_rtp();
    // The recorded leg is tested again before the new one is attached as its listener.
    if (recorded_slot >= 0 && recorded_slot < call_port_count && !call_ports[recorded_slot].is_free())
        call_ports[recorded_slot].add_listener(slot);
}

}  // namespace

void soap_set_recording(const str& content) {
    str reference, id, compress, file, append;
    // Default used when the command carries no Duration.
    str duration("600");
    read_link_values(content, {{"CallID", &reference},
                               {"ID", &id},
                               {"RecordCompress", &compress},
                               {"RecordFile", &file},
                               {"Duration", &duration},
                               {"Append", &append}});
    int slot = find_call_port(reference);
    if (slot < 0 || slot >= call_port_count) return;
    call_port& leg = call_ports[slot];
    if (leg.is_free()) {
        if (log_enabled(LOG_GENERAL, 8))
            write_log(LOG_GENERAL, 8, str::format("Call port is empty for call_id %s", reference), str::null);
        return;
    }
    // "sip:rec@host" has its colon at 3 and yields the scheme "sip"; "rec/a.wav" has none and
    // yields an empty scheme, so it is handled as a file. The comparison is case-sensitive.
    int colon = file.find(":");
    str scheme = colon >= 0 ? file.left(colon) : str();
    if (scheme == "sip" || scheme == "sips") {
        start_recording_leg(leg, file);
        return;
    }
    // An empty name skips the check and the directory step but still reaches set_recording with
    // its ID.
    if (!file.empty()) {
        if (!allowed_name("RecordFile", file)) return;
        // Runs only after the name has passed the check, so a refused name creates no directories.
        make_directories(file);
    }
    leg.set_recording(id, file, read_flag(compress), duration.to_int(), read_flag(append));
}

void soap_change_record_filename(const str& content) {
    str reference, id, file;
    read_link_values(content, {{"CallID", &reference}, {"ID", &id}, {"RecordFile", &file}});
    call_port* leg = resolve_leg(reference);
    // A refused name ends the command here, and the recording keeps its present file name.
    if (!leg || !allowed_name("RecordFile", file)) return;
    leg->change_record_filename(id, file);
}

// Works on the name alone and needs no leg; a refused name is logged by allowed_name and nothing
// is deleted.
void soap_delete_file(const str& content) {
    str name;
    read_link_values(content, {{"Name", &name}});
    if (!allowed_name("Name", name)) return;
    delete_audio_file(name);
}
