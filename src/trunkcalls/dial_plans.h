// Dial plans: which trunk carries a dialled number and with which request
// URI, whether it is refused, whether it is a local extension after all, or
// whether it is looped back into the system as a call from outside.
//
// A plan (dial_plan row) is a list of entries (dial_plan_entry rows) tried
// by preference, smallest first. An entry's trunk text is a trunks row id,
// "-" (refuse), "+" (local extension) or "*" (try loopback); its pattern and
// replacement are converted by dialplan_syntax.h and applied to the subject
// "user@host" of the dialled URI. Nothing is cached: every evaluation reads
// the tables afresh.
//
// Caller holds main_mutex. Log lines: application facility.
#pragma once

#include <climits>

#include "core/rewrite.h"
#include "core/str.h"
#include "config/request_uri.h"
#include "sip/uri.h"

struct dialplan_result {
    int trunk = 0;            // the chosen trunk; may name a deleted row: check it
    str request_uri;          // "<uri>" (trunk, loopback), an account name ("+"), or empty
    int preference = 0;       // of the matched trunk or loopback entry, else the start value
    bool loopback = false;    // a try-loopback entry matched
    str coline_name;          // the CO-line account's name given to variable c
};

// The start value of a first evaluation; a failover passes the preference
// of the entry used before, and only entries above it are tried.
const int dialplan_first_preference = INT_MIN;

// Evaluates the caller's dial plan (the account's, its domain's default, or
// for a caller without account the default of the calling leg's trunk's
// domain when that trunk allows it) for the dialled URI. coline: the CO line
// the call must use, 0 for none.
dialplan_result dialplan_evaluate(int caller, const sip_uri& dialled, int coline, int start_preference, int leg);
// The variables of "-" and "+" entries: r the trunk's registrar (else its
// outbound proxy), a the caller number on the trunk, c empty, x y z the
// caller's param1 to param3.
void dialplan_variables(regex_replacement_table& vars, int trunk, int caller);
// The cmc column of the first entry of the caller's plan that matches the
// number (entries of another trunk than the CO line's skipped); empty when
// none.
str dialplan_cmc(int caller, const str& number, int coline);
// build_request_uri (config/request_uri.h): a destination as a request URI.
// The line belongs to the trunk and no call occupies it.
bool coline_free_for_trunk(int trunk, int coline);
