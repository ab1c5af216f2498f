#include "link/media_commands.h"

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
#include "media/call_port.h"
#include "sip/address.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

void add_flag(str& out, const char* name, bool flag) {
    out += str::format("<%s>%s</%s>", name, flag_text(flag), name);
}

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
        if (element.empty()) break;
        xml_node node = xml_node::parse(element, false);
        out.emplace_back(strip_xml_prefix(node.name()), node.value());
    }
    return out;
}

present_value last_value(const std::vector<std::pair<str, str>>& children, const char* name) {
    present_value v;
    for (const auto& c : children)
        if (c.first == name) {
            v.value = c.second;
            v.present = true;
        }
    return v;
}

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

long call_object_of(const str& leg) {
    if (leg.empty()) return 0;
    int row = legs.find(call_column::id, leg);
    if (row <= 0) return 0;
    return legs.cell(row, call_column::ref).to_int();
}

str tone_language(long cobj) {
    if (cobj != 0 && cobjs.has_row((int)cobj)) {
        int domain = cobjs.cell((int)cobj, call_column::domain).to_int();
        if (domain > 0 && domains.has_row(domain)) {
            str lang = domains.get(domain, str("lang_tones"));
            if (!lang.empty()) return lang;
        }
    }
    str lang = get_setting(s_language_tones);
    return lang.empty() ? str("en") : lang;
}

int setting_number(int index) {
    str t = get_setting(index).trim(str::lws);
    return t.to_int();
}

}  // namespace

std::vector<str> split_audio_words(const str& list) {
    std::vector<str> words;
    int n = list.length();
    const char* p = list.data();
    int at = 0;
    while (at < n) {
        while (at < n && p[at] == ' ') at++;
        int start = at;
        while (at < n && p[at] != ' ' && p[at] != '\r' && p[at] != '\n') at++;
        if (at == start) break;   // the end of the list, or a line end
        words.push_back(list.substr(start, at - start));
        if (at < n && (p[at] == '\r' || p[at] == '\n')) break;
    }
    return words;
}

str expand_audio_file_list(const str& leg, const str& list) {
    str result;
    str prompt_language;
    for (str word : split_audio_words(list)) {
        if (word.length() >= 2 && word.data()[0] == '$') {
            char kind = word.data()[1];
            if (kind == 'a') {
                if (prompt_language.empty()) prompt_language = cobj_audio_language(call_object_of(leg));
                word = str("audio_") + prompt_language + word.substr(2);
            } else if (kind == 't') {
                word = str("audio_") + tone_language(call_object_of(leg)) + word.substr(2);
            } else if (kind == 'm') {
                word = str("audio_moh") + word.substr(2);
            }
        }
        if (!result.empty()) result += ' ';
        result += word;
    }
    return result;
}

str normalise_moh_source(const str& leg, const str& source) {
    str text = source;
    int colon = text.find(":");
    if (colon >= 0 && text.left(colon) == "file") {
        text = text.substr(colon + 1);
        if (text.empty() || text.data()[0] != '$') text = str("$m/") + text;
    }
    return expand_audio_file_list(leg, text);
}

// --- writers (call-control half) ------------------------------------------------------

namespace {

void log_play(const str& list) {
    if (!list.empty() && log_enabled(LOG_MEDIA, 8)) write_log(LOG_MEDIA, 8, str::format("Play %s", list), str::null);
}

}  // namespace

void srv_set_playfile(const std::vector<str>& legs_list, const str& files, bool cache, bool loop, bool alert) {
    str expanded = expand_audio_file_list(str(), files);
    log_play(expanded);
    str out("<sns:SetPlayfile>");
    for (const str& leg : legs_list) add_link_element(out, "CallID", leg);
    add_flag(out, "PlayLoop", loop);
    add_link_element(out, "PlayFile", expanded);
    add_flag(out, "PlayAlert", alert);
    add_flag(out, "Cache", cache);
    out += "</sns:SetPlayfile>";
    send_srv_soap(out);
}

void srv_set_playfile_speed(const str& leg, const str& files, bool cache, bool loop, const str& speed) {
    str expanded = expand_audio_file_list(leg, files);
    log_play(expanded);
    str out("<sns:SetPlayfile>");
    add_link_element(out, "CallID", leg);
    add_flag(out, "PlayLoop", loop);
    add_flag(out, "Cache", cache);
    add_link_element(out, "PlayFile", expanded);
    // Escaped like every other value: a number passes unchanged.
    add_link_element_if_set(out, "Speed", speed);
    add_flag(out, "PlayAlert", true);
    out += "</sns:SetPlayfile>";
    send_srv_soap(out);
}

