// The server half of SetRegisterPolicy, RegisterResponse, SetPassword and
// SendPassword (writers in link/register_commands.h): the values go to the
// registrar and the publishers.
//
// Run by dispatch_srv_soap on the sip_thread_queue worker under
// srv_run_mutex; installed into the link's command table at start-up
// (frame/wiring.cpp). Each handler gets the raw content of its message
// element.
#pragma once

#include "core/str.h"

// Handlers, given the raw content of the message element.
void soap_set_register_policy(const str& content);
void soap_register_response(const str& content);
void soap_set_password(const str& content);
void soap_send_password(const str& content);
