// The trusted certificates an installation keeps as ".cer" PEM files in
// the directory "certs": an index from an issuer's common name to that
// issuer's distinguished name in DER (a complete SEQUENCE).
//
// Built once at start-up on the main thread before any other thread exists
// and only read afterwards; not locked.
#pragma once

#include <map>

#include "core/str.h"

extern std::map<str, str> trusted_issuers;

// Reads every ".cer" file (any case) of "certs" into trusted_issuers; a
// later file with the same issuer name replaces the value. Runs before the
// settings file is read, so it also registers the settings of the built-in
// certificate (certificate::register_settings).
void load_trusted_certificates();

// The issuer Name (as DER) and its common name (PrintableString) of the
// certificates in der; with several, the last one's. Outputs are left as
// they were when nothing is found. Malformed DER ends the walk with the
// log lines of der_next.
void get_issuer_name(const str& der, str& issuer_der, str& issuer_common_name);
