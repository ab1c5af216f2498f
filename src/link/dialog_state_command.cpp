#include "link/dialog_state_command.h"

#include "config/call_columns.h"
#include "config/table.h"
#include "core/log.h"
#include "core/time.h"
#include "link/call_control_listeners.h"
#include "link/dialog_events.h"
#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "link/media_commands.h"
#include "sip/constants.h"

namespace {

const char* flag_text(bool flag) { return flag ? "true" : "false"; }

void add_flag(str& out, const char* name, bool flag) {
    out += str::format("<%s>%s</%s>", name, flag_text(flag), name);
}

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
