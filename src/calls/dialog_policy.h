// The answer to GetDialogPolicy: whether the caller of a new INVITE is
// known and how it must prove who it is. Exactly one SetDialogPolicy per
// question; no state kept, no table written.
//
// Caller holds main_mutex.
#pragma once

#include "calls/dialog_queries.h"

// Found true, Trunk false, with the extension's auth_adr (Trusted) and
// password, and the From URI's host and user part as the caller wrote them
// (Realm, Username).
void send_extension_dialog_policy(int account, const dialog_policy_query& query);
