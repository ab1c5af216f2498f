// Call detail records: every ended leg leaves its trunk record (cdrt), its
// extension record (cdre) and one output per entry of its domain's CDR
// destination list (SOAP "Trunk-CDR" posts, e-mails, file lines, text
// records).
//
// Caller holds main_mutex (write_cdr runs inside the leg's end).
#pragma once

#include <cstdint>

#include "core/str.h"

// Writes the records of the leg (legs row) of the call object (cobjs row);
// both rows still exist. Nothing waits for the network.
void write_cdr(int cobj, int leg);

// "YYYYMMDDhhmmss" of the seconds since 1970 in the zone (empty or unknown:
// "GMT").
str format_cdr_time(uint32_t seconds, const str& zone);

// The SOAP body (the sns:CDR element) of the leg's record; also what
// write_cdr posts.
str cdr_soap_body(int cobj, int leg);
