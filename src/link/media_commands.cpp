/*
 * Turns requests about sound into commands for the other half: what a leg hears, at what speed,
 * and what is recorded or deleted. The writers build one XML body in a local string and end with
 * send_srv_soap, so they return before anything has been played or written, and no result comes
 * back. Audio references are expanded before queueing, because the languages they depend on come
 * from this half's tables and settings; a language changed later does not alter a command already
 * queued.
 */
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
#include "sip/address.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

void add_flag(str& out, const char* name, bool flag) {
    out += str::format("<%s>%s</%s>", name, flag_text(flag), name);
}

// Follows the leg's row to its ref cell. 0 means that there is no call: an empty leg or one
// without a row; the callers pass it on as it is.
long call_object_of(const str& leg) {
    if (leg.empty()) return 0;
    int row = legs.find(call_column::id, leg);
    if (row <= 0) return 0;
    return legs.cell(row, call_column::ref).to_int();
}

// The domain's own language wins, then the system setting, then "en", so the result is never empty
// and a "$t" word always names a language directory. The rows are checked before their cells are
// read, since a number kept in a cell does not prove that its row exists.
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

// "a.wav  b.wav", a line feed and "c.wav" give a.wav and b.wav only. An empty list, or one that
// begins with a line end, gives no words.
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

// Only the first two characters of a word are replaced and the rest is kept: with the language en,
// "$a/hello.wav" becomes "audio_en/hello.wav". A "$" followed by another letter passes unchanged.
// The loop takes each word by value, so it can be rewritten in place.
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

// Only the text before the first colon decides, and it must be exactly "file". A path that already
// starts with "$" keeps its own reference: "file:$t/hold.wav" loses "file:" and is then expanded
// as a tone, without the "$m/" prefix.
str normalise_moh_source(const str& leg, const str& source) {
    str text = source;
    int colon = text.find(":");
    if (colon >= 0 && text.left(colon) == "file") {
        text = text.substr(colon + 1);
        // The test for empty comes first, because data()[0] may be read only when there is a
        // character.
        if (text.empty() || text.data()[0] != '$') text = str("$m/") + text;
    }
    return expand_audio_file_list(leg, text);
}

namespace {

void log_play(const str& list) {
    if (!list.empty() && log_enabled(LOG_MEDIA, 8)) write_log(LOG_MEDIA, 8, str::format("Play %s", list), str::null);
}

}  // namespace

// One command serves all the legs, so the list is expanded once and without a leg: "$t" takes the
// system's tone language even if the legs belong to domains with their own.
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

// With a single leg the references follow that leg's call, unlike in srv_set_playfile. PlayAlert
// is always true here, and Speed is left out when it is empty.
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

// The source may be a file or a stream; normalise_moh_source sorts that out before it is written.
// target and step are plain integers and need no escaping.
void srv_set_moh_file(const str& leg, const str& source, int target, int step) {
    str out("<sns:SetMohFile>");
    add_link_element(out, "CallID", leg);
    add_link_element(out, "MOHFile", normalise_moh_source(leg, source));
    out += str::format("<MOHDestination>%d</MOHDestination><MOHDelta>%d</MOHDelta>", target, step);
    out += "</sns:SetMohFile>";
    send_srv_soap(out);
}

// An empty file name is still sent, as an empty RecordFile, but then without a Duration.
void srv_set_recording(const str& leg, const str& id, const str& file, bool compress, bool append) {
    str out("<sns:SetRecording>");
    add_link_element(out, "CallID", leg);
    add_link_element(out, "ID", id);
    add_flag(out, "RecordCompress", compress);
    add_link_element(out, "RecordFile", file);
    if (!file.empty()) {
        // The recording limit applies as soon as it is set, even to 0; only an empty one falls
        // back to the call limit. With no recording limit and a call limit of 7200, Duration is
        // 7200.
        int seconds = get_setting(s_max_rec_duration).empty() ? setting_number(s_max_call_duration)
                                                                : setting_number(s_max_rec_duration);
        out += str::format("<Duration>%d</Duration>", seconds);
    }
    add_flag(out, "Append", append);
    out += "</sns:SetRecording>";
    send_srv_soap(out);
}

// The file name goes out as given: recording paths do not pass the audio expansion, so a "$" in
// them has no special meaning here.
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
