#include "groups/call_tap.h"

#include "config/table.h"
#include "core/log.h"
#include "link/dialog_state_command.h"
#include "link/media_commands.h"
#include "link/media_topology_commands.h"
#include "sip/constants.h"

bool tap_call(int tapped_leg, int tapping_leg, const str& mode) {
    int cobj = legs.get(tapped_leg, str("ref")).to_int();
    std::vector<int32_t> call_legs;
    // Forks that lost a forked call stay until their own hang-up; they are
    // no party of the call.
    if (cobj)
        for (int32_t l : legs.select(str("ref"), decimal(cobj), 1000, 0, false))
            if (legs.get(l, str("state")) != c_terminated) call_legs.push_back(l);
    if (call_legs.size() != 2) {
        if (log_enabled(LOG_APP, 5))
            write_log(LOG_APP, 5,
                      str::format("Cannot intercept call because there are %d call legs", (int)call_legs.size()),
                      str::null);
        return false;
    }
    int other = call_legs[0] == tapped_leg ? call_legs[1] : call_legs[0];
    legs.set(tapping_leg, str("tap"), mode, true, true);
    str own_id = legs.get(tapping_leg, str("id"));
    str tapped_id = legs.get(tapped_leg, str("id"));
    str other_id = legs.get(other, str("id"));
    if (mode == c_barge) {
        srv_set_dialog_state(tapping_leg, own_id, c_file_dingdong, false, false, false, str(), false, 200, c_ok, str(),
                             false);
        srv_set_playfile_speed(tapped_id, c_file_dingdong, true, false, str());
        srv_set_playfile_speed(other_id, c_file_dingdong, true, false, str());
        srv_change_rtp_dest(own_id, tapped_id);
        srv_change_rtp_dest(own_id, other_id);
        srv_change_rtp_dest(tapped_id, own_id);
        srv_change_rtp_dest(other_id, own_id);
    } else if (mode == c_teach) {
        srv_set_dialog_state(tapping_leg, own_id, str(), false, false, false, str(), false, 200, c_ok, str(), false);
        srv_change_rtp_dest(own_id, tapped_id);
        srv_change_rtp_dest(tapped_id, own_id);
        srv_change_rtp_dest(other_id, own_id);
    } else {
        srv_set_dialog_state(tapping_leg, own_id, str(), false, false, false, str(), true, 200, c_ok, str(), false);
        srv_set_listener(tapped_id, own_id, str());
        legs.set(tapping_leg, str("listener"), decimal(tapped_leg), true, true);
    }
    return true;
}
