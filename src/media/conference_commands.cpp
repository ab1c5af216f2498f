/*
 * Applies conference commands from the link to call legs and mixers. Each handler reads its named
 * values from the message element, finds its target and returns without effect if there is none.
 * The mute handlers only set flags, which the receive path tests for each packet; announcements
 * join the mixer's play list, and a move copies media state from one leg to another.
 */
#include "media/conference_commands.h"

#include "codecs/wav_format.h"
#include "core/log.h"
#include "core/xml.h"
#include "link/conference_commands.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/confmix.h"

namespace {

bool exact_true(const str& text) { return text == "true"; }

call_port* resolve_leg(const str& reference) { return used_call_port(find_call_port(reference)); }

}  // namespace

void soap_call_mute(const str& content) {
    str reference, mute;
    read_link_values(content, {{"CallID", &reference}, {"Mute", &mute}});
    call_port* leg = resolve_leg(reference);
    if (leg) leg->conference_mute = exact_true(mute) ? 1 : 0;
}

void soap_conf_mute(const str& content) {
    str conference, mute;
    read_link_values(content, {{"Conference", &conference}, {"Mute", &mute}});
    confmix* mixer = find_confmix(conference.to_int());
    // Only the mixer's flag changes: moderators stay audible and each member's own mute is kept.
    if (mixer) mixer->muted = exact_true(mute) ? 1 : 0;
}

void soap_play_conference_annoucement(const str& content) {
    str conference, name;
    read_link_values(content, {{"Conference", &conference}, {"Name", &name}});
    confmix* mixer = find_confmix(conference.to_int());
    if (!mixer) return;
    // Only names below the working directory are played.
    str files;
    for (const str& word : split_audio_words(name)) {
        if (!audio_name_allowed(word)) {
            if (log_enabled(LOG_MEDIA, 2))
                write_log(LOG_MEDIA, 2, str::format("Name: Refusing file name %s", word), str::null);
            // A refused name is left out and the others still play in their order.
            continue;
        }
        if (!files.empty()) files += ' ';
        files += word;
    }
    if (!files.empty()) mixer->add_announcement(files);
}

void soap_fax_detection(const str& content) {
    str reference, fax;
    read_link_values(content, {{"CallID", &reference}, {"Fax", &fax}});
    call_port* leg = resolve_leg(reference);
    if (leg) leg->fax_detection = exact_true(fax) ? 1 : 0;
}

void soap_move_ivr(const str& content) {
    str from_text, to_text;
    read_link_values(content, {{"From", &from_text}, {"To", &to_text}});
    // Free slots would keep timers and a conference seat that outlive them.
    call_port* from = used_call_port(from_text.to_int());
    // Both values are taken as slot numbers here, so they do not go through resolve_leg as a
    // CallID does.
    call_port* to = used_call_port(to_text.to_int());
    if (!from || !to || from == to) return;
    to->copy_media_state(*from);
}
