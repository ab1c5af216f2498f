// Creating, updating and deleting a trunk of a domain by request (the SOAP
// interface), and the trunk identifiers: the row with its columns, its
// CO-line accounts and the dial-plan entries that route to it. Saving the
// row with change notification sets the trunk up on the SIP server
// (trunk_setup.h).
//
// Locking: caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// Request variables: lower-cased name to value. The session's page variable
// "domain" gives the domain row id. Variable name (trimmed of blanks, tabs,
// CR and LF) must follow the trunk name rule and no other trunk of the
// domain may have it; a refusal sets page variable "dom_name" or
// "dom_exists" together with "name" and gives 0. A non-empty variable trunk
// selects the row to update (0 or no number: 0, nothing set); it must be a
// trunk of the session's domain unless the session is an administrator's
// (else 0 with a log line, nothing changed). Without it a new row gets
// make_uuid and its id is put into the map under trunk. Every column of the
// request is written (a missing variable empties its column; use_epid is
// kept), the row is saved once with notification, the CO lines follow
// co_lines and dialog_permission, and "name" is removed.
// The trunk row id, or 0 when nothing was written.
int create_trunk(http_session& session, std::map<str, str>& parameters);
// Deletes the trunk's CO-line accounts, the dial-plan entries routed to it
// and its row. Always 1.
int delete_trunk(http_session& session, int trunk);

// "urn:uuid:" and a version-4 UUID (RFC 4122) in lower-case hex, 45
// characters: the third group begins with "4", the fourth with one of "8",
// "9", "a", "b".
str make_uuid();
// Four lower-case hex digits of the low 16 bits of (random AND mask) OR bits.
str random_hex16(unsigned mask, unsigned bits);
