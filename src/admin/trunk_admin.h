// Creating, updating and deleting a trunk of a domain, as the trunk form
// and the SOAP interface do it: the row with its columns, its CO-line
// accounts and the dial-plan entries that route to it. Saving the row with
// change notification sets the trunk up on the SIP server (trunk_setup.h).
//
// Locking: caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// Parameters: lower-cased name to value. The session's page variable
// "domain" gives the domain row id. Parameter name (trimmed of blanks, CR and
// LF) must be non-empty, of letters, digits, space, "-", "_", "+" and ".",
// and no other trunk of the domain may have it; a refusal sets page variable
// "dom_name" or "dom_exists" and gives 0. A non-empty parameter trunk
// selects the row to update (its number 0 is refused); otherwise a new row
// gets a random "urn:uuid:" and its id is put into the map under trunk.
// The trunk row id, or 0 when refused (nothing changed).
int create_trunk(http_session& session, std::map<str, str>& parameters);
// Deletes the trunk's CO-line accounts, the dial-plan entries routed to it
// and its row. Always true.
bool delete_trunk(http_session& session, int trunk);
