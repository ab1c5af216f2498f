/*
 * Applies one command to a leg in a fixed order. The fields are read and the leg looked up, then
 * play file, conference and flags are stored before the state code is acted on. The moderator flag
 * and the RTP start come last, and only if the leg outlived its state code. A leg without route
 * sets takes a shorter path: a code of 300 or more releases it, a lower one is dropped.
 */
#include "media/dialog_state_command.h"

#include "config/call_columns.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/call_control_listeners.h"
#include "link/dialog_events.h"
#include "link/dialog_state_command.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/leg_operations.h"
#include "sip/constants.h"

namespace {

bool read_flag(const str& text) { return text.equals_nocase("true"); }

}  // namespace

void soap_set_dialog_state(const str& content) {
    str call_id, play_file, play_loop, play_alert, conf_dest, analyse_dtmf, cache, state_code_text, ring180,
        state_reason, picture, moderator, duration;
    read_link_values(content, {{"CallID", &call_id},
                               {"PlayFile", &play_file},
                               {"PlayLoop", &play_loop},
                               {"PlayAlert", &play_alert},
                               {"ConfDest", &conf_dest},
                               {"AnalyseDTMF", &analyse_dtmf},
                               {"Cache", &cache},
                               {"StateCode", &state_code_text},
                               {"Ring180", &ring180},
                               {"StateReason", &state_reason},
                               {"Picture", &picture},
                               {"Moderator", &moderator},
                               {"Duration", &duration}});
    str code_text = state_code_text.trim(str::lws);
    // Text that is not a number becomes 0, which counts as below 300 in the tests that follow.
    int state_code = code_text.is_integer() ? code_text.to_int() : 0;

    call_port* leg = used_call_port(find_call_port(call_id));
    if (!leg) {
        if (state_code < 300 && log_enabled(LOG_GENERAL, 5))
            write_log(LOG_GENERAL, 5,
                      str::format("Not setting dialog state of non-existing call port (call-id=%s)", call_id),
                      str::null);
        return;
    }

    if (leg->route_sets.empty()) {
        // No dialog to end (a media-only leg, an INVITE without Contact):
        // the control half still gets its DialogHangup and DialogEND.
        if (state_code < 300) return;
        // The notice names the leg by its slot, so it goes out while the slot still belongs to
        // this leg.
        int slot = leg->index;
        ctrl_dialog_hangup(slot, hangup_reason_bye, str());
        release_call_port(slot);
        return;
    }

    leg->dialog_known = true;
    leg_set_playfile(*leg, play_file, read_flag(cache));
    str conference = conf_dest.trim(str::lws);
    // ConfDest text that is not a number sets conference 0, so this command does not leave the
    // conference untouched.
    leg->set_conference(conference.is_integer() ? conference.to_int() : 0);
    leg->analyse_dtmf = read_flag(analyse_dtmf);
    leg->play_loop = read_flag(play_loop);
    leg->play_alert = read_flag(play_alert);
    // Empty Ring180 and Picture keep the leg's present values, whereas an empty flag above is
    // stored as false.
    if (!ring180.empty()) leg->ring180 = read_flag(ring180);
    if (!picture.empty()) leg->picture = picture;
    // Copied before the state code runs: afterwards the same pointer may stand for another call,
    // which the Call-ID comparison notices.
    int slot = leg->index;
    str id = leg->call_id;
    leg->set_state_code(state_code, state_reason);
    // The state code may have ended and released the leg.
    if (leg->is_free() || leg->index != slot || leg->call_id != id) return;
    leg->moderator = read_flag(moderator);
    leg_start_rtp(*leg);
}
