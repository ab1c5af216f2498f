// The in-dialog message commands: the call-control half has the SIP server
// send a NOTIFY (SendNotify) or a MESSAGE or other request (SendMessage) to
// registered devices, named by the Call-ID of their registration, and a
// body-less NOTIFY (SendNotifyTalk) or advice of charge (SendAOC) inside a
// leg's dialog. Nothing is answered, and no event reports the responses.
//
// The writers run on the call-control half (main_mutex); the handlers are
// the SIP server's (sipserver/message_commands.h).
#pragma once

#include <map>
#include <vector>

#include "core/str.h"

void srv_send_notify(const str& registration, const str& event, const str& content_type, const str& body);
void srv_send_notify_talk(const str& call_id, const str& event);
// The extra headers go out in bytewise order of their names, each as
// <OtherHeader name="...">; a name holding a character that would end or
// break the attribute is escaped.
void srv_send_message(const std::vector<str>& registrations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers);
void srv_send_aoc(const str& call_id, const str& aoc);
