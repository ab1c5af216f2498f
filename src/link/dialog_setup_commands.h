// The commands that prepare call legs: StartDialog (a new leg that places a
// call, or a send-only media leg towards a fixed address), SetDialogPolicy
// (how an inbound leg checks its caller), SetDialogCredentials (the account
// a leg answers challenges with) and SetCodecs (a leg's codec preference).
//
// Writers on the call-control half (under main_mutex; they only queue);
// the handlers are media's (media/dialog_setup_commands.h). Nothing is
// answered but StartDialog, whose leg number comes back as UpdateCID.
#pragma once

#include "core/str.h"

// The values of the call form of StartDialog, in the order they are written.
struct start_dialog_values {
    str call_id;
    str alert_info;
    str uri;
    str from;
    str to;
    str identity;
    bool clip = false;
    str privacy_style;
    str outbound_proxy;
    str trunk;
    str registration;
    str other_side;
    bool secure = false;
    str username;
    str password;
    str diversion;
    str picture;
    bool accept_redirect = false;
    bool analyse_dtmf = false;
    str codec;
    bool codec_lock = false;
};

void srv_start_dialog(const start_dialog_values& v);
// The media form: CallID, MediaDestination ("ip:host:port[:payload]"), To
// (the stream's RTCP CNAME), Codec when not empty.
void srv_start_media_dialog(const str& call_id, const str& media_destination, const str& to, const str& codec);
// Found false writes CallID and Found only.
void srv_set_dialog_policy(bool found, bool trunk, const str& call_id, const str& trusted, const str& realm,
                           const str& username, const str& password, const str& challenge_refresh);
void srv_set_dialog_credentials(const str& call_id, const str& username, const str& password);
void srv_set_codecs(const str& call_id, const str& codec, bool codec_lock);
