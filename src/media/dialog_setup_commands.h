// The server half of StartDialog, SetDialogPolicy, SetDialogCredentials
// and SetCodecs (writers in link/dialog_setup_commands.h): a new leg that
// places a call or sends media to a fixed address, and the credentials and
// codecs of a leg.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). Nothing is answered but StartDialog, whose leg number
// comes back as UpdateCID.
#pragma once

#include "core/str.h"

void soap_start_dialog(const str& content);
void soap_set_dialog_policy(const str& content);
void soap_set_dialog_credentials(const str& content);
void soap_set_codecs(const str& content);

// The seconds of the media time-out of a media-form leg: setting
// timeout_conference, at least 10.
int media_dialog_timeout();
