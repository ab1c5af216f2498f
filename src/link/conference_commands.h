// Conference and leg switches of the link: CallMute (one member not
// heard), ConfMute (only moderators heard), PlayConferenceAnnoucement (an
// announcement into a conference), FaxDetection (look for the fax calling
// tone on a leg) and MoveIVR (one leg takes over what another hears), with
// their writers (call-control side, under main_mutex) and handlers (server
// side, on the sip_thread_queue worker under srv_run_mutex). The flags are
// "true" exactly; any other text, "True" too, is false.
#pragma once

#include "core/str.h"

// Writers.
void srv_call_mute(const str& leg, bool mute);
void srv_conf_mute(const str& conference, bool mute);
// The files go through expand_audio_file_list with the leg reference.
void srv_play_conference_annoucement(const str& leg, const str& conference, const str& files);
void srv_fax_detection(const str& leg, bool on);
void srv_move_ivr(const str& from, const str& to);

// Handlers, given the raw content of the message element.
void soap_call_mute(const str& content);
void soap_conf_mute(const str& content);
void soap_play_conference_annoucement(const str& content);
void soap_fax_detection(const str& content);
// Acts only when both leg numbers name slots in use and differ.
void soap_move_ivr(const str& content);
