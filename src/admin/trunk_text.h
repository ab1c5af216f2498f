// A trunk's settings as one block of text, one "Key: value" line each (CR
// LF ended), so that an administrator can copy a trunk, edit it in a text
// area and paste it back.
//
// Locking: caller holds main_mutex (web connection thread).
#pragma once

#include "core/str.h"

class http_session;

// "# Trunk <id> in domain <name>", then the 40 setting lines in the order of
// trunk_fields (use_epid left out), "RegPass: ********" in place of the
// password, and the CO lines and dialog permission. Values as stored. Empty
// when the row does not exist.
str export_trunk_text(int trunk);

// Applies the text to an existing trunk: per line the key (up to the first
// ":", lower-cased, trimmed) and the value (after the colons that follow
// the key, trimmed; later colons kept). Lines that are empty, begin with
// "#" or carry an unknown key are skipped; a key without a colon empties
// its column. Each column line is written at once with notification (the
// trunk is set up again); "RegPass: ********" (the export's mask) keeps the
// stored password. "Colines" and "DialogPermission" are applied after the
// last line: a text without them removes the trunk's CO lines. No name
// rule, no duplicate check; domain and uuid cannot be changed.
void import_trunk_text(int trunk, const str& text, http_session& session);