void srv_set_playback_speed(const str& leg, int speed) {
    str out("<sns:SetPlaybackSpeed>");
    add_link_element(out, "CallID", leg);
    out += str::format("<Speed>%d</Speed>", speed);
    out += "</sns:SetPlaybackSpeed>";
    send_srv_soap(out);
}

void srv_set_moh_file(const str& leg, const str& source, int target, int step) {
    str out("<sns:SetMohFile>");
    add_link_element(out, "CallID", leg);
    add_link_element(out, "MOHFile", normalise_moh_source(leg, source));
    out += str::format("<MOHDestination>%d</MOHDestination><MOHDelta>%d</MOHDelta>", target, step);
    out += "</sns:SetMohFile>";
    send_srv_soap(out);
}

void srv_set_recording(const str& leg, const str& id, const str& file, bool compress, bool append) {
    str out("<sns:SetRecording>");
    add_link_element(out, "CallID", leg);
    add_link_element(out, "ID", id);
    add_flag(out, "RecordCompress", compress);
    add_link_element(out, "RecordFile", file);
    if (!file.empty()) {
        int seconds = get_setting(s_max_rec_duration).empty() ? setting_number(s_max_call_duration)
                                                                : setting_number(s_max_rec_duration);
        out += str::format("<Duration>%d</Duration>", seconds);
    }
    add_flag(out, "Append", append);
    out += "</sns:SetRecording>";
    send_srv_soap(out);
}

void srv_change_record_filename(const str& leg, const str& id, const str& file) {
    str out("<sns:ChangeRecordFilename>");
    add_link_element(out, "CallID", leg);
    add_link_element(out, "ID", id);
    add_link_element(out, "RecordFile", file);
    out += "</sns:ChangeRecordFilename>";
    send_srv_soap(out);
}

void srv_delete_file(const str& path) {
    str out("<sns:DeleteFile>");
    add_link_element(out, "Name", path);
    out += "</sns:DeleteFile>";
    send_srv_soap(out);
}

// --- handlers (server half) -------------------------------------------------------------

void soap_set_playfile(const str& content) {
    std::vector<std::pair<str, str>> children = read_children(content);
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
        leg->play_loop = loop ? 1 : 0;
        leg->play_alert = alert ? 1 : 0;
        leg->set_playfile(files, cache);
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
    if (file.present && (file.value.empty() || allowed_name("MOHFile", file.value))) {
        leg->set_moh_file(file.value);
        if (file.value.empty()) leg->moh_gain = 0;
    }
    if (step.present) leg->moh_step = step.value.to_int();
    if (target.present) leg->moh_target = target.value.to_int();
}

namespace {

// SetRecording to a "sip:"/"sips:" target: a new outgoing leg that calls the
// recorder with the auto-answer ring tone and listens to the recorded leg.
void start_recording_leg(call_port& recorded, const str& target) {
    str call_id = make_call_id();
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
    from.set_uri(recorded.remote_party.uri());
    if (!recorded.remote_party.display_name().empty()) from.set_display_name(recorded.remote_party.display_name());
    from.set_tag(local_tag);
    sip_address to;
    to.set_uri(recorded.local_party.uri());
    if (!recorded.local_party.display_name().empty()) to.set_display_name(recorded.local_party.display_name());
    leg.local_party = from;
    leg.remote_party = to;

    std::vector<sip_address> route;
    route.push_back(sip_address(target));
    leg.set_route(route, str(), str());
    int recorded_slot = recorded.index;
    leg.set_state_code(100, str("Trying"));
    // Sending the INVITE may have ended the leg (no route).
    if (leg.is_free() || leg.call_id != call_id) return;
    leg.start_rtp();
    if (recorded_slot >= 0 && recorded_slot < call_port_count && !call_ports[recorded_slot].is_free())
        call_ports[recorded_slot].add_listener(slot);
}

}  // namespace

void soap_set_recording(const str& content) {
    str reference, id, compress, file, append;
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
    int colon = file.find(":");
    str scheme = colon >= 0 ? file.left(colon) : str();
    if (scheme == "sip" || scheme == "sips") {
        start_recording_leg(leg, file);
        return;
    }
    if (!file.empty()) {
        if (!allowed_name("RecordFile", file)) return;
        make_directories(file);
    }
    leg.set_recording(id, file, read_flag(compress), duration.to_int(), read_flag(append));
}

void soap_change_record_filename(const str& content) {
    str reference, id, file;
    read_link_values(content, {{"CallID", &reference}, {"ID", &id}, {"RecordFile", &file}});
    call_port* leg = resolve_leg(reference);
    if (!leg || !allowed_name("RecordFile", file)) return;
    leg->change_record_filename(id, file);
}

void soap_delete_file(const str& content) {
    str name;
    read_link_values(content, {{"Name", &name}});
    if (!allowed_name("Name", name)) return;
    delete_audio_file(name);
}
