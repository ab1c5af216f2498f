// Click-to-dial links that the web pages and e-mails put behind a number,
// and the base URL of the web interface for such links.
//
// Caller holds main_mutex (settings and account lookups).
#pragma once

#include "core/str.h"

// The link that starts a click-to-dial call of number for the account:
// with personal, "pac_remote_call.htm?dest=<number>" relative to the user's
// own pages; else "remote_call.htm?user=<uri>&dest=<number>", after the base
// URL and a slash unless the base is "-". User and number are URL-encoded.
str click_to_dial_url(int account, const str& number, bool personal);

// Setting c2d_root when it is not empty ("-": links are relative); else
// scheme and host of the web interface.
str web_base_url();
