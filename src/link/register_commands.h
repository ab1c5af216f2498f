// The registration exchange, commands (call-control -> SIP/media half):
// SetRegisterPolicy answers GetRegisterPolicy, RegisterResponse answers
// RegisterRequest, SetPassword gives live registrations a new password,
// SendPassword answers RequestPassword.
//
// Writers run on the call-control half with main_mutex held and queue the
// envelope (send_srv_soap); every text value is XML-escaped. The handlers
// are the SIP server's (sipserver/register_commands.h).
#pragma once

#include "core/str.h"
#include "link/link_frame.h"   // srv_queue, srv_queue_mutex

// SetRegisterPolicy: CallID, Found; with found also Trusted, Realm,
// Username, Password and, only when not empty, ChallengeRefresh.
void srv_set_register_policy(bool found, const str& call_id, const str& trusted, const str& realm,
                             const str& username, const str& password, const str& challenge_refresh);
// RegisterResponse: CallID, CSeq, Code, Explanation, Expires.
void srv_register_response(const str& call_id, unsigned cseq, int code, const str& reason, int expires);
// SetPassword: ID (the Call-ID of a registration), Password.
void srv_set_password(const str& id, const str& password);
// SendPassword: Index, then Username and Password, each only when not empty.
void srv_send_password(const str& index, const str& user, const str& password);
