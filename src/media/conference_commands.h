// The server half of CallMute, ConfMute, PlayConferenceAnnoucement,
// FaxDetection and MoveIVR (writers in link/conference_commands.h). The
// flags are "true" exactly; any other text, "True" too, is false.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). Each handler gets the raw content of its message
// element.
#pragma once

#include "core/str.h"

// Handlers, given the raw content of the message element.
void soap_call_mute(const str& content);
void soap_conf_mute(const str& content);
void soap_play_conference_annoucement(const str& content);
void soap_fax_detection(const str& content);

// Acts only when both leg numbers name slots in use and differ.
void soap_move_ivr(const str& content);
