// The suggestion lists of "search_suggest" (page "ajax.htm"): while a form
// field is typed into, the page's script asks for the entries that begin
// with the typed text. Each list is one upper-case ResultSet document with
// an <L> element per suggestion, rows in table order; every inserted value
// is XML-escaped.
//
// The five account-type lists match the primary alias name with exact case;
// the address book and the account list compare in lower case (A-Z only).
// The domain is the session's domain id in decimal text, the account the
// session's account id in decimal text.
//
// Locking: the caller holds main_mutex (the tables are read). No state.
#pragma once

#include "core/str.h"

// Extensions: <L><N>alias display</N><F>first name</F><D>display name</D></L>.
str suggest_extensions(const str& typed, const str& domain);
// Auto attendants, conferences, IVR nodes: <L><N>alias display</N></L>.
str suggest_attendants(const str& typed, const str& domain);
str suggest_conferences(const str& typed, const str& domain);
str suggest_ivr_nodes(const str& typed, const str& domain);
// Service flags: <L><N>alias display</N><D>flag's display</D></L>.
str suggest_service_flags(const str& typed, const str& domain);
// Speed-dial codes of the whole domain (domain-wide and personal entries):
// first <L><code>Codes in Use</code></L>, then <L><code>..</code></L> per
// code beginning with the typed text; the typed text "8" lists the codes
// beginning with "*" instead.
str suggest_speed_codes(const str& typed, const str& domain);
// The account's personal address book by first or last name:
// <L><N>number</N><F>first</F><D>name</D></L>.
str suggest_address_book(const str& typed, const str& domain, const str& account);
// Every account of the domain by first name, display name or alias name,
// each listed once: <L><N>alias</N><F>..</F><D>..</D><T>type</T></L>; an
// empty typed text gives the empty list at once.
str suggest_accounts(const str& typed, const str& domain, const str& account);
