#include "link/dialog_state_command.h"

#include "link/media_commands.h"

#include "config/call_columns.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/call_control_listeners.h"
#include "link/dialog_events.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/leg_hooks.h"
#include "sip/constants.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

void add_flag(str& out, const char* name, bool flag) {
    out += str::format("<%s>%s</%s>", name, flag_text(flag), name);
}

bool read_flag(const str& text) { return text.equals_nocase("true"); }

// Keeps the row of the leg in `legs` in step with the code about to be sent.
void update_leg_row(int row, int code) {
    if (row <= 0 || !legs.has_row(row)) return;
    if (code >= 101 && code <= 199) {
        leg_state_listeners.notify(row,
                                   legs.get(row, call_column::inbound) == "true" ? str("ringback") : str("alerting"));
    } else if (code >= 200 && code <= 299) {
        if (legs.cell(row, call_column::connect).empty())
            legs.set(row, call_column::connect, timestamp::now().to_text(), true, true);
        str state = legs.get(row, call_column::state);
        if (state.empty() || state == "alerting" || state == "ringback")
            leg_state_listeners.notify(row, str("connected"));
    }
}

}  // namespace

constinit listeners<void(int row, const str& state)> leg_state_listeners;

void srv_set_dialog_state(int row, const str& call_id, const str& play_list, bool play_loop, bool play_alert,
                          bool cache, const str& conference, bool analyse_dtmf, int state_code,
                          const str& state_reason, const str& picture, bool moderator) {
    update_leg_row(row, state_code);
    // The media half sees only file paths: prompt, tone and music
    // references are turned into the call's language directories here.
    str files = play_list.empty() ? str() : expand_audio_file_list(call_id, play_list);
    if (!files.empty() && log_enabled(LOG_MEDIA, 8)) write_log(LOG_MEDIA, 8, str::format("Play %s", files), str::null);
    str out("<sns:SetDialogState>");
    add_link_element(out, "CallID", call_id);
    add_link_element(out, "PlayFile", files);
    add_flag(out, "PlayLoop", play_loop);
    add_flag(out, "PlayAlert", play_alert);
    add_link_element(out, "ConfDest", conference);
    add_flag(out, "AnalyseDTMF", analyse_dtmf);
    if (cache) add_flag(out, "Cache", true);
    out += str::format("<StateCode>%d</StateCode>", state_code);
    if (state_code == 180) add_flag(out, "Ring180", true);
    if (state_code == 183) add_flag(out, "Ring180", false);
    add_link_element(out, "StateReason", state_reason);
    add_link_element_if_set(out, "Picture", picture);
    add_flag(out, "Moderator", moderator);
    out += "</sns:SetDialogState>";
    send_srv_soap(out);
}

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
        int slot = leg->index;
        ctrl_dialog_hangup(slot, hangup_reason_bye, str());
        release_call_port(slot);
        return;
    }

    leg->dialog_known = true;
    leg_set_playfile(*leg, play_file, read_flag(cache));
    str conference = conf_dest.trim(str::lws);
    leg->set_conference(conference.is_integer() ? conference.to_int() : 0);
    leg->analyse_dtmf = read_flag(analyse_dtmf);
    leg->play_loop = read_flag(play_loop);
    leg->play_alert = read_flag(play_alert);
    if (!ring180.empty()) leg->ring180 = read_flag(ring180);
    if (!picture.empty()) leg->picture = picture;
    int slot = leg->index;
    str id = leg->call_id;
    leg->set_state_code(state_code, state_reason);
    // The state code may have ended and released the leg.
    if (leg->is_free() || leg->index != slot || leg->call_id != id) return;
    leg->moderator = read_flag(moderator);
    leg_start_rtp(*leg);
}
