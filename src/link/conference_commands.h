// Conference and leg switches of the link: CallMute (one member not
// heard), ConfMute (only moderators heard), PlayConferenceAnnoucement (an
// announcement into a conference), FaxDetection (look for the fax calling
// tone on a leg) and MoveIVR (one leg takes over what another hears): their
// writers (call-control side, under main_mutex). The handlers are media's
// (media/conference_commands.h).
#pragma once

#include "core/str.h"

// Writers.
void srv_call_mute(const str& leg, bool mute);
void srv_conf_mute(const str& conference, bool mute);
// The files go through expand_audio_file_list with the leg reference.
void srv_play_conference_annoucement(const str& leg, const str& conference, const str& files);
void srv_fax_detection(const str& leg, bool on);
void srv_move_ivr(const str& from, const str& to);
