// Transfer by REFER (DialogRefer, also the SOAP transfer request): a blind
// transfer routes the remaining party to the Refer-To target (or parks it
// on a park code), an attended transfer (Replaces in the target) joins the
// remaining parties of the transferor's two calls. cobj_on_dialog_refer is
// declared with the dialog events (call_events.h).
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"
#include "sip/uri.h"

// The target of a Refer-To text: a header address's URI when the text ends
// with ">", else the text as a URI; the value of its Replaces header
// (name in any case) goes to replaces and every header is removed; a
// target without host gets the domain's name.
sip_uri refer_target(const str& refer_to, int domain, str& replaces);

// The Call-ID a Replaces value names: the text before the first ";",
// blanks, tabs and line ends trimmed.
str replaces_call_id(const str& replaces);

// The leg that a Replaces header of a REFER on leg l1 may name: a leg of the
// same domain with that SIP Call-ID, in another call object, that belongs
// to the same extension (legs.ext) or came in on the same trunk
// (legs.trunk) as l1. 0 when none.
int find_replaced_leg(int l1, int domain, const str& sip_call_id);
