// Click-to-dial calls and links: the calls that first ring the user's own
// phone and then connect it to a number, the links that the web pages and
// e-mails put behind a number, and the base URL of the web interface.
//
// Caller holds main_mutex (settings, tables and account lookups).
#pragma once

#include "core/str.h"

// Start a click-to-dial call for the account: first (the user's phone) is
// rung, then connected to second, after key 1 (make_c2d_call) or at once on
// the answer (make_c2d2_call, auto-answer ring tone). The tag is the TAPI
// line the legs carry ("" from the web and CSTA). Returns the dialog id of
// the first leg of the call just created (its SIP Call-ID until the link
// reports the dialog id),
// or empty text when the call could not be started.
str make_c2d_call(int account, const str& first, const str& second, const str& tag);
str make_c2d2_call(int account, const str& first, const str& second, const str& tag);

// The link that starts a click-to-dial call of number for the account:
// with personal, "pac_remote_call.htm?dest=<number>" relative to the user's
// own pages; else "remote_call.htm?user=<uri>&dest=<number>", after the base
// URL and a slash unless the base is "-". User and number are URL-encoded.
str click_to_dial_url(int account, const str& number, bool personal);

// Setting c2d_root when it is not empty ("-": links are relative); else
// scheme and host of the web interface: "https" when the preferred scheme
// is empty or "https" and a TLS listener is open, else "http" (or the
// preferred scheme as set).
str web_base_url();
