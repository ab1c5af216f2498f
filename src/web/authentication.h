// Authentication of requests outside a web session (http_request::
// authenticate, declared with http_request) and the domain check of a
// session acting on a row named by its id.
//
// Caller holds main_mutex.
#pragma once

#include <map>

#include "core/str.h"

class http_session;

// A telephone's client-certificate name (its hardware address, in any case)
// bound in table macs: the account and its domain; false when unbound.
bool find_certificate_account(const str& certificate_name, int& user, int& domain);

// The parts of Basic credentials: the Base64 text is the second blank-
// separated word of the "Authorization" value; the decoded text splits at
// its first ':' (the password keeps any further ':'), the name part at its
// first ';' into the account text and ';'-separated name=value parameters.
struct basic_credentials {
    str account;        // the account text up to its first '@'
    str domain;         // parameter "domain", else the text after '@' (up to a second '@')
    str password;
    bool domain_given = false;   // a domain came from the credentials (possibly empty)
};
basic_credentials read_basic_credentials(const str& authorization);

// Whether the session may act on the row that parameter kind ("id" users,
// "trunk" trunks, "dialplan" dial_plan) of the request names: always for an
// administrator; otherwise only a row of the session's own domain (other
// domains are logged as a warning).
bool check_domain_access(const std::map<str, str>& parameters, const http_session& session, const str& kind);
