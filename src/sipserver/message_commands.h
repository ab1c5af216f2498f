// The server half of SendNotify, SendNotifyTalk, SendMessage and SendAOC
// (writers in link/message_commands.h): requests to registered devices,
// named by the Call-ID of their registration, or inside a leg's dialog.
// Nothing is answered, and no event reports the responses.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp).
#pragma once

#include "core/str.h"

// "Did not find call-id %s" when the registration is gone.
void soap_send_notify(const str& content);
void soap_send_notify_talk(const str& content);

// One request per listed registration, all with the same Call-ID; one
// "Send Message: Did not find call-id %s" per missing one. Extra header
// names that are not header tokens, or that would repeat a header the
// request builds itself, are dropped with a log line.
void soap_send_message(const str& content);
void soap_send_aoc(const str& content);
