// Who calls and whom: the first steps of an incoming call. From the
// GetDialogState values they find the calling account (an extension, a
// hot-desking user at someone else's phone), the trunk or the loopback
// trunk, write the numbers of From, To and the request URI in global form
// by the trunk's number style, and find the called account (by the To
// address, a global number, or the trunk's destination rules). They write
// no rows; the only commands are SetDialogCredentials for a call from a
// trunk and the 404 that ends a call from nobody.
//
// Caller holds main_mutex.
#pragma once

#include "calls/dialog_queries.h"
#include "core/str.h"
#include "sip/uri.h"

// The working values that the admission of the call goes on with.
struct incoming_identity {
    int caller = 0;          // users row of the calling extension, 0: none
    int caller_domain = 0;   // domain in which the From (or Identity) was found
    int trunk = 0;           // trunks row, 0: none (or the loopback trunk)
    bool loopback = false;   // the Trunk value was "lo"
    str from;                // From, To and request URI after formatting
    str to;
    str uri;
    str caller_number;       // global form, or empty
    int callee = 0;          // users row of the called account, 0: none
    int callee_domain = 0;
    sip_uri destination;     // empty: no destination
    str coline_name;         // the request URI's "coline" parameter
    str cmc;                 // client matter code of an address-book entry
    str diversion_reason;    // "unconditional" for a trunk with from_user
};

// Runs the identification steps. False when the call was refused (no local
// caller, no trunk, not the loopback trunk: 404 "Not Found" sent).
bool identify_incoming_call(const dialog_state_query& event, incoming_identity& out);

// A request matched both to a trunk and to an account keeps one of them:
// the trunk when its aadr (associated addresses) is set, else the account.
void resolve_trunk_or_account(int& trunk, int& account);

// SetDialogCredentials with the trunk's reg_user (else reg_account) and
// reg_pass, so that the leg can answer the trunk's challenges; nothing for
// a text that is no trunk id.
void set_trunk_dialog_credentials(const str& call_id, const str& trunk);

// The Trunk value of a link event as a trunks row: a plain decimal number,
// 0 for anything else ("lo", "abc", "-3", "", "12x").
int trunk_row_of(const str& text);

// The host and user part of a URI as the sender wrote them (letter case
// kept).
str literal_uri_host(const sip_uri& uri);
