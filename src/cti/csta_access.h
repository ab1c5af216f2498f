// What the CSTA call-control and feature handlers share: reading a
// connection identifier, resolving a device, the access rule of a session
// and the framed answers.
//
// Access rule: a session logs in with one account's web password, so it
// acts only on that account: the device of a request must be the account,
// and a named leg must belong to a call object that has a leg of the
// account. Anything else is refused with "privilegeViolationOnSpecifiedDevice"
// and the log line "CSTA: Permission denied for <device>".
//
// Locking: main_mutex held.
#pragma once

#include "core/str.h"

// callID and deviceID of a connection identifier (the raw content of e.g.
// activeCall), decoded; missing children leave empty texts.
struct csta_connection {
    str call_id;
    str device;
};
csta_connection csta_read_connection(const str& raw);

// The account of a device text "user@domain": 0 without "@", with an empty
// part, or when no enabled account has that name in that domain.
int csta_device_account(const str& device);
// The account the session logged in as; 0 without a live session.
int csta_session_account(const str& session);
// Whether the session may act on the account (its own account only).
bool csta_may_use_account(const str& session, int account);
// Whether a leg's call object holds a leg of the account.
bool csta_leg_in_call_of(int leg, int account);

// status 500, reason and answer the framed CSTAErrorCode of the value.
void csta_fail(const str& header, int& status, str& reason, str& answer, const char* value);
// The refusal of the access rule, logged with the device text.
void csta_refuse(const str& header, const str& device, int& status, str& reason, str& answer);
// status 200, reason "Ok", the framed empty response element.
void csta_succeed(const str& header, int& status, str& reason, str& answer, const char* element);
