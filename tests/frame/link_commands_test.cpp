// The link's command table as the frame fills it: every command reaches the
// handler of the SIP server or media that carries it out, and the events
// name legs by media's link numbers. A swapped entry would only show where a
// test sends that very command through the link.
#include <gtest/gtest.h>

#include "link/link_dispatch.h"
#include "link/link_frame.h"
#include "media/call_port.h"
#include "media/conference_commands.h"
#include "media/dialog_cid_commands.h"
#include "media/dialog_setup_commands.h"
#include "media/dialog_state_command.h"
#include "media/dialog_timer_commands.h"
#include "media/media_commands.h"
#include "media/media_topology_commands.h"
#include "media/t38_command.h"
#include "sipserver/dns_link.h"
#include "sipserver/message_commands.h"
#include "sipserver/register_commands.h"
#include "sipserver/trunk_commands.h"

namespace {

// The handler the table holds for a name (put back at once); null when the
// name is unknown or has none.
link_handler installed_handler(const char* name) {
    link_handler old = nullptr;
    if (!set_srv_soap_handler(name, nullptr, &old)) return nullptr;
    set_srv_soap_handler(name, old);
    return old;
}

TEST(LinkCommands, EachCommandReachesItsHandler) {
    struct {
        const char* name;
        link_handler handler;
    } expected[] = {
        {"SetRegisterPolicy", soap_set_register_policy},
        {"RegisterResponse", soap_register_response},
        {"SetDialogTimeout", soap_set_dialog_timeout},
        {"ClearDialogTimeout", soap_clear_dialog_timeout},
        {"SetDialogPolicy", soap_set_dialog_policy},
        {"SetDialogState", soap_set_dialog_state},
        {"StartDialog", soap_start_dialog},
        {"SetCodecs", soap_set_codecs},
        {"SendRefer", soap_send_refer},
        {"SendReinvite", soap_send_reinvite},
        {"SetDialogCID", soap_set_dialog_cid},
        {"SetListener", soap_set_listener},
        {"SetupTrunk", soap_setup_trunk},
        {"DeleteTrunk", soap_delete_trunk},
        {"ReregisterTrunk", soap_reregister_trunk},
        {"SetDialogCredentials", soap_set_dialog_credentials},
        {"SendNotify", soap_send_notify},
        {"SendNotifyTalk", soap_send_notify_talk},
        {"DeleteFile", soap_delete_file},
        {"FaxDetection", soap_fax_detection},
        {"CallMute", soap_call_mute},
        {"ConfMute", soap_conf_mute},
        {"PlayConferenceAnnoucement", soap_play_conference_annoucement},
        {"StartT38", soap_start_t38},
        {"SetRecording", soap_set_recording},
        {"ChangeRecordFilename", soap_change_record_filename},
        {"SetPlayfile", soap_set_playfile},
        {"SetPlaybackSpeed", soap_set_playback_speed},
        {"SetMohFile", soap_set_moh_file},
        {"ChangeRTPDest", soap_change_rtp_dest},
        {"ConnectCalls", soap_connect_calls},
        {"Reset", soap_reset},
        {"SendMessage", soap_send_message},
        {"DNSRequest", soap_dns_request},
        {"SendPassword", soap_send_password},
        {"SetPassword", soap_set_password},
        {"MoveIVR", soap_move_ivr},
        {"SendAOC", soap_send_aoc},
    };
    for (const auto& e : expected) EXPECT_EQ(installed_handler(e.name), e.handler) << e.name;
    // The fail-over pair has no handler on the server half.
    EXPECT_EQ(installed_handler("FailoverRequest"), nullptr);
    EXPECT_EQ(installed_handler("FailoverResponse"), nullptr);
}

TEST(LinkCommands, EventsNameLegsByTheirLinkNumber) {
    // The third use of slot 7 is named 7 + 2 * 512.
    uint32_t use = call_ports[7].slot_use;
    call_ports[7].slot_use = 3;
    EXPECT_EQ(leg_link_id(7), 7 + 2 * call_port_count);
    EXPECT_EQ(leg_link_id(7), call_port_link_id(7));
    call_ports[7].slot_use = use;
}

}  // namespace
