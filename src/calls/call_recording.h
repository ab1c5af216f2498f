// Recording of calls and client matter codes: when an automatic recording
// starts and what its file is called, the client matter code (CMC) of a call
// and the renaming of running recordings when it arrives, automatic CMCs, the
// callers kept in the domain's address book, and the account template the
// mailbox uses to reach an external voicemail system.
//
// Caller holds main_mutex.
#pragma once

#include "core/str.h"

// Starts the automatic recording of the leg for the account: direction "o"
// or "i", member the name of the answering group member or empty. 1 when a
// recording was started, 0 when the leg already records into that file or
// no location is set.
int cobj_start_recording(int cobj, int leg, int account, const str& direction, const str& member);

// The file name of a recording from the template of setting
// record_location ("$a" account, "$o"/"$m" domain, "$r" "recordings", "$i"
// direction, "$n" from, "$u" to, "$x" member, "$d" date, "$t" time, "$c"
// CMC or "%cmc%", "$l" the leg's Call-ID, "$$" a dollar). Values from the
// network ($n, $u, $c) cannot leave the directory the template names: "/",
// "\", control characters, blanks and a leading "." become "_".
str expand_record_file_name(const str& template_text, int domain, int account, const str& direction,
                            const str& from, const str& to, const str& zone, const str& cmc,
                            const str& call_id, const str& member);

// Fills an empty text with the current local time of the zone as
// format_local_timestamp writes it; a filled text is kept, so every code of
// one expansion shows the same moment.
void local_time_text_once(str& text, const str& zone);

// A text made safe as a piece of a file name (see expand_record_file_name);
// at most 64 bytes of it are kept.
str record_name_part(const str& value);

// The CMC as the call object's code (saved, announced); every leg whose
// recording name still holds "%cmc%" is renamed from that stored name.
// (cobj_set_cmc itself is declared with the dialog events.)

// A new CMC by the agent group's mode ("R<n>": n random digits not yet in
// the domain's address book, 20 tries; "A<n>": domains.last_cmc plus one in
// at least n digits; empty: nothing); any other mode clears the call's CMC.
// The code given to the call object, empty when none.
str make_cmc(int cobj, int domain, const str& mode);

// The domain's address-book row of the call object's caller for the owner
// (0: the shared book), made when missing with an expiry days from now (0:
// never); 0 when the From URI is not user=phone with a user part.
int adrbook_entry_for_caller(int cobj, int owner, int domain, int days);

// The template with "$a" (ANI), "$u" (name), "$1".."$3" (param1..3) of the
// account and "$f" (the from address's user part, ending the template);
// empty when the account is 0 or any value used is empty.
str expand_account_template(const str& template_text, int account, const str& from);
